/*
 * Lists what older contracts still hold for the wallet and sends a chosen row to the MoneyOut of
 * its contract. The constructor makes one MoneyOut per distinct address; m_contracts and m_outs
 * share their indexes, and Salida::contrato relies on that. refresh() reads the contracts one
 * after another through readContract() and replaces m_rows in one step, and salidas() and salir()
 * use the same row positions. m_asking and m_pending remember which MoneyOut spoke, so that the
 * screen's answer reaches it.
 */
#include "session/earlier_contracts.h"

#include "chain/amount.h"
#include "game/await.h"
#include "game/draw_chain.h"
#include "game/exits.h"
#include "game/nido_logic.h"
#include "game/records_read.h"
#include "session/endpoint_model.h"
#include "session/money_out.h"
#include "session/wallet_model.h"

#include <QDateTime>
#include <QSet>
#include <QVariantMap>

namespace zumbelo::session {

namespace {

// Keeps the first 10 and last 6 characters: a hash of "0x" and 64 digits shows 8 digits, an
// ellipsis and 6 digits.
QString hashText(int nido, const QString &hash)
{
    return QStringLiteral("Nido %1 · %2…%3").arg(nido).arg(hash.left(10), hash.right(6));
}

} // namespace

EarlierContracts::EarlierContracts(WalletModel &wallet, EndpointModel &endpoints, QStringList contracts, Clock *clock,
                                   QObject *parent)
    : QObject(parent), m_wallet(wallet), m_endpoints(endpoints), m_clock(clock ? clock : &Clock::system())
{
    for (const QString &c : contracts) {
        // Lower case makes two spellings of one address equal, so a contract configured twice gets
        // a single MoneyOut and its money is listed once.
        const QString address = c.trimmed().toLower();
        if (address.isEmpty() || m_contracts.contains(address))
            continue;
        m_contracts.append(address);
        auto *out = new MoneyOut(wallet, endpoints, address, m_clock, this);
        m_outs.append(out);
        connect(out, &MoneyOut::ocupadoChanged, this, &EarlierContracts::ocupadoChanged);
        connect(out, &MoneyOut::message, this, &EarlierContracts::message);
        // The answer comes back without saying which contract it is for, so the asker is stored
        // first; a slot that answers during the emit already finds it.
        connect(out, &MoneyOut::confirmar, this, [this, out](const QString &t, const QString &x, const QString &a) {
            m_asking = out;
            emit confirmar(t, x, a);
        });
        connect(out, &MoneyOut::salidaPendiente, this, [this, out](const QString &t, const QString &x) {
            m_pending = out;
            emit salidaPendiente(t, x);
        });
        connect(out, &MoneyOut::confirmarReemplazo, this, [this, out](const QString &t, const QString &x, const QString &a) {
            m_asking = out;
            emit confirmarReemplazo(t, x, a);
        });
        // An ended exit may have changed what the contract holds; if a read is running, this
        // queues another pass.
        connect(out, &MoneyOut::salidaTerminada, this, [this] {
            emit salidaTerminada();
            actualizar();
        });
    }
}

EarlierContracts::~EarlierContracts() { close(); }

// Closing the lifetime first means that whatever resumes while the MoneyOuts close finds a dead
// token. Afterwards refresh() and salir() return at once.
void EarlierContracts::close()
{
    m_life.close();
    for (MoneyOut *out : std::as_const(m_outs))
        out->close();
}

bool EarlierContracts::ocupado() const
{
    if (m_reading)
        return true;
    for (const MoneyOut *out : m_outs) {
        if (out->ocupado())
            return true;
    }
    return false;
}

void EarlierContracts::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    emit ocupadoChanged();
}

