/*
 * Collects the contract logs that concern one wallet, remembers them with the block ranges already
 * read, and puts unspent payment hashes back into the ledger. WalletScan::run() checks the chain,
 * loads the stored record, reads the missing ranges from the newest down within a request budget,
 * and saves. recoverHashes() works on the record that run() filled, so it comes second; it draws
 * on the same budget, asks the contract about each hash the ledger lacks and writes the unspent
 * ones through HashLedger. run() tests its copy of the lifetime token after each of its waits,
 * before it uses the scan again.
 */
#include "game/hash_recovery.h"

#include "chain/abi.h"
#include "chain/hex.h"
#include "chain/u256.h"
#include "game/await.h"
#include "game/nido_logic.h"
#include "rpc/contract.h"
#include "store/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace zumbelo::game {

namespace {

const QString kCancelled = QStringLiteral("Operación cancelada");

// Block numbers go to the endpoint as hex without leading zeros: 255 becomes 0xff and 0 becomes
// 0x0.
QString q(quint64 v) { return QStringLiteral("0x") + QString::number(v, 16); }

QJsonObject logToJson(const rpc::Log &l)
{
    // The log's address is not stored: getLogs() lets through only the contract's own logs, and
    // the record's key names that contract.
    QJsonObject o{{QStringLiteral("t"), QJsonArray::fromStringList(l.topics)},
                  {QStringLiteral("d"), chain::toHex(l.data)},
                  {QStringLiteral("x"), l.transactionHash.toLower()}};
    if (l.blockNumber)
        o.insert(QStringLiteral("b"), qint64(*l.blockNumber));
    if (l.logIndex)
        o.insert(QStringLiteral("i"), qint64(*l.logIndex));
    return o;
}

std::optional<rpc::Log> logFromJson(const QJsonObject &o)
{
    rpc::Log l;
    for (const auto &t : o.value(QStringLiteral("t")).toArray())
        l.topics << t.toString();
    auto data = chain::fromHex(o.value(QStringLiteral("d")).toString());
    // A stored log needs a topic and a block number to be of use; without them it is dropped. A
    // missing log index is accepted and stays unset, which is not the same as index 0.
    if (!data || l.topics.isEmpty() || !o.contains(QStringLiteral("b")))
        return std::nullopt;
    l.data = *data;
    l.transactionHash = o.value(QStringLiteral("x")).toString();
    l.blockNumber = quint64(o.value(QStringLiteral("b")).toInteger());
    if (o.contains(QStringLiteral("i")))
        l.logIndex = quint64(o.value(QStringLiteral("i")).toInteger());
    return l;
}

QString eventTopicHex(const chain::Abi &abi, const char *name)
{
    const chain::AbiEvent *e = abi.event(QString::fromLatin1(name));
    // Empty when the interface lacks the event; run() tests for that to leave the event out of its
    // filters.
    return e ? chain::toHex(chain::eventTopic(*e)) : QString();
}

} // namespace

// ---- BlockRanges ----

void BlockRanges::add(quint64 from, quint64 to)
{
    if (from > to)
        return;
    QList<BlockRange> out;
    // `n` grows by swallowing the ranges it overlaps or touches, so the list stays sorted with at
    // least one unread block between neighbours. With 1-5 and 10-12 stored, adding 6-9 first makes
    // 1-9, then 1-12.
    BlockRange n{from, to};
    bool placed = false;
    for (const BlockRange &r : m_ranges) {
        if (r.to + 1 < n.from) {
            out << r;
        } else if (n.to + 1 < r.from) {
            // The first range wholly to the right: the list is sorted, so `n` can grow no further
            // and takes its place before it.
            if (!placed) {
                out << n;
                placed = true;
            }
            out << r;
        } else {
            n.from = std::min(n.from, r.from);
            n.to = std::max(n.to, r.to);
        }
    }
    // Still not placed when `n` lies past the other ranges, has merged with the last of them, or
    // is the first range of all.
    if (!placed)
        out << n;
    m_ranges = out;
}

