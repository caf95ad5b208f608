/*
 * Reads the wallet's draws through a DrawBook, turns them into QVariant rows for QML, and then
 * asks which refunds are open. start() launches the coroutine read(), which publishes the rows
 * first and then awaits readExits() to mark stalled baskets and list refundable hashes. m_rows and
 * m_filas are parallel lists, so an index coming from QML addresses both. The refund and reply
 * methods hand over to the MoneyOut that salidas() creates during a read. After close(), start()
 * does nothing and suspended coroutines stop at their next token check.
 */
#include "screens/sorteos/sorteos_screen_state.h"

#include "app/shell/ui_clock.h"
#include "core/config.h"
#include "game/chain_session.h"
#include "game/explorer.h"
#include "rpc/client.h"
#include "game/hash_ledger.h"
#include "session/draw_book.h"
#include "session/money_out.h"
#include "session/session.h"
#include "store/keyring.h"

#include <QDateTime>
#include <QDesktopServices>

namespace zumbelo::sorteos {

SorteosScreenState::SorteosScreenState(QObject *parent) : SorteosScreenState(Options{}, parent) {}

// m_clock is initialised from m_opt rather than from the moved-from parameter, so m_opt must stay
// declared before m_clock.
SorteosScreenState::SorteosScreenState(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_clock(m_opt.clock ? m_opt.clock : &uiClock())
{
    // Parent-owned and reused by later reads; close() relies on it being non-null.
    m_book = new session::DrawBook(this);
}

SorteosScreenState::~SorteosScreenState() { close(); }

void SorteosScreenState::close()
{
    if (!m_life.isOpen())
        return;
    // Closed before the helpers, so a coroutine that resumes because of their closing already
    // finds its token dead.
    m_life.close();
    m_book->close();
    // Created on demand, as is m_client, so either can still be null here.
    if (m_salidas)
        m_salidas->close();
    if (m_client)
        m_client->close();
}

void SorteosScreenState::start()
{
    // m_cargando is the only guard against two overlapping reads. read() sets it before its first
    // suspension, and QCoro tasks start eagerly, so a second call right after this one already
    // sees it.
    if (!m_life.isOpen() || m_cargando)
        return;
    read();
}

QCoro::Task<> SorteosScreenState::read()
{
    // Lives in the coroutine frame, so it can be tested after an await before touching any member.
    const Lifetime::Token alive = m_life.token();
    if (m_walletAddress.isEmpty() || m_contractAddress.isEmpty() || m_rpcUrl.isEmpty()) {
        m_error = QStringLiteral("Primero necesitas una billetera y un endpoint.");
        // Counts as read, so that aviso() shows the error instead of the loading text.
        m_leido = true;
        emit filasChanged();
        co_return;
    }
    // Made by the first read that has its values and then kept, so rpcUrl must be set before
    // start().
    if (!m_client)
        m_client = game::makeChainClient(m_rpcUrl, m_clock, m_opt.rpcTimeout, this);
    m_cargando = true;
    emit filasChanged();

    session::DrawBook::Setup s;
    s.client = m_client;
    s.abiJson = m_contractAbi.toUtf8();
    s.contractAddress = m_contractAddress.toLower();
    s.walletAddress = m_walletAddress.toLower();
    s.chainId = quint64(m_chainId);
    s.preferencesFile = m_opt.preferencesFile;
    s.journalKeyring = store::Keyring(m_opt.keyringService.isEmpty() ? AppConfig::current().keyringService : m_opt.keyringService);
    // Keys are nest numbers as text. A key that isn't a number gives 0 from toInt() and is
    // dropped, as is a price that doesn't parse: "2" -> "1500" is inserted as 2 -> 1500, while "x"
    // -> "1500" is skipped.
    for (auto it = m_precios.cbegin(); it != m_precios.cend(); ++it) {
        if (const auto wei = chain::parseDecimal(it.value().toString()); wei && it.key().toInt() > 0)
            s.precios.insert(it.key().toInt(), *wei);
    }
    s.clock = m_clock;
    const session::DrawBook::Outcome out = co_await m_book->open(std::move(s));
    if (!alive || out.cancelled)
        co_return;
    m_leido = true;
    // A failed refresh returns before readExits(), so the refund flags and hashes also stay as
    // they were.
    if (!out.historyError.isEmpty() && !m_rows.isEmpty()) {
        m_cargando = false;
        m_error = out.historyError;
        // What was read before stays shown.
        emit filasChanged();
        if (!m_rows.isEmpty())
            emit message(QStringLiteral("No se pudo actualizar: %1").arg(out.historyError), 5000);
        co_return;
    }
    m_error = out.historyError;   // shown only when there are no rows at all
    m_rows = out.rows;
    // Rebuilt in the order of m_rows, one entry per row, which keeps the indexes of both lists
    // equal.
    m_filas.clear();
    for (const game::DrawRow &r : m_rows) {
        QVariantMap v = r.toVariant();
        QString titulo = QStringLiteral("Nido %1 · Canasta %2").arg(r.nido).arg(r.canasta);
        // Nest 2, basket 5, number 3 gives "Nido 2 · Canasta 5 · Nº 3"; with number 0 the last
        // part is left out.
        if (r.numero > 0)
            titulo += QStringLiteral(" · Nº %1").arg(r.numero);
        v.insert(QStringLiteral("titulo"), titulo);
        v.insert(QStringLiteral("fechaTexto"),
                 r.fecha && *r.fecha > 0
                     ? QDateTime::fromSecsSinceEpoch(*r.fecha).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                     : QString());
        v.insert(QStringLiteral("explorador"), explorerUrl(r).toString());
        // Off until readExits() finds the basket's window open.
        v.insert(QStringLiteral("reembolsar"), false);
        m_filas.append(v);
    }
    // Shows the rows before the slower exit queries. m_cargando stays true until those end, so
    // start() is still ignored.
    emit filasChanged();
    co_await readExits();
    if (!alive)
        co_return;
    m_cargando = false;
    emit filasChanged();
}

session::MoneyOut *SorteosScreenState::salidas()
{
    // A null result isn't remembered, so the next read tries again.
    if (m_salidas || !m_life.isOpen())
        return m_salidas;
    session::Session &session = m_opt.session ? *m_opt.session : session::Session::shared([] { return &uiClock(); });
    // Only the process's own wallet signs, and only for its own draws.
    if (m_walletAddress.isEmpty()
        || session.wallet().publicAddress().compare(m_walletAddress, Qt::CaseInsensitive) != 0)
        return nullptr;
    m_salidas = new session::MoneyOut(session.wallet(), session.endpoints(), m_contractAddress, m_clock, this);
    m_ledger = session.wallet().ledger();
    connect(m_salidas, &session::MoneyOut::ocupadoChanged, this, &SorteosScreenState::salidaOcupadaChanged);
    connect(m_salidas, &session::MoneyOut::confirmar, this, &SorteosScreenState::confirmarSalida);
    connect(m_salidas, &session::MoneyOut::salidaPendiente, this, &SorteosScreenState::salidaPendiente);
    connect(m_salidas, &session::MoneyOut::confirmarReemplazo, this, &SorteosScreenState::confirmarReemplazoSalida);
    connect(m_salidas, &session::MoneyOut::message, this, &SorteosScreenState::message);
    // Whatever the outcome, what is open is read again (a refused or failed exit may have closed).
    connect(m_salidas, &session::MoneyOut::salidaTerminada, this, [this](int, bool) { start(); });
    return m_salidas;
}

bool SorteosScreenState::salidaOcupada() const { return m_salidas && m_salidas->ocupado(); }

QCoro::Task<> SorteosScreenState::readExits()
{
    const Lifetime::Token alive = m_life.token();
    session::MoneyOut *out = salidas();
    // Gathered locally and published in one assignment at the end, so QML never sees half a list.
    // Without a MoneyOut it stays empty and clears the previous one.
    QVariantList hashes;
    if (out) {
        for (int i = 0; i < m_rows.size() && i < m_filas.size(); ++i) {
            if (m_rows[i].estado != game::DrawRow::Estado::EnCurso)
                continue;
            // Copied before the await, because m_rows[i] may be a different row afterwards.
            const int nido = m_rows[i].nido, canasta = m_rows[i].canasta;
            const auto w = co_await out->basketWindow(nido, canasta);
            if (!alive)
                co_return;
            // The rows may have been read again meanwhile: the flag goes to the same basket.
            if (i < m_rows.size() && m_rows[i].nido == nido && m_rows[i].canasta == canasta && i < m_filas.size()) {
                QVariantMap v = m_filas[i].toMap();
                // A window that couldn't be obtained counts as not open.
                v.insert(QStringLiteral("reembolsar"), w && w->state == game::ExitWindow::State::Open);
                m_filas[i] = v;
            }
        }
        // A local copy, so the loop doesn't iterate over the shared ledger across its awaits.
        const game::PaymentLedger ledger = m_ledger ? m_ledger->entries() : game::PaymentLedger{};
        for (const auto &[nido, list] : ledger) {
            for (const QString &hash : list) {
                const auto w = co_await out->hashWindow(hash);
                if (!alive)
                    co_return;
                if (!w || w->state != game::ExitWindow::State::Open)
                    continue;
                // A hash starting 0x12345678 and ending abcdef in nest 3 is shown as "Nido 3 ·
                // 0x12345678…abcdef".
                const QString h = hash.toLower();
                hashes.append(QVariantMap{
                    {QStringLiteral("hash"), h},
                    {QStringLiteral("nido"), nido},
                    {QStringLiteral("texto"), QStringLiteral("Nido %1 · %2…%3").arg(nido).arg(h.left(10), h.right(6))},
                });
            }
        }
    }
    // No signal here; read() emits filasChanged once this returns.
    m_hashes = hashes;
}

void SorteosScreenState::reembolsarCanasta(int index)
{
    // The flag is checked again here, so a call for a row without an open refund does nothing.
    if (!m_life.isOpen() || !m_salidas || index < 0 || index >= m_rows.size() || index >= m_filas.size()
        || !m_filas[index].toMap().value(QStringLiteral("reembolsar")).toBool())
        return;
    m_salidas->reembolsarCanasta(m_rows[index].nido, m_rows[index].canasta);
}

void SorteosScreenState::reembolsarHash(int index)
{
    // This index counts within m_hashes and is unrelated to the row indexes.
    if (!m_life.isOpen() || !m_salidas || index < 0 || index >= m_hashes.size())
        return;
    const QVariantMap h = m_hashes[index].toMap();
    m_salidas->reembolsarHash(h.value(QStringLiteral("hash")).toString(), h.value(QStringLiteral("nido")).toInt());
}

void SorteosScreenState::responderSalida(bool aceptar)
{
    if (m_salidas)
        m_salidas->responderConfirmacion(aceptar);
}

void SorteosScreenState::reemplazarSalida(bool cancelar)
{
    if (m_salidas)
        m_salidas->reemplazarSalida(cancelar);
}

void SorteosScreenState::responderReemplazoSalida(bool aceptar)
{
    if (m_salidas)
        m_salidas->responderReemplazo(aceptar);
}

QString SorteosScreenState::aviso() const
{
    if (!m_filas.isEmpty())
        return {};
    // Comes before the error test: when a first read fails with no rows, the loading text stays
    // until readExits() ends and m_cargando drops, and only then does the error appear.
    if (m_cargando || !m_leido)
        return QStringLiteral("⏳ Buscando tus sorteos…");
    if (!m_error.isEmpty())
        return QStringLiteral("⚠️ No se pudieron leer tus sorteos: %1").arg(m_error);
    return QStringLiteral("Todavía no participaste en ningún sorteo con esta billetera.");
}

QUrl SorteosScreenState::explorerUrl(const game::DrawRow &row) const
{
    if (m_opt.sandbox.value_or(AppConfig::current().sandbox))
        return {};
    if (!row.txEntrada.isEmpty())
        return game::explorerTxUrl(quint64(m_chainId), row.txEntrada);
    // Block 0 means no known entry block, so the row gets no link.
    return row.bloqueEntrada > 0 ? game::explorerBlockUrl(quint64(m_chainId), row.bloqueEntrada) : QUrl();
}

QVariantMap SorteosScreenState::valoresIncubadora(int index) const
{
    if (index < 0 || index >= m_rows.size() || m_rows[index].estado != game::DrawRow::Estado::EnCurso)
        return {};
    const game::DrawRow &r = m_rows[index];
    // Block and round go as double, the number type of QML's JavaScript, exact up to 2^53
    // (9007199254740992).
    return {
        {QStringLiteral("rpcUrl"), m_rpcUrl},
        {QStringLiteral("contractAddress"), m_contractAddress},
        {QStringLiteral("contractAbi"), m_contractAbi},
        {QStringLiteral("nido"), r.nido},
        {QStringLiteral("canasta"), r.canasta},
        {QStringLiteral("numeroJugador"), r.numero},
        {QStringLiteral("bloqueEntrada"), double(r.bloqueEntrada)},
        {QStringLiteral("ronda"), double(r.ronda)},
        {QStringLiteral("walletAddress"), m_walletAddress},
    };
}

void SorteosScreenState::seguir(int index)
{
    if (!m_life.isOpen())
        return;
    const QVariantMap v = valoresIncubadora(index);
    // An empty map means a bad index or a draw that isn't running, and nothing is opened.
    if (!v.isEmpty())
        emit abrirIncubadora(v);
}

void SorteosScreenState::verEnExplorador(int index)
{
    if (!m_life.isOpen() || index < 0 || index >= m_rows.size())
        return;
    if (const QUrl url = explorerUrl(m_rows[index]); url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace zumbelo::sorteos