QVariantList EarlierContracts::salidas() const
{
    QVariantList out;
    for (const Salida &s : m_rows) {
        const QString contrato = nido::shortText(m_contracts.value(s.contrato));
        QString texto, boton;
        switch (s.tipo) {
        case Tipo::Retirar:
            texto = QStringLiteral("💰 %1: %2 BNB pendientes").arg(contrato, s.monto);
            boton = QStringLiteral("Retirar");
            break;
        case Tipo::Hash:
            texto = QStringLiteral("🔑 %1: pago sin usar, %2").arg(contrato, hashText(s.nido, s.hash));
            if (!s.abierta) {
                texto += QStringLiteral(" (reembolsable desde el %1)")
                             .arg(QDateTime::fromSecsSinceEpoch(qint64(s.abreEn)).toString(QStringLiteral("dd/MM/yyyy HH:mm")));
            }
            boton = QStringLiteral("💸 Reembolsar");
            break;
        case Tipo::Canasta:
            texto = QStringLiteral("🧺 %1: Nido %2 · Canasta %3, ronda sin terminar").arg(contrato).arg(s.nido).arg(s.canasta);
            boton = QStringLiteral("💸 Reembolsar canasta");
            break;
        }
        out.append(QVariantMap{
            {QStringLiteral("tipo"), s.tipo == Tipo::Retirar ? QStringLiteral("retirar")
                                     : s.tipo == Tipo::Hash  ? QStringLiteral("hash")
                                                             : QStringLiteral("canasta")},
            {QStringLiteral("texto"), texto},
            {QStringLiteral("boton"), boton},
            {QStringLiteral("abierta"), s.abierta},
        });
    }
    return out;
}

void EarlierContracts::actualizar()
{
    auto task = refresh();
    Q_UNUSED(task)
}

// Requests made during a read are merged: three calls while a pass runs set m_again, and a single
// further pass follows. The rows of the overtaken pass are dropped, so salidasChanged() is emitted
// for the last pass alone.
QCoro::Task<> EarlierContracts::refresh()
{
    if (m_outs.isEmpty() || !m_life.isOpen())
        co_return;
    if (m_reading) {
        m_again = true;
        co_return;
    }
    const auto alive = m_life.token();
    setReading(true);
    do {
        m_again = false;
        QList<Salida> rows;
        for (int i = 0; i < m_outs.size(); ++i) {
            const auto found = co_await readContract(i);
            if (!alive)
                co_return;
            rows += found;
        }
        if (!m_again) {
            m_rows = rows;
            emit salidasChanged();
        }
    } while (m_again);
    setReading(false);
}