bool BlockRanges::contains(quint64 block) const
{
    return std::any_of(m_ranges.cbegin(), m_ranges.cend(),
                       [block](const BlockRange &r) { return r.from <= block && block <= r.to; });
}

QList<BlockRange> BlockRanges::gaps(quint64 from, quint64 to) const
{
    QList<BlockRange> out;
    if (from > to)
        return out;
    // `next` is the first block not yet accounted for. With 10-20 and 30-40 read, gaps(5, 35)
    // gives 5-9, moves to 21, gives 21-29 and stops, because 30-40 reaches past 35.
    quint64 next = from;
    for (const BlockRange &r : m_ranges) {
        if (r.to < next)
            continue;
        if (r.from > to)
            break;
        if (r.from > next)
            out << BlockRange{next, r.from - 1};
        if (r.to >= to)
            return out;
        next = r.to + 1;
    }
    // Reached only when no stored range covers `to`, so this last gap holds at least one block.
    out << BlockRange{next, to};
    return out;
}

std::optional<quint64> BlockRanges::highest() const
{
    if (m_ranges.isEmpty())
        return std::nullopt;
    // The ranges are sorted and apart, so the last one ends highest.
    return m_ranges.last().to;
}

bool isRangeRefusal(const QString &errorText)
{
    // Endpoints word this refusal in different ways, so lower-cased fragments are searched for. A
    // match makes the callers halve their window and ask again; once the window is 1 block they
    // report the error instead.
    const QString t = errorText.toLower();
    static const char *const kFragments[] = {
        "-32005",          "range too large",        "range is too large", "block range",
        "too many blocks", "exceed maximum",         "exceeds maximum",    "query returned more than",
        "too many results", "response size exceeded", "limit exceeded",    "range limit",
    };
    return std::any_of(std::begin(kFragments), std::end(kFragments),
                       [&t](const char *f) { return t.contains(QLatin1String(f)); });
}

// ---- WalletRecord ----

QJsonObject WalletRecord::toJson() const
{
    QJsonArray ranges;
    for (const BlockRange &r : leidos.ranges())
        ranges.append(QJsonArray{qint64(r.from), qint64(r.to)});
    QJsonArray logArray;
    for (const rpc::Log &l : logs)
        logArray.append(logToJson(l));
    QJsonObject times;
    for (auto it = tiempos.cbegin(); it != tiempos.cend(); ++it)
        times.insert(QString::number(it.key()), it.value());
    QJsonObject searches;
    for (auto it = busquedas.cbegin(); it != busquedas.cend(); ++it)
        searches.insert(it.key(), qint64(it.value()));
    // A set has no order of its own; sorting makes equal records give equal text.
    QStringList used(hashesUsados.cbegin(), hashesUsados.cend());
    used.sort();
    QJsonObject o{{QStringLiteral("leidos"), ranges},   {QStringLiteral("logs"), logArray},
                  {QStringLiteral("tiempos"), times},   {QStringLiteral("busquedas"), searches},
                  {QStringLiteral("usados"), QJsonArray::fromStringList(used)}};
    // The two anchor fields are written together or not at all, since run() compares both.
    if (anclaBloque) {
        o.insert(QStringLiteral("anclaBloque"), qint64(*anclaBloque));
        o.insert(QStringLiteral("anclaHash"), anclaHash);
    }
    return o;
}

