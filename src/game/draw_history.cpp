/*
 * Builds the rows of a wallet's draw list and keeps what cannot change between openings.
 * DrawHistory::read is the driver: it loads the HistoryStore, pages the entries from the newest
 * end through DrawChain, asks one by one for rounds and block times still lacking, saves the store
 * and hands everything to buildDrawRows. That function works on its arguments alone: decidir
 * settles entries whose round is decided, and journal records fill in entries not yet recorded.
 * Two maps of rounds run side by side during a read, one with every round seen and one with the
 * decided rounds, and only the latter is saved. DrawRow then turns itself into text and a
 * QVariantMap for the interface.
 */
#include "game/draw_history.h"

#include "chain/hex.h"

#include "chain/amount.h"
#include "game/await.h"
#include "store/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

namespace zumbelo::game {

using records::Destino;
using records::EstadoRonda;
using records::ResultadoRonda;

namespace {

// The switch has no default, so a compiler can warn when a new state lacks a name; the empty
// string after it covers a value outside the enum.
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

// A stored number that must be a whole number in [0, max].
std::optional<qint64> entero(const QJsonValue &v, qint64 max)
{
    // A missing key, a null and a number written as text all fail here, so callers need no
    // separate test for presence.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is tested before the cast because converting a double that does not fit qint64 is
    // undefined. The last test refuses fractions: 2.5 casts to 2, which differs from 2.5.
    if (d < 0 || d > double(max) || d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

// Reads back what jsonDe wrote. One bad field rejects the whole round, so a half-read record never
// reaches the rows.
std::optional<ResultadoRonda> resultadoDe(const QJsonObject &o)
{
    const auto estado = entero(o.value(QStringLiteral("estado")), 3);
    const auto jugadores = entero(o.value(QStringLiteral("jugadores")), 10);
    const auto numero = entero(o.value(QStringLiteral("numero")), 10);
    // Up to 2^53 a double holds every whole number exactly, so a block number within this limit
    // survives the trip through JSON.
    const auto bloque = entero(o.value(QStringLiteral("bloque")), qint64(1) << 53);
    const QString ganador = o.value(QStringLiteral("ganador")).toString().toLower();
    // toArray gives an empty array for a missing or differently typed value, which the size test
    // below then refuses.
    const QJsonArray destinos = o.value(QStringLiteral("destinos")).toArray();
    if (!estado || !jugadores || !numero || !bloque || destinos.size() != 10)
        return std::nullopt;
    ResultadoRonda r;
    r.estado = EstadoRonda(*estado);
    r.jugadores = int(*jugadores);
    r.numero = int(*numero);
    r.bloque = quint64(*bloque);
    r.ganador = ganador;
    for (int i = 0; i < 10; ++i) {
        const auto d = entero(destinos[i], 5);
        if (!d)
            return std::nullopt;
        r.destinos[size_t(i)] = Destino(*d);
    }
    // Only decided rounds are kept; a drawn one names its winner and the winner's number, and no
    // other state names either (as the contract's own answer is read).
    const bool sorteada = r.estado == EstadoRonda::Sorteada;
    const bool direccion = ganador.size() == 42 && ganador.startsWith(QLatin1String("0x")) && chain::parseAddress(ganador).ok();
    // Number and address must each be present exactly when the round is drawn: a voided round with
    // number 1 fails the second test. The last test is needed for an undrawn round whose winner is
    // some text that is not an address, since there the third test sees false on both sides.
    if (!r.decidida() || sorteada != (r.numero > 0) || sorteada != direccion || (!sorteada && !ganador.isEmpty()))
        return std::nullopt;
    return r;
}

QJsonObject jsonDe(const ResultadoRonda &r)
{
    QJsonArray destinos;
    for (const Destino d : r.destinos)
        destinos.append(int(d));
    return {{QStringLiteral("estado"), int(r.estado)},   {QStringLiteral("jugadores"), r.jugadores},
            {QStringLiteral("ganador"), r.ganador},      {QStringLiteral("numero"), r.numero},
            {QStringLiteral("bloque"), double(r.bloque)}, {QStringLiteral("destinos"), destinos}};
}

// The row of an entry whose round is decided.
void decidir(DrawRow &row, const ResultadoRonda &r, const QString &me, const QMap<int, chain::u256> &precios)
{
    // Keeps "no price for this nest" apart from a price of zero; without a price the row's amount
    // stays unset and the texts leave it out.
    const std::optional<chain::u256> precio =
        precios.contains(row.nido) ? std::optional<chain::u256>(precios.value(row.nido)) : std::nullopt;
    const Destino mio = r.destinoDe(row.numero);
    // A voided round has no winner, so this returns before the winner fields are filled, and the
    // number's own destination is not consulted.
    if (r.estado == EstadoRonda::Anulada) {
        row.anulada = true;
        row.estado = DrawRow::Estado::PagoPendiente;
        row.monto = precio;
        return;
    }
    row.numeroGanador = r.numero;
    row.direccionGanador = r.ganador;
    // The address comparison is case-sensitive; buildDrawRows passes the wallet in lower case.
    if (r.numero == row.numero || r.ganador == me) {
        if (mio == Destino::PremioPerdido) {
            row.estado = DrawRow::Estado::PremioNoEntregado;
        } else {
            row.estado = DrawRow::Estado::Ganado;
            // Ten entries make the pot and 90 % of it is the prize. Multiplying before dividing
            // leaves any rounding to the last step: 10^16 wei becomes 10^17, then 9 * 10^18, then
            // 9 * 10^16, which is 0.09 BNB.
            if (precio)
                row.monto = *precio * 10 * 90 / 100;
        }
    } else if (mio == Destino::ReembolsoPagado) {
        // What comes back is this entry's own price, not a share of the pot.
        row.estado = DrawRow::Estado::Reembolsado;
        row.monto = precio;
    } else if (mio == Destino::ReembolsoAcreditado) {
        // The same state as a voided round, but anulada stays false, which is how estadoTexto
        // picks the other wording.
        row.estado = DrawRow::Estado::PagoPendiente;
        row.monto = precio;
    } else {
        row.estado = DrawRow::Estado::GanadoPorOtro;
    }
}

} // namespace

QString DrawRow::estadoTexto() const
{
    // Empty when the amount is unknown; the states that show an amount test monto again and use a
    // wording without it.
    const QString bnb = monto ? chain::formatearBnb(*monto) : QString();
    switch (estado) {
    case Estado::Enviada: return QStringLiteral("⏳ Entrada enviada, esperando confirmación");
    case Estado::EnCurso: return QStringLiteral("🥚 En curso");
    case Estado::Ganado:
        return monto ? QStringLiteral("🏆 ¡Ganaste %1 BNB!").arg(bnb) : QStringLiteral("🏆 ¡Ganaste!");
    case Estado::GanadoPorOtro: return QStringLiteral("Ganó el Nº %1").arg(numeroGanador);
    case Estado::Reembolsado:
        return monto ? QStringLiteral("💸 Reembolsado: %1 BNB").arg(bnb) : QStringLiteral("💸 Reembolsado");
    case Estado::PagoPendiente:
        if (anulada)
            return monto ? QStringLiteral("💰 Canasta anulada, entrada acreditada: %1 BNB para retirar").arg(bnb)
                         : QStringLiteral("💰 Canasta anulada, entrada acreditada para retirar");
        return monto ? QStringLiteral("💰 Pago pendiente de retirar: %1 BNB").arg(bnb)
                     : QStringLiteral("💰 Pago pendiente de retirar");
    case Estado::PremioNoEntregado: return QStringLiteral("⚠️ Ganaste, pero tu billetera rechazó el premio");
    }
    return {};
}

QVariantMap DrawRow::toVariant() const
{
    // Amounts travel as text because a 256-bit number fits no QML number type. Seconds become
    // milliseconds here, 1700000000 giving 1700000000000, and 0 stands for an undated row.
    return {{QStringLiteral("estado"), estadoName(estado)},
            {QStringLiteral("estadoTexto"), estadoTexto()},
            {QStringLiteral("nido"), nido},
            {QStringLiteral("canasta"), canasta},
            {QStringLiteral("numero"), numero},
            {QStringLiteral("bloqueEntrada"), qint64(bloqueEntrada)},
            {QStringLiteral("ronda"), ronda},
            {QStringLiteral("hashPago"), hashPago},
            {QStringLiteral("txEntrada"), txEntrada},
            {QStringLiteral("numeroGanador"), numeroGanador},
            {QStringLiteral("direccionGanador"), direccionGanador},
            {QStringLiteral("anulada"), anulada},
            {QStringLiteral("monto"), monto ? chain::toDecimal(*monto) : QString()},
            {QStringLiteral("montoBnb"), monto ? chain::formatearBnb(*monto) : QString()},
            {QStringLiteral("fecha"), fecha ? *fecha * 1000 : qint64(0)},
            {QStringLiteral("seguir"), estado == Estado::EnCurso}};
}

// The same text is the key in the saved JSON, so with another format the rounds already stored
// would no longer be found.
QString roundKey(int nido, int canasta, quint64 ronda)
{
    return QStringLiteral("%1:%2:%3").arg(nido).arg(canasta).arg(ronda);
}

QJsonObject HistoryStore::toJson() const
{
    QJsonObject rs, ts;
    for (auto it = rondas.cbegin(); it != rondas.cend(); ++it)
        rs.insert(it.key(), jsonDe(it.value()));
    // JSON object keys are strings, so the block number is written as decimal text and parsed
    // again in fromJson.
    for (auto it = tiempos.cbegin(); it != tiempos.cend(); ++it)
        ts.insert(QString::number(it.key()), double(it.value()));
    return {{QStringLiteral("rondas"), rs}, {QStringLiteral("tiempos"), ts}};
}

HistoryStore HistoryStore::fromJson(const QJsonObject &o)
{
    HistoryStore s;
    const QJsonObject rs = o.value(QStringLiteral("rondas")).toObject();
    // Each item is checked alone: a damaged round is skipped while its neighbours are kept.
    for (auto it = rs.constBegin(); it != rs.constEnd(); ++it)
        if (const auto r = resultadoDe(it.value().toObject()))
            s.rondas.insert(it.key(), *r);
    const QJsonObject ts = o.value(QStringLiteral("tiempos")).toObject();
    for (auto it = ts.constBegin(); it != ts.constEnd(); ++it) {
        bool ok = false;
        const quint64 block = it.key().toULongLong(&ok);
        const auto t = entero(it.value(), qint64(1) << 53);
        if (ok && t)
            s.tiempos.insert(block, *t);
    }
    return s;
}

QString historyStoreKey(quint64 chainId, const QString &contract, const QString &wallet)
{
    // Both addresses go into a single arg call, which replaces their places in one pass. Trimming
    // and lower case make every spelling of an address share one key.
    return QStringLiteral("historialSorteos/%1/%2/%3")
        .arg(chainId)
        .arg(contract.trimmed().toLower(), wallet.trimmed().toLower());
}

HistoryStore loadHistoryStore(const QString &preferencesFile, const QString &key)
{
    store::Preferences prefs(preferencesFile);
    const auto text = prefs.text(key);
    if (!text)
        return {};
    // Text that is not valid JSON parses to a null document whose object is empty, so the result
    // is an empty store and not an error.
    return HistoryStore::fromJson(QJsonDocument::fromJson(text->toUtf8()).object());
}

Result<void> saveHistoryStore(const QString &preferencesFile, const QString &key, const HistoryStore &s)
{
    store::Preferences prefs(preferencesFile);
    return prefs.setText(key, QString::fromUtf8(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact)));
}

// Expects entradas oldest first, since the order is simply reversed at the end.
QList<DrawRow> buildDrawRows(const QList<records::EntradaRegistro> &entradas,
                             const QMap<QString, records::ResultadoRonda> &resultados,
                             const QMap<quint64, qint64> &tiempos, const QList<JournalRecord> &journal,
                             const QString &wallet, const QString &contract, quint64 chainId,
                             const QMap<int, chain::u256> &precios)
{
    const QString me = wallet.trimmed().toLower();
    QList<DrawRow> rows;
    QSet<QString> hashes;
    for (const records::EntradaRegistro &e : entradas) {
        // The journal's hashes are lowered before they are looked up in this set, so a match
        // relies on the records' hashes being lower case.
        hashes.insert(e.hashPago);
        DrawRow row;
        row.nido = e.nido;
        row.canasta = e.canasta;
        row.numero = e.numero;
        row.bloqueEntrada = e.bloque;
        row.ronda = qint64(e.ronda);
        row.hashPago = e.hashPago;
        if (tiempos.contains(e.bloque))
            row.fecha = tiempos.value(e.bloque);
        // A round that is absent or undecided leaves the row at its default state, EnCurso.
        const auto r = resultados.constFind(roundKey(e.nido, e.canasta, e.ronda));
        if (r != resultados.cend() && r->decidida())
            decidir(row, *r, me, precios);
        rows << row;
    }
    // The journal's entry transactions, matched by the payment hash they spend.
    QMap<QString, QString> txDeHash;
    QList<DrawRow> sent;
    for (const JournalRecord &j : journal) {
        if (j.kind != JournalRecord::Kind::Entry || j.chainId != chainId || j.from.toLower() != me
            || j.contract.toLower() != contract.trimmed().toLower())
            continue;
        const QString hash = j.hash.trimmed().toLower();
        // The records already show this entry, so the journal adds only its transaction and no
        // second row. If two records share a hash, the later one in the journal wins.
        if (hashes.contains(hash)) {
            txDeHash.insert(hash, j.txHash.toLower());
            continue;
        }
        DrawRow row;
        row.estado = DrawRow::Estado::Enviada;
        row.nido = j.nido;
        row.canasta = j.canasta;
        row.hashPago = hash;
        row.txEntrada = j.txHash.toLower();
        // The journal keeps milliseconds and the row seconds: 3000 becomes 3.
        row.fecha = j.time / 1000;
        sent << row;
    }
    // Done after the journal loop, when the map is complete; an entry made elsewhere has no
    // journal record and gets an empty string.
    for (DrawRow &row : rows)
        row.txEntrada = txDeHash.value(row.hashPago);
    std::reverse(rows.begin(), rows.end());   // the records hold the entries in the order made
    std::sort(sent.begin(), sent.end(), [](const DrawRow &a, const DrawRow &b) { return a.fecha > b.fecha; });
    // Unconfirmed entries stand above the recorded ones whatever their dates.
    return sent + rows;
}

DrawHistory::DrawHistory(DrawChain &chain, Setup setup, QObject *parent)
    : QObject(parent), m_chain(chain), m_s(std::move(setup))
{
}

// The arguments are taken by value so that the coroutine owns them across its suspensions. A
// cancelled read returns without rows and without saving.
QCoro::Task<DrawHistory::Outcome> DrawHistory::read(QList<JournalRecord> journal, QMap<int, chain::u256> precios)
{
    Outcome out;
    const Lifetime::Token alive = m_s.alive;
    QPointer<DrawHistory> self(this);
    // This object may be destroyed while a request is pending. Both guards live in the coroutine's
    // frame, so they can be asked after each co_await and before any member is touched again.
    const auto gone = [&] { return !alive || !self; };
    Clock &clock = m_s.clock ? *m_s.clock : Clock::system();
    const QString wallet = m_s.walletAddress.trimmed().toLower();
    const QString key = historyStoreKey(m_s.chainId, m_s.contractAddress, wallet);
    HistoryStore stored = loadHistoryStore(m_s.preferencesFile, key);
    DrawChain *chain = &m_chain;

    // 1. The entries with their times and rounds (historialDe): pages from the end while the
    // oldest one read is younger than 30 days.
    QList<records::EntradaRegistro> entradas;
    // Starts from the stored rounds but is a separate copy, because it also takes rounds still
    // running, which must not be saved.
    QMap<QString, ResultadoRonda> resultados = stored.rondas;
    // pagina captures these two by reference, so they must be set before each call. Both at 0 make
    // the first call, which serves to learn the total.
    quint64 desde = 0, maximo = 0;
    auto pagina = [&]() -> QCoro::Task<Result<records::PaginaHistorial>> {
        ++out.requests;
        auto r = co_await callback<Result<records::PaginaHistorial>>(
            this, [chain, &wallet, &desde, &maximo](auto done) { chain->historialDe(wallet, desde, maximo, done); });
        co_return r;
    };
    // A known time costs no request. A failed read is not stored, so the block is asked for again
    // at a later opening.
    auto tiempo = [&](quint64 bloque) -> QCoro::Task<std::optional<qint64>> {
        if (stored.tiempos.contains(bloque))
            co_return stored.tiempos.value(bloque);
        ++out.requests;
        const auto t = co_await callback<Result<qint64>>(this, [chain, bloque](auto done) { chain->blockTime(bloque, done); });
        if (!t)
            co_return std::nullopt;
        stored.tiempos.insert(bloque, *t);
        co_return *t;
    };
    // In seconds, like the block times: 30 days are 2592000, so a clock at 1800000000 gives
    // 1797408000.
    const qint64 limite = clock.nowMs() / 1000 - kDiasMinimos * 24 * 3600;
    const auto total = co_await pagina();
    if (gone()) {
        out.cancelled = true;
        co_return out;
    }
    if (!total) {
        out.error = total.errorText();
    } else {
        quint64 fin = total->total;
        while (fin > 0) {
            // fin is the exclusive end of what is still unread. With 130 entries the first page
            // starts at 80 and takes 50, the next starts at 30 and takes 50.
            desde = records::ultimaPaginaDesde(fin);
            maximo = fin - desde;
            const auto p = co_await pagina();
            if (gone()) {
                out.cancelled = true;
                co_return out;
            }
            // Pages already read are kept: the loop ends, and the rows are still built from them
            // alongside the error.
            if (!p) {
                out.error = p.errorText();
                break;
            }
            ++out.pages;
            QList<records::EntradaRegistro> deLaPagina;
            for (const records::EntradaHistorial &h : p->items) {
                deLaPagina << h.entrada;
                const QString k = roundKey(h.entrada.nido, h.entrada.canasta, h.entrada.ronda);
                resultados.insert(k, h.resultado);
                if (h.resultado.decidida())
                    stored.rondas.insert(k, h.resultado);
                if (h.tiempo > 0)
                    stored.tiempos.insert(h.entrada.bloque, h.tiempo);
            }
            // Pages arrive newest first but hold their entries oldest first, so each older page
            // goes in front to keep the whole list oldest first.
            entradas = deLaPagina + entradas;
            fin = desde;
            // An empty page ends the reading too, as it has no first entry to date it by.
            if (fin == 0 || p->items.isEmpty())
                break;
            // The oldest entry of the page dates it; unknown time: read on (at least 30 days).
            const qint64 t = p->items.first().tiempo;
            if (t > 0 && t < limite)
                break;
        }
    }

    // 2. Rounds and block times the pages lacked (none from a contract that gives them all),
    // newest first.
    int lecturas = 0;
    // Remembers rounds asked for in this pass, failed ones included, so several entries of one
    // round cost a single request.
    QSet<QString> leidas;
    for (auto it = entradas.crbegin(); it != entradas.crend(); ++it) {
        const QString k = roundKey(it->nido, it->canasta, it->ronda);
        if (resultados.contains(k) || leidas.contains(k) || lecturas >= kLecturasMaximas)
            continue;
        leidas.insert(k);
        ++lecturas;
        ++out.requests;
        const int n = it->nido, c = it->canasta;
        const quint64 ronda = it->ronda;
        const auto r = co_await callback<Result<ResultadoRonda>>(
            this, [chain, n, c, ronda](auto done) { chain->resultadoRonda(n, c, ronda, done); });
        if (gone()) {
            out.cancelled = true;
            co_return out;
        }
        if (!r)
            continue;   // shown running; read again at the next opening
        // Shown now in any state, but stored only when decided; a running round must be read again
        // next time.
        resultados.insert(k, *r);
        if (r->decidida())
            stored.rondas.insert(k, *r);
    }
    int tiempos = 0;
    for (auto it = entradas.crbegin(); it != entradas.crend() && tiempos < kLecturasMaximas; ++it) {
        // The store already holds the times the pages brought, so only blocks still undated count
        // toward the limit.
        if (stored.tiempos.contains(it->bloque))
            continue;
        ++tiempos;
        (void)co_await tiempo(it->bloque);
        if (gone()) {
            out.cancelled = true;
            co_return out;
        }
    }
    (void)saveHistoryStore(m_s.preferencesFile, key, stored);
    // Uses the maps in memory, so a save that failed does not change the rows.
    out.rows = buildDrawRows(entradas, resultados, stored.tiempos, journal, wallet, m_s.contractAddress, m_s.chainId,
                             precios);
    co_return out;
}

} // namespace zumbelo::game
