#pragma once
// The player's entry read back from the game contract's records (entradasDe) rather than from a
// JugadorEntro log, so an endpoint without logs still tells the number and the round: the
// wallet's entry that spent a given payment hash into a nest and basket. A payment hash is
// spent once, so the match is exact whatever else the wallet entered since.

#include "core/clock.h"
#include "core/result.h"
#include "game/contract_records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <optional>

namespace zumbelo::rpc {
class RpcClient;
}

namespace zumbelo::game {

struct EntryLookup {
    QPointer<rpc::RpcClient> client;
    QString contract;     // "0x" + 40 digits
    QString wallet;       // "0x" + 40 digits
    int nido = 0;
    int canasta = 0;
    QString hashPago;     // "0x" + 64 digits
    Clock *clock = nullptr;   // null: Clock::system()
    int pages = 2;            // pages of the newest entries looked at
    int attempts = 3;         // a node behind the receipt's block: asked again, 1 s apart
};

// The entry, or none when the records do not hold it after every attempt; an error when no
// read could be made. Resumes with an error when `context` goes.
QCoro::Task<Result<std::optional<records::EntradaRegistro>>> findEntryInRecords(EntryLookup lookup, QObject *context);

} // namespace zumbelo::game
