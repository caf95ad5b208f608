#pragma once
// The wallet's draws and paid hashes as one opening reads them: with a ledger (the nest
// screen), the unused paid hashes missing from the ledger, read from the contract's records of
// the wallet's payments (game::recoverPaidHashes); always, the rows of "Mis
// sorteos" from the contract's records and the transaction journal (game::DrawHistory, with
// eth_call alone, so an endpoint that refuses logs still gives them).
//
// The nest screen opens one in the background once its wallet and ledger are loaded and its
// client is ready (a recovered hash is then told in one message bar); the "Mis sorteos" page
// opens one of its own, without a ledger, for its rows. One opening at a time per object;
// close() ends it: no completion changes anything afterwards.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/draw_history.h"
#include "game/paid_hash_recovery.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zumbelo::game {
class HashLedger;
}

namespace zumbelo::session {

// Pages of the wallet's payment records one opening may read to recover its unused hashes:
// 50 payments a page, so 4 pages cover a wallet of 200 payments. A longer record is read on
// over the next openings from where the last one stopped (kept in the preferences under
// "recuperacionPagos/<chain id>/<contract>/<wallet>").
inline constexpr int kPaginasRecuperacion = 4;

class DrawBook : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QPointer<rpc::RpcClient> client;
        QByteArray abiJson;
        QString contractAddress;                        // "0x" + 40 digits
        QString walletAddress;                          // "0x" + 40 digits
        quint64 chainId = 56;
        QString preferencesFile;                        // empty: AppConfig / default location
        std::shared_ptr<game::HashLedger> ledger;       // loaded; null: no hash is recovered
        std::optional<store::Keyring> journalKeyring;   // the journal's keyring; none: chain logs alone
        QMap<int, chain::u256> precios;                 // nest -> wei, for the prize of a win
        Clock *clock = nullptr;                         // null: Clock::system() (the 30 days of history)
    };

    struct Outcome {
        bool cancelled = false;
        game::PaidHashRecovery recovery;   // with a ledger only
        QList<game::DrawRow> rows;
        QString historyError;              // the records could not be read: the journal's rows alone
        int requests = 0;                  // the recovery's pages
        int historyRequests = 0;           // the history's reads
    };

    explicit DrawBook(QObject *parent = nullptr);
    ~DrawBook() override;

    // Reads, recovers and rebuilds. A call while another runs ends at once, cancelled.
    QCoro::Task<Outcome> open(Setup setup);
    void close();
    bool isOpen() const { return m_life.isOpen(); }
    bool running() const { return m_running; }
    const QList<game::DrawRow> &rows() const { return m_rows; }
    // Why the last opening could not read the records (empty when it read).
    QString error() const { return m_error; }

signals:
    void runningChanged();
    void rowsChanged();
    // Hashes added to the ledger, as "nido:hash".
    void hashesRecovered(const QStringList &added);

private:
    Lifetime m_life;
    bool m_running = false;
    QList<game::DrawRow> m_rows;
    QString m_error;
};

class EndpointModel;
class NestPayments;
class WalletModel;

// The nest screen's opening: starts `book` in the background once the wallet and its ledger are
// loaded, the endpoint's client is ready and a contract is configured; false when it did not
// start (not ready yet, or already running). The nest screen calls it at both of those moments.
bool openForNest(DrawBook &book, WalletModel &wallet, EndpointModel &endpoints, NestPayments &nests,
                 const QString &preferencesFile);

// The message bar after hashes were recovered ("nido:hash" each); empty when none.
QString recoveredHashesText(const QStringList &added);

} // namespace zumbelo::session
