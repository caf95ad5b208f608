#include "game/draw_history.h"

#include "chain/abi.h"
#include "chain/amount.h"
#include "chain/hex.h"
#include "chain/logs.h"
#include "game/await.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <tuple>

namespace zumbelo::game {

namespace {

QString q(quint64 v) { return QStringLiteral("0x") + QString::number(v, 16); }

using Pos = std::tuple<quint64, quint64>;
Pos posOf(const rpc::Log &l) { return {l.blockNumber.value_or(0), l.logIndex.value_or(0)}; }

// A draw log of this contract read whole (nest, basket, address, data word), or none.
std::optional<chain::BasketLog> basketLog(const rpc::Log &l)
{
    if (l.topics.size() < 4 || l.data.size() < 32)
        return std::nullopt;
    auto r = chain::readBasketLog(l.topics, chain::toHex(l.data.first(32)));
    if (!r)
        return std::nullopt;
    if (r->nido < 1 || r->nido > 3 || r->canasta < 1 || r->canasta > 10)
        return std::nullopt;
    return *r;
}

QString estadoName(DrawRow::Estado e)
{
    switch (e) {
    case DrawRow::Estado::Enviada: return QStringLiteral("enviada");
    case DrawRow::Estado::EnCurso: return QStringLiteral("enCurso");
    case DrawRow::Estado::Ganado: return QStringLiteral("ganado");
    case DrawRow::Estado::GanadoPorOtro: return QStringLiteral("ganadoPorOtro");
    case DrawRow::Estado::Reembolsado: return QStringLiteral("reembolsado");
    case DrawRow::Estado::PagoPendiente: return QStringLiteral("pagoPendiente");
    case DrawRow::Estado::PremioNoEntregado: return QStringLiteral("premioNoEntregado");
    }
    return {};
}

} // namespace

Result<GameTopics> GameTopics::fromAbi(QByteArrayView abiJson)
{
    auto abi = chain::Abi::fromJson(abiJson);
    if (!abi)
        return abi.error();
    GameTopics t;
    const std::pair<const char *, QString *> names[] = {{"JugadorEntro", &t.jugadorEntro},
                                                        {"GanadorDeclarado", &t.ganadorDeclarado},
                                                        {"Reembolsado", &t.reembolsado},
                                                        {"PagoFallido", &t.pagoFallido}};
    for (const auto &[name, out] : names) {
        const chain::AbiEvent *e = abi->event(QString::fromLatin1(name));
        if (!e)
            return makeError(QStringLiteral("la interfaz del contrato no declara %1").arg(QLatin1String(name)));
        *out = chain::toHex(chain::eventTopic(*e)).toLower();
    }
    if (const chain::AbiEvent *e = abi->event(u"EntradaDevuelta"))
        t.entradaDevuelta = chain::toHex(chain::eventTopic(*e)).toLower();
    if (const chain::AbiEvent *e = abi->event(u"PagoAcreditado"))
        t.pagoAcreditado = chain::toHex(chain::eventTopic(*e)).toLower();
    return t;
}

QString DrawRow::estadoTexto() const
{
    const QString bnb = monto ? chain::formatearBnb(*monto) : QString();
    switch (estado) {
    case Estado::Enviada: return QStringLiteral("⏳ Entrada enviada, esperando confirmación");
    case Estado::EnCurso: return QStringLiteral("🥚 En curso");
    case Estado::Ganado:
        return monto ? QStringLiteral("🏆 ¡Ganaste %1 BNB!").arg(bnb) : QStringLiteral("🏆 ¡Ganaste!");
    case Estado::GanadoPorOtro: return QStringLiteral("Ganó el Nº %1").arg(numeroGanador);
    case Estado::Reembolsado:
        return anulada ? QStringLiteral("💸 Canasta anulada, entrada devuelta: %1 BNB").arg(bnb)
                       : QStringLiteral("💸 Reembolsado: %1 BNB").arg(bnb);
    case Estado::PagoPendiente: return QStringLiteral("💰 Pago pendiente de retirar: %1 BNB").arg(bnb);
    case Estado::PremioNoEntregado: return QStringLiteral("⚠️ Ganaste, pero tu billetera rechazó el premio");
    }
    return {};
}

QVariantMap DrawRow::toVariant() const
{
    return {{QStringLiteral("estado"), estadoName(estado)},
            {QStringLiteral("estadoTexto"), estadoTexto()},
            {QStringLiteral("nido"), nido},
            {QStringLiteral("canasta"), canasta},
            {QStringLiteral("numero"), numero},
            {QStringLiteral("bloqueEntrada"), qint64(bloqueEntrada)},
            {QStringLiteral("indiceLogEntrada"), indiceLogEntrada},
            {QStringLiteral("txEntrada"), txEntrada},
            {QStringLiteral("txResultado"), txResultado},
            {QStringLiteral("numeroGanador"), numeroGanador},
            {QStringLiteral("direccionGanador"), direccionGanador},
            {QStringLiteral("anulada"), anulada},
            {QStringLiteral("monto"), monto ? chain::toDecimal(*monto) : QString()},
            {QStringLiteral("montoBnb"), monto ? chain::formatearBnb(*monto) : QString()},
            {QStringLiteral("fecha"), fecha ? *fecha * 1000 : qint64(0)},
            {QStringLiteral("seguir"), estado == Estado::EnCurso}};
}

QString entryKey(const rpc::Log &entry)
{
    return entry.transactionHash.toLower() + QLatin1Char(':') + QString::number(entry.logIndex.value_or(0));
}

QList<DrawRow> buildDrawHistory(const WalletRecord &record, const QList<JournalRecord> &journal, const QString &wallet,
                                const QString &contract, quint64 chainId, const GameTopics &topics,
                                const QMap<int, chain::u256> &precios)
{
    const QString me = wallet.trimmed().toLower();
    struct Read {
        rpc::Log log;
        chain::BasketLog b;
    };
    QList<Read> entries, winners, refunds, failures, returns;
    for (const rpc::Log &l : record.logs) {
        if (l.topics.isEmpty() || !l.blockNumber)
            continue;
        // A voided round's return: (ronda, monto) in the data; PagoAcreditado names the wallet in
        // topic 1 and the nest and basket in topics 2 and 3 (basket 0: a hash refund's credit).
        const QString first = l.topics[0].toLower();
        if (!first.isEmpty() && (first == topics.entradaDevuelta || first == topics.pagoAcreditado)) {
            if (l.topics.size() < 4 || l.data.size() < 64)
                continue;
            const bool credit = first == topics.pagoAcreditado;
            QStringList t = l.topics;
            if (credit)
                t = QStringList{t[0], t[2], t[3], t[1]};
            auto b = chain::readBasketLog(t, chain::toHex(l.data.mid(32, 32)));
            if (b && b->address == me && b->nido >= 1 && b->nido <= 3 && b->canasta >= 1 && b->canasta <= 10)
                returns << Read{l, *b};
            continue;
        }
        const auto b = basketLog(l);
        if (!b)
            continue;
        const QString t0 = l.topics[0].toLower();
        if (t0 == topics.jugadorEntro && b->address == me && b->amount >= 1 && b->amount <= 10)
            entries << Read{l, *b};
        else if (t0 == topics.ganadorDeclarado && b->amount >= 1)
            winners << Read{l, *b};
        else if (t0 == topics.reembolsado && b->address == me)
            refunds << Read{l, *b};
        else if (t0 == topics.pagoFallido && b->address == me)
            failures << Read{l, *b};
    }
    // A draw credits a refund the wallet refused right after its PagoFallido, in the same
    // transaction; only a credit without one is a voided round's.
    returns.removeIf([&](const Read &r) {
        return std::any_of(failures.cbegin(), failures.cend(), [&](const Read &f) {
            return f.log.transactionHash.toLower() == r.log.transactionHash.toLower() && f.b.nido == r.b.nido
                   && f.b.canasta == r.b.canasta;
        });
    });
    const auto byPos = [](const Read &a, const Read &b) { return posOf(a.log) < posOf(b.log); };
    std::sort(entries.begin(), entries.end(), byPos);
    std::sort(winners.begin(), winners.end(), byPos);

    QList<DrawRow> rows;
    QSet<QString> entryTxs;
    for (int i = 0; i < entries.size(); ++i) {
        const Read &e = entries[i];
        entryTxs.insert(e.log.transactionHash.toLower());
        DrawRow row;
        row.nido = int(e.b.nido);
        row.canasta = int(e.b.canasta);
        row.numero = int(e.b.amount);
        row.bloqueEntrada = *e.log.blockNumber;
        row.indiceLogEntrada = e.log.logIndex ? qint64(*e.log.logIndex) : -1;
        row.txEntrada = e.log.transactionHash.toLower();
        if (record.tiempos.contains(row.bloqueEntrada))
            row.fecha = record.tiempos.value(row.bloqueEntrada);

        // The round ends at the first winner of the basket after the entry (and before the
        // wallet's next entry in that basket, which can only come in a later round).
        std::optional<Pos> next;
        for (int j = i + 1; j < entries.size(); ++j) {
            if (entries[j].b.nido == e.b.nido && entries[j].b.canasta == e.b.canasta) {
                next = posOf(entries[j].log);
                break;
            }
        }
        const auto ends = [&](const Read &x) {
            return x.b.nido == e.b.nido && x.b.canasta == e.b.canasta && posOf(x.log) > posOf(e.log)
                   && (!next || posOf(x.log) < *next);
        };
        const Read *winner = nullptr;
        for (const Read &w : winners) {
            if (ends(w)) {
                winner = &w;
                break;
            }
        }
        const Read *returned = nullptr;
        for (const Read &r : returns) {
            if (ends(r) && (!returned || posOf(r.log) < posOf(returned->log)))
                returned = &r;
        }
        if (returned && (!winner || posOf(returned->log) < posOf(winner->log))) {
            row.anulada = true;
            row.txResultado = returned->log.transactionHash.toLower();
            row.estado = returned->log.topics[0].toLower() == topics.pagoAcreditado ? DrawRow::Estado::PagoPendiente
                                                                                    : DrawRow::Estado::Reembolsado;
            row.monto = returned->b.amount;
            rows << row;
            continue;
        }
        if (!winner) {
            row.estado = DrawRow::Estado::EnCurso;
            rows << row;
            continue;
        }
        row.txResultado = winner->log.transactionHash.toLower();
        row.numeroGanador = int(winner->b.amount);
        row.direccionGanador = winner->b.address;
        const auto inRound = [&](const Read &p) {
            return p.log.transactionHash.toLower() == row.txResultado && p.b.nido == e.b.nido && p.b.canasta == e.b.canasta;
        };
        std::optional<chain::u256> refunded, failed;
        for (const Read &r : refunds) {
            if (inRound(r))
                refunded = refunded.value_or(0) + r.b.amount;
        }
        for (const Read &f : failures) {
            if (inRound(f))
                failed = failed.value_or(0) + f.b.amount;
        }
        if (winner->b.address == me) {
            if (failed) {
                row.estado = DrawRow::Estado::PremioNoEntregado;
            } else {
                row.estado = DrawRow::Estado::Ganado;
                if (precios.contains(row.nido))
                    row.monto = precios.value(row.nido) * 10 * 90 / 100;
            }
        } else if (refunded) {
            row.estado = DrawRow::Estado::Reembolsado;
            row.monto = refunded;
        } else if (failed) {
            row.estado = DrawRow::Estado::PagoPendiente;
            row.monto = failed;
        } else {
            row.estado = DrawRow::Estado::GanadoPorOtro;
        }
        rows << row;
    }
    std::reverse(rows.begin(), rows.end());

    // Journaled entries the chain does not show yet, newest first, above the rest.
    QList<DrawRow> sent;
    for (const JournalRecord &r : journal) {
        if (r.kind != JournalRecord::Kind::Entry || r.chainId != chainId || r.from.toLower() != me
            || r.contract.toLower() != contract.trimmed().toLower() || entryTxs.contains(r.txHash.toLower()))
            continue;
        DrawRow row;
        row.estado = DrawRow::Estado::Enviada;
        row.nido = r.nido;
        row.canasta = r.canasta;
        row.txEntrada = r.txHash.toLower();
        row.fecha = r.time / 1000;
        sent << row;
    }
    std::sort(sent.begin(), sent.end(), [](const DrawRow &a, const DrawRow &b) { return a.fecha > b.fecha; });
    return sent + rows;
}

DrawHistory::DrawHistory(WalletScan &scan, QObject *parent) : QObject(parent), m_scan(scan) {}

QCoro::Task<QList<DrawRow>> DrawHistory::complete(quint64 head, QList<JournalRecord> journal,
                                                  QMap<int, chain::u256> precios)
{
    const ScanSetup &s = m_scan.setup();
    const Lifetime::Token alive = s.alive;
    auto topics = GameTopics::fromAbi(s.abiJson);
    if (!topics)
        co_return {};
    WalletRecord &record = m_scan.record();
    const quint64 safe = head > kMargenConfirmacion ? head - kMargenConfirmacion : 0;
    const auto rebuild = [&] {
        return buildDrawHistory(record, journal, s.walletAddress, s.contractAddress, s.chainId, *topics, precios);
    };

    // 1. Winners of the open rounds, one search per basket from its oldest unsearched block.
    QMap<std::pair<int, int>, QList<const DrawRow *>> open;
    const QList<DrawRow> before = rebuild();
    for (const DrawRow &r : before) {
        if (r.estado == DrawRow::Estado::EnCurso)
            open[{r.nido, r.canasta}] << &r;
    }
    const auto keyOf = [](const DrawRow &r) { return r.txEntrada + QLatin1Char(':') + QString::number(r.indiceLogEntrada); };
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        quint64 from = head + 1;
        for (const DrawRow *r : it.value()) {
            const quint64 searched = record.busquedas.value(keyOf(*r), 0);
            from = std::min(from, std::max(r->bloqueEntrada, searched ? searched + 1 : r->bloqueEntrada));
        }
        if (from > head || s.budget->left() <= 0)
            continue;
        const QJsonObject filter{{QStringLiteral("address"), s.contractAddress},
                                 {QStringLiteral("topics"),
                                  QJsonArray{topics->ganadorDeclarado, chain::toHex(chain::toWord(it.key().first)),
                                             chain::toHex(chain::toWord(it.key().second))}}};
        quint64 window = kVentanaMaxima;
        QList<rpc::Log> logs;
        std::optional<quint64> lastRead;
        (void)co_await m_scan.readWindowed(filter, from, head, window, logs, lastRead);
        if (!alive)
            co_return {};
        for (const rpc::Log &l : logs)
            record.addLog(l);
        // What was read for good (a failure leaves the rest for the next opening).
        if (lastRead && *lastRead >= from) {
            const quint64 upTo = std::min(*lastRead, safe);
            for (const DrawRow *r : it.value()) {
                if (upTo >= r->bloqueEntrada)
                    record.busquedas.insert(keyOf(*r), std::max(upTo, record.busquedas.value(keyOf(*r), 0)));
            }
        }
    }

    // 2. Block times of the rows without a date, newest first.
    QList<DrawRow> rows = rebuild();
    QPointer<rpc::RpcClient> client = s.client;
    for (const DrawRow &r : rows) {
        if (r.fecha || r.estado == DrawRow::Estado::Enviada || record.tiempos.contains(r.bloqueEntrada))
            continue;
        if (!client || !s.budget->take())
            break;
        const auto block = co_await callback<Result<QJsonValue>>(this, [&](auto done) {
            client->request(QStringLiteral("eth_getBlockByNumber"), QJsonArray{q(r.bloqueEntrada), false}, done);
        });
        if (!alive)
            co_return {};
        if (!block)
            continue;
        const auto time = chain::parseQuantity(block->toObject().value(QStringLiteral("timestamp")).toString());
        if (time && *time < chain::u256(std::numeric_limits<qint64>::max()))
            record.tiempos.insert(r.bloqueEntrada, qint64(*time));
    }
    (void)m_scan.save();
    co_return rebuild();
}

} // namespace zumbelo::game
