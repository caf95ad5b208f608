/*
 * Counts consecutive failures of the selected RPC endpoint and, once they reach kFallosSeguidos,
 * suggests a built-in alternative. Request outcomes drive the streak, while chain id answers
 * record when each built-in URL last proved to be on the expected chain. Both paths end in
 * update(), which derives the hint from the two. URLs are normalized before being stored or
 * compared, so spelling variants that normalize alike share one record.
 */
#include "game/endpoint_health.h"

#include "core/config.h"
#include "game/nido_logic.h"

namespace zumbelo::game {

EndpointHealth::EndpointHealth(QStringList builtIn, quint64 expectedChainId, QObject *parent)
    : QObject(parent), m_chainId(expectedChainId)
{
    for (const QString &u : builtIn)
        m_builtIn << nido::normalizarRpcUrl(u);
}

EndpointHealth &EndpointHealth::shared()
{
    // Built on the first call from the config at that moment, and never deleted.
    static EndpointHealth *health = [] {
        const AppConfig &c = AppConfig::current();
        return new EndpointHealth(c.defaultRpcUrls, quint64(c.chainId));
    }();
    return *health;
}

void EndpointHealth::setSelected(const QString &url)
{
    const QString n = nido::normalizarRpcUrl(url);
    if (n == m_selected)
        return;
    m_selected = n;
    if (m_streak != 0) {
        m_streak = 0;
        emit fallosChanged();
    }
    update();
}

void EndpointHealth::recordOutcome(const QString &url, const QString &errorText)
{
    // A late result from a previously selected endpoint must not touch the new one's streak.
    if (nido::normalizarRpcUrl(url) != m_selected || m_selected.isEmpty())
        return;
    if (errorText.isEmpty()) {
        if (m_streak == 0)
            return;
        m_streak = 0;
    } else {
        // Unrecognized errors neither extend nor reset the streak.
        if (!countsAsFailure(errorText))
            return;
        ++m_streak;
    }
    emit fallosChanged();
    update();
}

void EndpointHealth::recordChainId(const QString &url, const Result<quint64> &answer, qint64 nowMs)
{
    const QString n = nido::normalizarRpcUrl(url);
    if (!m_builtIn.contains(n))
        return;
    // An error or a wrong chain id drops the earlier success, so the URL stops being a candidate
    // until it answers correctly again.
    if (answer && *answer == m_chainId)
        m_lastGood.insert(n, nowMs);
    else
        m_lastGood.remove(n);
    update();
}

QString EndpointHealth::mensaje() const
{
    if (m_hint.isEmpty())
        return {};
    return QStringLiteral("⚠️ El RPC seleccionado falló %1 veces seguidas. Puedes cambiar a %2, que respondió hace poco.")
        .arg(m_streak)
        .arg(m_hint);
}

void EndpointHealth::update()
{
    QString hint;
    if (m_streak >= kFallosSeguidos) {
        // The newest success wins: with times 500 and 900, the URL at 900 is suggested.
        qint64 best = -1;
        for (const QString &u : m_builtIn) {   // ties go to the earlier built-in entry
            const auto it = m_lastGood.constFind(u);
            if (u != m_selected && it != m_lastGood.constEnd() && it.value() > best) {
                best = it.value();
                hint = u;
            }
        }
    }
    if (hint != m_hint) {
        m_hint = hint;
        emit sugerenciaChanged();
    } else if (!m_hint.isEmpty()) {
        emit sugerenciaChanged();   // the count in the text moved on
    }
}

bool EndpointHealth::countsAsFailure(const QString &errorText)
{
    // Matching is by case-sensitive substring, so rewording these errors where they are produced
    // would stop them counting.
    static const char *const kEndpoint[] = {
        "SocketException", "TimeoutException", "FormatException", "HTTP ", "Answer too large",
        "JSON-RPC error -32005", "JSON-RPC error -32603", "El RPC pertenece a otra red", "RPC debe usar HTTPS",
    };
    for (const char *f : kEndpoint) {
        if (errorText.contains(QLatin1String(f)))
            return true;
    }
    return false;
}

} // namespace zumbelo::game