WalletRecord WalletRecord::fromJson(const QJsonObject &o)
{
    WalletRecord r;
    for (const auto &v : o.value(QStringLiteral("leidos")).toArray()) {
        const QJsonArray a = v.toArray();
        // toInteger(-1) turns anything that is not a whole number into -1, so only pairs with 0 <=
        // start <= end pass; [5,3] is dropped and its blocks count as unread. Going through add()
        // restores order and merging whatever the text holds.
        if (a.size() == 2 && a[0].toInteger(-1) >= 0 && a[1].toInteger(-1) >= a[0].toInteger())
            r.leidos.add(quint64(a[0].toInteger()), quint64(a[1].toInteger()));
    }
    for (const auto &v : o.value(QStringLiteral("logs")).toArray()) {
        if (auto l = logFromJson(v.toObject()))
            r.addLog(*l);
    }
    const QJsonObject times = o.value(QStringLiteral("tiempos")).toObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
        bool ok = false;
        // JSON member names are texts, so block numbers are parsed back; a name that is not a
        // number is left out.
        const quint64 block = it.key().toULongLong(&ok);
        if (ok)
            r.tiempos.insert(block, it.value().toInteger());
    }
    const QJsonObject searches = o.value(QStringLiteral("busquedas")).toObject();
    for (auto it = searches.begin(); it != searches.end(); ++it)
        r.busquedas.insert(it.key(), quint64(it.value().toInteger()));
    // Lower case, because recoverHashes() looks hashes up in that form.
    for (const auto &v : o.value(QStringLiteral("usados")).toArray())
        r.hashesUsados.insert(v.toString().toLower());
    if (o.contains(QStringLiteral("anclaBloque"))) {
        r.anclaBloque = quint64(o.value(QStringLiteral("anclaBloque")).toInteger());
        r.anclaHash = o.value(QStringLiteral("anclaHash")).toString();
    }
    return r;
}

WalletRecord WalletRecord::fromText(const QString &text)
{
    // Text that is not a JSON object gives an empty record, which means reading the chain again
    // rather than an error.
    return fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

bool WalletRecord::addLog(const rpc::Log &log)
{
    const QString tx = log.transactionHash.toLower();
    // A log is known by transaction, log index and topics together: one transaction can emit
    // several logs. Blocks near the head are read more than once, so without this test their logs
    // would pile up.
    const bool known = std::any_of(logs.cbegin(), logs.cend(), [&](const rpc::Log &l) {
        return l.transactionHash.toLower() == tx && l.logIndex == log.logIndex && l.topics == log.topics;
    });
    if (known)
        return false;
    rpc::Log copy = log;
    copy.transactionHash = tx;
    logs << copy;
    return true;
}

QString walletRecordKey(quint64 chainId, const QString &contract, const QString &wallet)
{
    return QStringLiteral("sorteosBilletera/%1/%2/%3").arg(chainId).arg(contract.toLower(), wallet.toLower());
}

WalletRecord loadWalletRecord(const QString &preferencesFile, const QString &key)
{
    store::Preferences prefs(preferencesFile);
    const auto text = prefs.text(key);
    if (!text)
        return {};
    return WalletRecord::fromText(*text);
}

Result<void> saveWalletRecord(const QString &preferencesFile, const QString &key, const WalletRecord &record)
{
    store::Preferences prefs(preferencesFile);
    return prefs.setText(key, QString::fromUtf8(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact)));
}

QString addressTopic(const QString &address)
{
    // An indexed address fills a 32-byte topic: 24 zeros and the 40 digits of the address make 64.
    // The first two characters are cut off unchecked, so the address must start with "0x".
    return QStringLiteral("0x") + QString(24, QLatin1Char('0')) + address.trimmed().mid(2).toLower();
}

// ---- WalletScan ----

WalletScan::WalletScan(ScanSetup setup, QObject *parent) : QObject(parent), m_s(std::move(setup))
{
    // The budget is shared so that the scan and the steps after it draw on one count; it must
    // exist before any request, as the later code uses it without a null test.
    if (!m_s.budget)
        m_s.budget = std::make_shared<RequestBudget>(kPresupuestoApertura);
    // getLogs() compares each log's lower-cased address with this one, so a mixed-case address
    // here would reject every log.
    m_s.contractAddress = m_s.contractAddress.trimmed().toLower();
    m_s.walletAddress = m_s.walletAddress.trimmed().toLower();
}

