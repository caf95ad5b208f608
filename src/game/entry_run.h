#pragma once
// The entry into one basket with a payment hash, as the baskets screen runs it after a tap on
// a tile. Stage 1 reads the basket (the previous-draw check on obtenerJugadores, then the
// count), shows the 1 s status dialog and asks for confirmation; stage 2 checks the hash,
// sets the gas limit, checks the gas cost against the balance, shows the progress dialog,
// waits 5 s, signs and sends entrarCanasta, waits for the receipt and then for the number the
// contract assigned. The outcome is the hand-off to the incubator or one message dialog.
//
// The screen supplies its client, contract handle and signing key (read by the screen itself
// from the keyring) and the hooks through which the run shows its status, confirmation and
// progress dialogs. The run closes nothing: whatever way it ends, the screen closes the
// progress dialog (when it opened) before it shows the outcome.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "rpc/client.h"
#include "game/fees.h"
#include "game/tx_journal.h"
#include "rpc/contract.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

using namespace std::chrono_literals;

// A message dialog of the entry: white title and text on a blue background, or on the lighter
// accent blue (the connection row).
struct EntryDialog {
    QString title;
    QString message;
    bool lightBlue = false;
    bool operator==(const EntryDialog &) const = default;
};

// What the run asks of its screen. Each hook runs only while the screen is open.
struct EntryHooks {
    // Step 2: the count just read, for the tile.
    std::function<void(int canasta, int count)> storeCount;
    // Step 3: the status dialog opens (true) and, 1 s later, closes (false).
    std::function<void(bool open)> status;
    // Step 4: the confirmation, with the highest network fee the entry may pay; `answer` gets
    // true for "Entrar", false for anything else.
    std::function<void(int canasta, int count, chain::u256 maxFeeWei, std::function<void(bool)> answer)> confirm;
    // Step 11: the progress dialog opens.
    std::function<void()> progress;
};

struct EntrySetup {
    QPointer<rpc::RpcClient> client;
    std::shared_ptr<rpc::Contract> contract;            // null: the interface could not be read
    // The VRF coordinator the contract must name (AppConfig::vrfCoordinator); empty: not checked.
    QString expectedCoordinator;
    QString walletAddress;                              // derived from the stored key; empty: no credentials
    store::Keyring keyring;                             // the key is read from here just before signing
    std::shared_ptr<TxJournal> journal;                 // null: the keyring's shared journal
    FeePolicy fees = FeePolicy::builtIn(56);
    int nido = 0;
    QString userId;
    QString userIdSignature;                            // hexadecimal, "0x" optional
    QString hashPago;                                   // as handed to the screen
    quint64 chainId = 56;
    Clock *clock = nullptr;                             // null: Clock::system()
    Lifetime::Token alive;                              // the screen's
    EntryHooks hooks;

    Millis statusTime = 1s;
    Millis pause = 5s;            // between the progress dialog and the sending
    Millis receiptWait = 30s;
    Millis receiptPoll = 3s;
};

struct EntryOutcome {
    enum class Kind {
        Entered,   // the hand-off values are set
        Dialog,    // `dialog` to show
        Stopped,   // nothing to show: confirmation declined, or the screen closed
    };
    Kind kind = Kind::Stopped;
    EntryDialog dialog;
    int row = 0;                  // 1..9 when the dialog comes from the classification
    QString error;                // the classified error's text
    bool progressOpened = false;  // step 11 was reached
    QString transactionHash;      // once sent

    // Entered: the incubator's values besides those the screen already holds.
    int canasta = 0;
    qint64 numeroJugador = 0;
    quint64 bloqueEntrada = 0;
    qint64 ronda = -1;            // the entry's round, from the contract's records
    QString walletAddress;        // "0x" + 40 lower-case digits, derived from the key
    QString contractAddress;      // "0x" + 40 lower-case digits, the handle's
};

// Gas limit: 450000, or estimate * 12 / 10 (integer division) when that is greater. No
// estimate: 450000.
chain::u256 entryGasLimit(const std::optional<chain::u256> &estimate);

// The classification rows 1 to 9 as dialogs; rowFor() is rpc::classifyEntryFailure.
EntryDialog entryFailureDialog(int row);
int entryFailureRow(const QString &errorText);

// The fixed dialogs of the run.
EntryDialog previousDrawDialog();                      // step 1
EntryDialog invalidHashDialog();                       // step 6
EntryDialog gasShortDialog(const chain::u256 &costWei); // step 9, the cost to 5 decimals
EntryDialog numberMissingDialog();                     // step 17
EntryDialog entryPendingDialog();                      // an earlier entry still unconfirmed
EntryDialog feeCeilingDialog(const QString &message);  // a fee above its ceiling: nothing sent

// The two errors of step 15.
extern const QString kNoReceiptError;
extern const QString kRevertedError;

class EntryRun : public QObject {
    Q_OBJECT
public:
    explicit EntryRun(EntrySetup setup, QObject *parent = nullptr);

    // The entry into basket `canasta` (1..10). Never fails towards the caller.
    QCoro::Task<EntryOutcome> run(int canasta);

private:
    QCoro::Task<EntryOutcome> enter(int canasta, bool &progressOpened, QString &txHash);
    EntrySetup m_s;
};

} // namespace zumbelo::game
