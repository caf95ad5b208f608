/*
 * Holds the list of RPC endpoints, the selected one and its client, and offers another endpoint
 * when the selected one keeps failing. A screen calls attach(), which starts from the built-in
 * list, then loadList() and initialize(); the pick waits for the list, so these two may run in
 * either order. select() swaps the client at once and stores the choice afterwards. Failure counts
 * from the shared EndpointHealth start probes of the built-in endpoints, whose answers lead to
 * announceHint().
 */
#include "session/endpoint_model.h"

#include "core/config.h"
#include "game/chain_session.h"
#include "game/endpoint_health.h"
#include "store/preferences.h"

#include <QtDebug>
#include <limits>

namespace zumbelo::session {

using store::Keyring;

namespace {

const QString kSelectedRpcUrl = QStringLiteral("selectedRpcUrl");
const QString kSelectedRpcChainId = QStringLiteral("selectedRpcChainId");
const QString kRpcList = QStringLiteral("rpcList");
const QString kMsgDatosIncorrectos = QStringLiteral(
    "❌ Datos incorrectos, no te funcionarán. Asegúrate de incluir \"https://\" y un ChainId válidos.");
const QString kMsgErrorNodo = QStringLiteral("❌ Error al conectar con el nodo RPC.");
constexpr int kKeyringMessageMs = 8000;
constexpr int kHintMessageMs = 10000;

} // namespace

EndpointModel::EndpointModel(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_keyring(m_opt.keyringService), m_life(std::make_unique<Lifetime>())
{
    m_life->close();   // no use before the first attach()
    reset();
}

EndpointModel::~EndpointModel() { detach(m_use); }

Clock &EndpointModel::clock() const
{
    Clock *c = m_opt.clock ? m_opt.clock() : nullptr;
    return c ? *c : Clock::system();
}

// Built-in endpoints fill the list and the first one is preselected, the fallback initialize()
// uses when nothing is stored. Waiters of an earlier use are dropped without being run.
void EndpointModel::reset()
{
    m_list.clear();
    for (const QString &url : AppConfig::current().defaultRpcUrls)
        m_list.append({url, QString::number(AppConfig::current().chainId)});
    m_selectedUrl = m_list.isEmpty() ? QString() : m_list.first().url;
    m_selected.reset();
    m_selectedChainId = AppConfig::current().chainId;
    m_listLoaded = false;
    m_listWaiters.clear();
}

quint64 EndpointModel::attach()
{
    watchHealth();
    // The old use ends before the new Lifetime exists, so its pending callbacks hold dead tokens
    // and leave the state filled by reset() alone.
    detach(m_use);
    m_life = std::make_unique<Lifetime>();
    m_keyring = store::Keyring(m_opt.keyringService);   // as configured now
    reset();
    emit listChanged();
    emit selectionChanged();
    return ++m_use;
}

// The number matters when screens overlap: if one attached as 1 and the next as 2, a late
// detach(1) does nothing and the second screen keeps its client.
void EndpointModel::detach(quint64 use)
{
    if (use != m_use || !m_life->isOpen())
        return;
    m_life->close();
    m_listWaiters.clear();
    replaceClient(nullptr);
}

// ---------------------------------------------------------------------------------------
// Health

void EndpointModel::watchHealth()
{
    // On the first use, not at construction: the shared health takes the profile in force
    // (the sandbox's built-in endpoint), which is set before any screen opens.
    if (m_healthWatched)
        return;
    m_healthWatched = true;
    auto &health = game::EndpointHealth::shared();
    connect(&health, &game::EndpointHealth::fallosChanged, this, [this] {
        const int n = game::EndpointHealth::shared().fallosSeguidos();
        // True at 3, 6 and 9 failures in a row, so a long outage is probed again; n > 0 keeps out
        // the reset to zero, which also divides evenly.
        if (n > 0 && n % game::EndpointHealth::kFallosSeguidos == 0)
            probeBuiltIns();
    });
    connect(&health, &game::EndpointHealth::sugerenciaChanged, this, &EndpointModel::announceHint);
}

void EndpointModel::probeBuiltIns()
{
    if (m_probes > 0)
        return;   // the last round is still out
    auto &health = game::EndpointHealth::shared();
    for (const QString &url : AppConfig::current().defaultRpcUrls) {
        if (nido::normalizarRpcUrl(url) == health.selected() || !nido::isUsableRpcUrl(url))
            continue;
        rpc::RpcClient *probe = makeClient(url, this);
        ++m_probes;
        // No lifetime token here: the answer goes to the shared health whether or not a screen is
        // attached, and say() stays silent when none is.
        probe->chainId([this, url, probe](Result<quint64> answer) {
            // Counted down first, so a hint change raised by recordChainId() for the last answer
            // is no longer held back by m_probes.
            --m_probes;
            game::EndpointHealth::shared().recordChainId(url, answer, clock().nowMs());
            probe->deleteLater();
            // Needed even when the health reports no change, since hints were hidden during the
            // round; m_announcedHint prevents a repeated message.
            if (m_probes == 0)
                announceHint();
        });
    }
    if (m_probes > 0)
        emit sugerenciaChanged();   // held back until the answers are in
}

void EndpointModel::announceHint()
{
    const QString hint = sugerenciaRpc();
    if (m_probes > 0) {
        // Said once the probes have answered.
    } else if (hint.isEmpty()) {
        // Forgotten once the hint ends, so the same endpoint can be announced again after a
        // recovery and a new streak.
        m_announcedHint.clear();
    } else if (hint != m_announcedHint) {
        m_announcedHint = hint;
        say(mensajeSugerenciaRpc(), kHintMessageMs);
    }
    emit sugerenciaChanged();
}

// While the probes are out, an older answer is not offered: the probe may contradict it.
QString EndpointModel::sugerenciaRpc() const
{
    return m_probes > 0 ? QString() : game::EndpointHealth::shared().sugerencia();
}

QString EndpointModel::mensajeSugerenciaRpc() const
{
    return m_probes > 0 ? QString() : game::EndpointHealth::shared().mensaje();
}

void EndpointModel::say(const QString &text, int ms)
{
    if (m_life->isOpen())
        emit message(text, ms);
}

rpc::RpcClient *EndpointModel::makeClient(const QString &url, QObject *parent) const
{
    // The sandbox's own certificate authority alone, for the sandbox endpoint alone.
    return game::makeChainClient(url, &clock(), m_opt.rpcTimeout, parent);
}

// m_client already points to the new client when the old one closes, so code run from close() sees
// the new one.
void EndpointModel::replaceClient(rpc::RpcClient *client)
{
    QPointer<rpc::RpcClient> old = m_client;
    m_client = client;
    if (old) {
        old->close();
        old->deleteLater();
    }
}

void EndpointModel::loadList()
{
    store::Preferences prefs(m_opt.preferencesFile);
    // With nothing stored, the built-in list from reset() stays. Entries that do not parse are
    // skipped, and the list without duplicates is written back.
    if (const auto stored = prefs.stringList(kRpcList)) {
        QList<RpcEndpoint> entries;
        for (const QString &text : *stored) {
            if (auto e = nido::endpointFromJson(text))
                entries.append(*e);
        }
        if (m_life->isOpen()) {
            m_list = nido::eliminarRpcDuplicados(entries);
            emit listChanged();
            saveList();
        }
    }
    m_listLoaded = true;
    // The flag is set and the waiters are moved out first, so a waiter that calls whenListLoaded()
    // runs its function at once instead of growing the list being walked.
    for (auto &fn : std::exchange(m_listWaiters, {}))
        fn();
}

void EndpointModel::saveList()
{
    QStringList texts;
    for (const RpcEndpoint &e : std::as_const(m_list))
        texts.append(nido::endpointToJson(e));
    store::Preferences prefs(m_opt.preferencesFile);
    if (auto r = prefs.setStringList(kRpcList, texts); !r)
        qWarning().noquote() << r.errorText();
}

void EndpointModel::whenListLoaded(std::function<void()> fn)
{
    if (m_listLoaded)
        fn();
    else
        m_listWaiters.push_back(std::move(fn));
}

// Three steps in a row, each ended by a dead token: stored URL, stored chain id, then the list. A
// failed keyring read falls back to the current URL or the app's chain.
void EndpointModel::initialize()
{
    const auto alive = m_life->token();
    m_keyring.read(kSelectedRpcUrl, [this, alive](const Keyring::Reply &urlReply) {
        if (!alive)
            return;
        m_keyring.read(kSelectedRpcChainId, [this, alive, urlReply](const Keyring::Reply &idReply) {
            if (!alive)
                return;
            const QString url = urlReply.ok() ? urlReply.value : m_selectedUrl;
            const QString chainId = idReply.ok() ? idReply.value : QString::number(AppConfig::current().chainId);
            whenListLoaded([this, alive, url, chainId] {
                if (!alive)
                    return;
                auto find = [this](auto match) -> std::optional<RpcEndpoint> {
                    for (const RpcEndpoint &e : std::as_const(m_list)) {
                        if (match(e))
                            return e;
                    }
                    return std::nullopt;
                };
                // Tried in order: the exact stored pair, the entry with m_selectedUrl, the first
                // entry. If URL A is stored with "56" but the list has A with "97", the pair fails
                // and the second rule decides.
                auto pick = find([&](const RpcEndpoint &e) { return e.url == url && e.chainId == chainId; });
                if (!pick)
                    pick = find([&](const RpcEndpoint &e) { return e.url == m_selectedUrl; });
                if (!pick && !m_list.isEmpty())
                    pick = m_list.first();
                m_selected = pick;
                if (!pick) {
                    emit selectionChanged();
                    return;
                }
                m_selectedUrl = pick->url;
                game::EndpointHealth::shared().setSelected(pick->url);
                replaceClient(makeClient(pick->url, this));
                emit selectionChanged();
                emit clientReady();
            });
        });
    });
}

void EndpointModel::select(const QString &url, const QString &chainId)
{
    if (!nido::isUsableRpcUrl(url)) {
        // "RPC debe usar HTTPS y tener un host válido": the player gets the message bar.
        say(kMsgDatosIncorrectos, 5000);
        return;
    }
    if (!m_life->isOpen())
        return;
    const auto parsedId = nido::parseChainId(chainId.trimmed());
    m_selectedUrl = url;
    // "56" gives 56; text that does not parse, "0" and values above 2147483647 give the app's
    // chain, while m_selected keeps the text as given.
    m_selectedChainId = parsedId && *parsedId > 0 && *parsedId <= std::numeric_limits<int>::max()
                            ? static_cast<int>(*parsedId)
                            : AppConfig::current().chainId;
    m_selected = RpcEndpoint{url, chainId};
    game::EndpointHealth::shared().setSelected(url);
    replaceClient(makeClient(url, this));
    emit selectionChanged();

    const auto alive = m_life->token();
    auto failed = [this, alive](const Keyring::Reply &r) {
        if (!alive)
            return;
        say(r.status == Keyring::Status::NoService ? r.message() : kMsgErrorNodo,
            r.status == Keyring::Status::NoService ? kKeyringMessageMs : 5000);
    };
    // initialize() looks up URL and chain id as a pair, so the second write goes on even when the
    // screen has gone. The keyring is captured by copy because attach() replaces m_keyring.
    m_keyring.write(kSelectedRpcUrl, url, [this, alive, url, chainId, failed, keyring = m_keyring](const Keyring::Reply &r1) {
        if (!r1.ok())
            return failed(r1);
        keyring.write(kSelectedRpcChainId, chainId, [this, alive, url, failed](const Keyring::Reply &r2) {
            if (!r2.ok())
                return failed(r2);
            if (alive)
                say(QStringLiteral("✅ RPC actualizado a: %1").arg(url), 2000);
        });
    });
}

void EndpointModel::choose(const QString &url)
{
    for (const RpcEndpoint &e : std::as_const(m_list)) {
        if (e.url == url) {
            // Copied, since select() emits signals and a slot that changes m_list would leave the
            // reference dangling.
            const RpcEndpoint chosen = e;
            return select(chosen.url, chosen.chainId);
        }
    }
}

bool EndpointModel::add(const QString &url, const QString &chainId)
{
    const nido::AddCheck check = nido::checkNewRpc(url, chainId, m_list, AppConfig::current().chainId);
    if (!check.ok()) {
        say(check.message, check.durationMs);
        return false;
    }
    if (!m_life->isOpen())
        return false;
    const RpcEndpoint entry{nido::normalizarRpcUrl(url), chainId.trimmed()};
    m_list.append(entry);
    emit listChanged();
    // The list is saved before the selection, so the stored pair has its entry when initialize()
    // looks for it next time.
    saveList();
    select(entry.url, entry.chainId);
    say(QStringLiteral("✅ RPC agregado correctamente: %1").arg(entry.url), 2000);
    return true;
}

void EndpointModel::remove(int index)
{
    if (index < nido::kBuiltInCount || index >= m_list.size() || !m_life->isOpen())
        return;
    const RpcEndpoint removed = m_list.at(index);
    if (m_selected && m_selected->url == removed.url) {
        m_selected.reset();
        emit selectionChanged();
    }
    m_list.removeAt(index);
    // Runs after the removal, so first() is an entry that remains; select() also stores it in
    // place of the removed one.
    if (removed.url == m_selectedUrl && !m_list.isEmpty()) {
        const RpcEndpoint first = m_list.first();
        select(first.url, first.chainId);
    }
    emit listChanged();
    saveList();
    say(QStringLiteral("RPC eliminado correctamente"), 2000);
}

} // namespace zumbelo::session