QString WalletScan::recordKey() const { return walletRecordKey(m_s.chainId, m_s.contractAddress, m_s.walletAddress); }

Result<void> WalletScan::save() const { return saveWalletRecord(m_s.preferencesFile, recordKey(), m_record); }

QCoro::Task<Result<QList<rpc::Log>>> WalletScan::getLogs(QJsonObject filter)
{
    if (!m_s.client)
        co_return makeError(QStringLiteral("sin cliente RPC"));
    // Taken before the request goes out, so a refused or failed request counts as well.
    if (!m_s.budget->take())
        co_return makeError(QStringLiteral("presupuesto de consultas agotado"));
    QPointer<rpc::RpcClient> client = m_s.client;
    const auto answer = co_await callback<Result<QJsonValue>>(this, [&](auto done) {
        client->request(QStringLiteral("eth_getLogs"), QJsonArray{filter}, done);
    });
    if (!answer)
        co_return answer.error();
    auto logs = rpc::readLogs(*answer);
    if (!logs)
        co_return logs.error();
    // Only the contract's own logs with a block count, whatever the endpoint did with the filter.
    QList<rpc::Log> out;
    for (const rpc::Log &l : *logs) {
        if (l.address.toLower() == m_s.contractAddress && l.blockNumber)
            out << l;
    }
    co_return out;
}

QCoro::Task<Result<void>> WalletScan::readWindowed(QJsonObject filter, quint64 from, quint64 to, quint64 &window,
                                                    QList<rpc::Log> &logs, std::optional<quint64> &lastRead)
{
    quint64 lo = from;
    while (lo <= to) {
        // Both ends are included, hence the -1: from block 100 a window of 50 reads 100 to 149.
        const quint64 hi = std::min(to, lo + window - 1);
        filter.insert(QStringLiteral("fromBlock"), q(lo));
        filter.insert(QStringLiteral("toBlock"), q(hi));
        auto got = co_await getLogs(filter);
        if (!m_s.alive)
            co_return makeError(kCancelled);
        if (!got) {
            if (isRangeRefusal(got.errorText()) && window > 1) {
                // `window` belongs to the caller, so the smaller size also holds for its next
                // calls. The loop repeats from the same `lo`, and no block is skipped.
                window = std::max<quint64>(1, window / 2);
                continue;
            }
            co_return got.error();
        }
        logs << *got;
        // Moves on only after a window was read, so after an error the caller knows how far the
        // logs reach.
        lastRead = hi;
        if (hi == to)
            break;
        lo = hi + 1;
    }
    co_return Result<void>();
}