// Gives the rows in the order credit, hashes, baskets. A failed read of payments or entries ends
// its own section, and the rows found so far are kept.
QCoro::Task<QList<EarlierContracts::Salida>> EarlierContracts::readContract(int i)
{
    const auto alive = m_life.token();
    QList<Salida> rows;
    MoneyOut *out = m_outs[i];
    const QString contract = m_contracts[i];
    const QString wallet = m_wallet.publicAddress().toLower();
    QPointer<rpc::RpcClient> client = m_endpoints.client();
    if (wallet.isEmpty() || !client)
        co_return rows;

    // The credit.
    co_await out->refresh();
    if (!alive)
        co_return rows;
    if (out->hayPendiente()) {
        Salida s;
        s.contrato = i;
        s.tipo = Tipo::Retirar;
        s.monto = out->pendienteBnb();
        rows.append(s);
    }

    // Unused hashes, from the contract's record of the wallet's payments.
    QList<game::records::PagoRegistrado> unused;
    quint64 desde = 0;
    // Bounded by pages as well as by hashes. With 120 payments and full pages of 50, desde goes
    // 50, 100, 120 and the loop ends after the third read.
    for (int page = 0; page < kMaxPaginasPagos && unused.size() < kMaxHashes; ++page) {
        const auto pagos = co_await game::records::leerPagosDe(client, contract, wallet, desde,
                                                               game::records::kMaximoPagina, this);
        if (!alive)
            co_return rows;
        if (!pagos)
            break;
        for (const auto &p : pagos->items) {
            if (p.estado == 0 && unused.size() < kMaxHashes)
                unused.append(p);
        }
        desde += quint64(pagos->items.size());
        // An empty page must end the loop: desde would stay where it is and the same page would be
        // asked again.
        if (pagos->items.isEmpty() || desde >= pagos->total)
            break;
    }
    for (const auto &p : unused) {
        const auto w = co_await out->hashWindow(p.hashPago);
        if (!alive)
            co_return rows;
        if (!w || w->state == game::ExitWindow::State::None)
            continue;
        Salida s;
        s.contrato = i;
        s.tipo = Tipo::Hash;
        s.hash = p.hashPago;
        s.nido = p.nido;
        // A hash that is not open yet still gets a row, with its opening time; salir() refuses it
        // until a later read finds it open.
        s.abierta = w->state == game::ExitWindow::State::Open;
        s.abreEn = w->opensAt;
        rows.append(s);
    }

    // Baskets of rounds that never ended, among the wallet's newest entries.
    game::RpcDrawChain chain(client.data(), contract);
    // Asks for zero entries just to learn the total, from which the start of the last page is
    // worked out.
    const auto primera = co_await game::callback<Result<game::records::PaginaHistorial>>(
        this, [&](auto done) { chain.historialDe(wallet, 0, 0, done); });
    if (!alive)
        co_return rows;
    if (primera && primera->total > 0) {
        const quint64 from = game::records::ultimaPaginaDesde(primera->total);
        const auto page = co_await game::callback<Result<game::records::PaginaHistorial>>(
            this, [&](auto done) { chain.historialDe(wallet, from, game::records::kMaximoPagina, done); });
        if (!alive)
            co_return rows;
        QSet<QPair<int, int>> seen;
        for (const auto &e : page ? page->items : QList<game::records::EntradaHistorial>{}) {
            const QPair<int, int> basket(e.entrada.nido, e.entrada.canasta);
            // The wallet can have several entries in one basket: three undecided ones in nest 2,
            // basket 5 cost one basketWindow() call and give at most one row.
            if (e.resultado.decidida() || seen.contains(basket))
                continue;
            seen.insert(basket);
            const auto w = co_await out->basketWindow(basket.first, basket.second);
            if (!alive)
                co_return rows;
            if (!w || w->state != game::ExitWindow::State::Open)
                continue;
            Salida s;
            s.contrato = i;
            s.tipo = Tipo::Canasta;
            s.nido = basket.first;
            s.canasta = basket.second;
            rows.append(s);
        }
    }
    chain.close();
    co_return rows;
}

// Refusing while busy also protects the index: a read in progress may be about to replace m_rows.
void EarlierContracts::salir(int index)
{
    if (!m_life.isOpen() || index < 0 || index >= m_rows.size() || ocupado())
        return;
    const Salida &s = m_rows[index];
    MoneyOut *out = m_outs.value(s.contrato);
    if (!out || !s.abierta)
        return;
    switch (s.tipo) {
    case Tipo::Retirar: out->retirar(); break;
    case Tipo::Hash: out->reembolsarHash(s.hash, s.nido); break;
    case Tipo::Canasta: out->reembolsarCanasta(s.nido, s.canasta); break;
    }
}

void EarlierContracts::responderConfirmacion(bool aceptar)
{
    if (MoneyOut *out = m_asking.data()) {
        // Cleared before the call, since the answer may raise a new prompt that sets m_asking
        // again. A second answer to the same prompt then finds null and does nothing.
        m_asking = nullptr;
        out->responderConfirmacion(aceptar);
    }
}

// m_pending is kept after the call, so the same exit can be replaced or cancelled again; it is
// null until an exit has been reported as pending.
void EarlierContracts::reemplazarSalida(bool cancelar)
{
    if (m_pending)
        m_pending->reemplazarSalida(cancelar);
}

void EarlierContracts::responderReemplazo(bool aceptar)
{
    if (MoneyOut *out = m_asking.data()) {
        m_asking = nullptr;
        out->responderReemplazo(aceptar);
    }
}

} // namespace zumbelo::session
