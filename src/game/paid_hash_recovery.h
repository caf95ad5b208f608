#pragma once
// Every unused payment hash of a wallet, read back from the game contract's own record of the
// wallet's payments (pagosDe, pages of at most 50) and added to the ledger. The contract is the
// index: the reads cost the same on a chain of any age and on an endpoint that serves no logs,
// and only a hash the contract says is this wallet's, of that nest and unused enters the ledger.

#include "core/lifetime.h"
#include "game/contract_records.h"
#include "game/hash_ledger.h"
#include "rpc/client.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

namespace zumbelo::game {

struct PaidHashRecovery {
    QStringList added;     // hashes appended to the ledger, as "nido:hash", oldest payment first
    quint64 payments = 0;  // the wallet's payments, as the contract counts them
    int requests = 0;      // eth_call pages asked
    bool complete = false; // every page was read
    quint64 cursor = 0;    // where the next reading goes on in the middle pages (0: from the newest)
    bool stored = true;    // false: the ledger write failed (the hashes are in memory)
    QString error;         // the last read or write failure
};

// Reads the wallet's payments, at most `maxRequests` pages of `pageSize`: the first page, the
// newest, then the pages between them downwards from `cursor` (the previous reading's
// `cursor`; 0 or a place outside them: from the newest), wrapping round to the top once, and
// appends the unused hashes the ledger lacks (in payment order, per nest), writing the ledger
// once. A wallet with more pages than one reading's budget is thus read whole over a few
// readings, and every page is read again in turn. A failed page ends the reading; what was
// read still counts.
QCoro::Task<PaidHashRecovery> recoverPaidHashes(QPointer<rpc::RpcClient> client, QString contract, QString wallet,
                                                std::shared_ptr<HashLedger> ledger, int maxRequests,
                                                Lifetime::Token alive, quint64 cursor = 0,
                                                int pageSize = records::kMaximoPagina);

} // namespace zumbelo::game