QCoro::Task<ScanOutcome> WalletScan::run()
{
    // A copy kept in the coroutine itself: m_s.alive could not be read once the scan is gone.
    const Lifetime::Token alive = m_s.alive;
    ScanOutcome out;
    out.smallestWindow = kVentanaMaxima;
    const auto failed = [&out](const QString &why) {
        out.kind = ScanOutcome::Kind::Failed;
        out.error = why;
        return out;
    };
    const auto cancelled = [&out] {
        out.kind = ScanOutcome::Kind::Cancelled;
        return out;
    };
    auto abi = chain::Abi::fromJson(m_s.abiJson);
    if (!abi)
        co_return failed(abi.errorText());
    // Topic 1 names the wallet: its payments, hash refunds, credits and withdrawals; topic 3: its
    // entries, wins, refunds and failed payments, and the entries a voided round gave back.
    // Events the interface lacks (an older contract) are left out.
    QStringList tPayer, tOwn;
    for (const char *name : {"HashGenerado", "HashReembolsado", "PagoAcreditado", "PendienteRetirado"}) {
        if (const QString t = eventTopicHex(*abi, name); !t.isEmpty())
            tPayer << t;
    }
    for (const char *name : {"JugadorEntro", "GanadorDeclarado", "Reembolsado", "PagoFallido", "EntradaDevuelta"}) {
        if (const QString t = eventTopicHex(*abi, name); !t.isEmpty())
            tOwn << t;
    }
    // The payment event and at least four of the five events in the second list are required; one
    // may be missing.
    if (eventTopicHex(*abi, "HashGenerado").isEmpty() || tOwn.size() < 4)
        co_return failed(QStringLiteral("la interfaz del contrato no declara los eventos del juego"));
    if (!nido::readAddress(m_s.walletAddress) || !nido::readAddress(m_s.contractAddress))
        co_return failed(QStringLiteral("dirección de billetera o de contrato inválida"));
    if (!m_s.client)
        co_return failed(QStringLiteral("sin cliente RPC"));
    QPointer<rpc::RpcClient> client = m_s.client;

    // 1. The chain.
    if (!m_s.budget->take())
        co_return failed(QStringLiteral("presupuesto de consultas agotado"));
    const auto chainOk = co_await callback<Result<void>>(this, [&](auto done) { client->requireChain(m_s.chainId, done); });
    if (!alive)
        co_return cancelled();
    if (!chainOk)
        co_return failed(chainOk.errorText());

    // 2. The head.
    if (!m_s.budget->take())
        co_return failed(QStringLiteral("presupuesto de consultas agotado"));
    const auto head = co_await callback<Result<quint64>>(this, [&](auto done) { client->blockNumber(done); });
    if (!alive)
        co_return cancelled();
    if (!head)
        co_return failed(head.errorText());
    out.head = *head;

    // 3. The stored record, if it still belongs to this chain.
    m_record = loadWalletRecord(m_s.preferencesFile, recordKey());
    // The hash of the scan's first block tells whether the stored record comes from this same
    // chain. On a chain still shorter than that block, the head is used.
    const quint64 anchorBlock = std::min(m_s.bloqueInicial, *head);
    if (!m_s.budget->take())
        co_return failed(QStringLiteral("presupuesto de consultas agotado"));
    const auto block = co_await callback<Result<QJsonValue>>(this, [&](auto done) {
        client->request(QStringLiteral("eth_getBlockByNumber"), QJsonArray{q(anchorBlock), false}, done);
    });
    if (!alive)
        co_return cancelled();
    if (!block)
        co_return failed(block.errorText());
    const QString anchorHash = block->toObject().value(QStringLiteral("hash")).toString().toLower();
    if (anchorHash.isEmpty())
        co_return failed(QStringLiteral("el RPC no devolvió el bloque %1").arg(anchorBlock));
    // A test network started afresh has the same chain id but another hash at this block. Its old
    // logs and read ranges would be false, so the record starts empty.
    if (!m_record.anclaBloque || *m_record.anclaBloque != anchorBlock || m_record.anclaHash != anchorHash) {
        m_record = WalletRecord{};
        m_record.anclaBloque = anchorBlock;
        m_record.anclaHash = anchorHash;
    }

    // 4. The unread blocks, newest first, two filters per window.
    const quint64 safe = *head > kMargenConfirmacion ? *head - kMargenConfirmacion : 0;
    const QJsonObject hashFilter{{QStringLiteral("address"), m_s.contractAddress},
                                 {QStringLiteral("topics"),
                                  QJsonArray{QJsonArray::fromStringList(tPayer), addressTopic(m_s.walletAddress)}}};
    // A null matches anything in its position, so the wallet is looked for in the fourth topic
    // only.
    const QJsonObject ownFilter{{QStringLiteral("address"), m_s.contractAddress},
                                {QStringLiteral("topics"), QJsonArray{QJsonArray::fromStringList(tOwn), QJsonValue(),
                                                                      QJsonValue(), addressTopic(m_s.walletAddress)}}};
    QList<BlockRange> gaps = m_record.leidos.gaps(m_s.bloqueInicial, *head);
    quint64 window = kVentanaMaxima;
    // Requests held back from the scan for the steps that follow on the same budget. A third of
    // the limit at most, so a small budget still leaves some for reading blocks.
    const int reserve = std::min(kReservaHistorial, m_s.budget->limit() / 3);
    for (auto g = gaps.crbegin(); g != gaps.crend() && out.kind == ScanOutcome::Kind::Done; ++g) {
        quint64 hi = g->to;
        while (true) {
            // Each window takes two requests, one per filter. Stopping here leaves the older
            // blocks as gaps, which the next run picks up.
            if (m_s.budget->left() < reserve + 2) {
                out.kind = ScanOutcome::Kind::Partial;
                break;
            }
            // Compares the length first, so hi - window + 1 is computed only when it cannot drop
            // below zero: for blocks 0-99 and a window of 1000, `lo` is simply 0.
            const quint64 lo = hi - g->from + 1 > window ? hi - window + 1 : g->from;
            QJsonObject a = hashFilter, b = ownFilter;
            for (QJsonObject *f : {&a, &b}) {
                f->insert(QStringLiteral("fromBlock"), q(lo));
                f->insert(QStringLiteral("toBlock"), q(hi));
            }
            auto hashes = co_await getLogs(a);
            if (!alive)
                co_return cancelled();
            std::optional<Result<QList<rpc::Log>>> own;
            if (hashes) {
                own = co_await getLogs(b);
                if (!alive)
                    co_return cancelled();
            }
            // Both filters must succeed before the window counts. If blocks were marked read after
            // only one, the other filter's logs in them would not be asked for again.
            const QString error = !hashes ? hashes.errorText() : (!*own ? own->errorText() : QString());
            if (!error.isEmpty()) {
                if (isRangeRefusal(error) && window > 1) {
                    // `hi` stays, so the same top block is tried again with half the span. The
                    // smaller window also holds for the gaps still to come.
                    window = std::max<quint64>(1, window / 2);
                    out.smallestWindow = std::min(out.smallestWindow, window);
                    continue;
                }
                // Partial and not Failed: the windows already read are good and get saved below.
                out.kind = ScanOutcome::Kind::Partial;
                out.error = error;
                break;
            }
            ++out.windows;
            for (const rpc::Log &l : *hashes + **own) {
                if (m_record.addLog(l))
                    ++out.newLogs;
            }
            // Logs above `safe` are kept although their blocks stay unread; addLog() drops the
            // repeats next time. With safe at 990, a window of 985-1000 marks only 985-990.
            if (lo <= safe)
                m_record.leidos.add(lo, std::min(hi, safe));
            // Tested before hi = lo - 1, which would wrap around when the gap starts at block 0.
            if (lo == g->from)
                break;
            hi = lo - 1;
        }
    }
    // Also runs after a partial scan, so the next run continues from there. An earlier error is
    // kept over one from saving.
    if (auto saved = save(); !saved && out.error.isEmpty())
        out.error = saved.errorText();
    co_return out;
}

