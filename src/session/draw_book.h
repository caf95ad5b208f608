#pragma once
// The wallet's draws and paid hashes as one opening reads them: the wallet's logs read back
// from the chain (game::WalletScan, each block once per wallet), the unspent paid hashes
// missing from the ledger added to it (game::recoverHashes), and the rows of "Mis sorteos"
// rebuilt from those logs and the transaction journal (game::DrawHistory).
//
// The nest screen opens one in the background once its wallet and ledger are loaded and its
// client is ready (a recovered hash is then told in one message bar); the "Mis sorteos" page
// opens one of its own, without a ledger, for its rows. One opening at a time per object;
// close() ends it: no completion changes anything afterwards.

#include "chain/u256.h"
#include "core/lifetime.h"
#include "game/draw_history.h"
#include "game/hash_recovery.h"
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
        int budget = game::kPresupuestoApertura;
    };

    struct Outcome {
        bool cancelled = false;
        game::ScanOutcome scan;
        game::RecoveryOutcome recovery;
        QList<game::DrawRow> rows;
        int requests = 0;   // what the opening took of its budget
    };

    explicit DrawBook(QObject *parent = nullptr);
    ~DrawBook() override;

    // Reads, recovers and rebuilds. A call while another runs ends at once, cancelled.
    QCoro::Task<Outcome> open(Setup setup);
    void close();
    bool isOpen() const { return m_life.isOpen(); }
    bool running() const { return m_running; }
    const QList<game::DrawRow> &rows() const { return m_rows; }
    // Why the last opening read nothing (empty when it read).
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