// ---- Hash recovery ----

QCoro::Task<RecoveryOutcome> recoverHashes(WalletScan &scan, std::shared_ptr<HashLedger> ledger)
{
    RecoveryOutcome out;
    const ScanSetup &s = scan.setup();
    const Lifetime::Token alive = s.alive;
    auto abi = chain::Abi::fromJson(s.abiJson);
    if (!abi || !abi->event(u"HashGenerado") || !abi->function(u"hashesUsados") || !s.client) {
        out.error = QStringLiteral("no se pueden leer los pagos del contrato");
        co_return out;
    }
    // Computed now because `abi` is moved into the contract object further down.
    const QString topic = chain::toHex(chain::eventTopic(*abi->event(u"HashGenerado")));
    const QString payer = addressTopic(s.walletAddress);

    // Holds the hashes of all nests, lower-cased, and grows with each one found, so a hash is
    // asked about at most once per call.
    QSet<QString> known;
    for (const auto &[n, list] : ledger->entries()) {
        for (const QString &h : list)
            known.insert(h.trimmed().toLower());
    }
    struct Found {
        int nido;
        QString hash;
        quint64 block;
        quint64 index;
    };
    QList<Found> found;
    for (const rpc::Log &l : scan.record().logs) {
        // The data must hold two 32-byte words, the nest number and then the hash.
        if (l.topics.size() < 2 || l.topics[0].toLower() != topic || l.topics[1].toLower() != payer || l.data.size() < 64)
            continue;
        const chain::u256 n = chain::fromBigEndian(QByteArrayView(l.data).first(32));
        // Checked on the full 256-bit number, before it is narrowed to int: only nests 1 to 3 go
        // on.
        if (n < 1 || n > 3)
            continue;
        const QString hash = chain::toHex(l.data.mid(32, 32)).toLower();
        if (known.contains(hash) || scan.record().hashesUsados.contains(hash))
            continue;
        known.insert(hash);
        found << Found{int(n), hash, l.blockNumber.value_or(0), l.logIndex.value_or(0)};
    }
    // Newest first, by block and then by log index, so if the budget runs out it is the oldest
    // that wait.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.block, a.index) > std::tie(b.block, b.index);
    });

    rpc::Contract contract(std::move(*abi), s.contractAddress, s.client);
    QList<Found> unspent;
    for (const Found &f : found) {
        // Hashes not asked about go into neither the ledger nor the spent set, so a later call
        // finds them again.
        if (!s.budget->take())
            break;
        const auto spent = co_await callback<Result<QList<chain::AbiValue>>>(&scan, [&](auto done) {
            contract.callView(QStringLiteral("hashesUsados"), {chain::AbiValue::fixedBytes(*chain::fromHex(f.hash))}, done);
        });
        if (!alive)
            co_return out;
        if (!spent || spent->isEmpty() || spent->first().kind() != chain::AbiValue::Kind::Bool)
            continue;   // asked again at the next opening
        ++out.checked;
        // A spent hash is remembered and passed over in later calls. An unspent one is not, since
        // it may still be spent.
        if (spent->first().toBool())
            scan.record().hashesUsados.insert(f.hash);
        else
            unspent << f;
    }
    if (!unspent.isEmpty()) {
        // The ledger lists each nest's hashes oldest first.
        const game::PaymentLedger before = ledger->entries();
        // The edits go into a copy and are set in one step, with no wait between reading the
        // entries and replacing them, so no other change can be lost there.
        game::PaymentLedger after = before;
        // Walked backwards, because the list is newest first and the ledger wants the oldest
        // first. They land after the hashes the nest already had.
        for (auto f = unspent.crbegin(); f != unspent.crend(); ++f)
            game::ledgerAppend(after, f->nido, f->hash);
        ledger->setEntries(after);
        const auto saved = co_await ledger->save();
        if (!saved) {
            // Restored only if the ledger is still what was set above; otherwise an edit made
            // during the write would be thrown away.
            if (game::serializePaymentLedger(ledger->entries()) == game::serializePaymentLedger(after))
                ledger->setEntries(before);
            out.error = saved.errorText();
        } else {
            // Reported only once the write has succeeded, as "nest:hash" in the order of adding.
            for (auto f = unspent.crbegin(); f != unspent.crend(); ++f)
                out.added << QStringLiteral("%1:%2").arg(f->nido).arg(f->hash);
        }
    }
    // Stores the spent hashes learned above, also when the ledger write failed; that earlier error
    // is the one reported.
    if (auto saved = scan.save(); !saved && out.error.isEmpty())
        out.error = saved.errorText();
    co_return out;
}

} // namespace zumbelo::game
