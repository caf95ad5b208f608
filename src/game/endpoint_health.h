#pragma once
// The selected endpoint's health, across screens: after kFallosSeguidos failures in a row of the
// selected endpoint (from any screen), a hint names the built-in endpoint that most recently
// answered eth_chainId with the expected chain id. It only suggests: nothing here changes the
// selection. A success of the selected endpoint, or another selection, ends the streak and the
// hint. Which answers count as the endpoint's failure: countsAsFailure().
//
// Everything runs on the UI thread; the screens report outcomes, the session layer reports the
// eth_chainId probes of the built-in endpoints.

#include "core/result.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace zumbelo::game {

class EndpointHealth : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sugerencia READ sugerencia NOTIFY sugerenciaChanged)
    Q_PROPERTY(QString mensaje READ mensaje NOTIFY sugerenciaChanged)
    Q_PROPERTY(int fallosSeguidos READ fallosSeguidos NOTIFY fallosChanged)

public:
    static constexpr int kFallosSeguidos = 3;

    // `builtIn`: the built-in endpoints (normalised here); `expectedChainId`: the app's chain.
    EndpointHealth(QStringList builtIn, quint64 expectedChainId, QObject *parent = nullptr);

    // The process's instance for AppConfig::current() (its built-in endpoints and chain id).
    static EndpointHealth &shared();

    void setSelected(const QString &url);
    QString selected() const { return m_selected; }

    // One request of `url` ended; only the selected endpoint's count. `errorText` empty: success.
    void recordOutcome(const QString &url, const QString &errorText = {});
    // An eth_chainId answer of `url` at `nowMs` (ms since the epoch).
    void recordChainId(const QString &url, const Result<quint64> &answer, qint64 nowMs);

    int fallosSeguidos() const { return m_streak; }
    // The suggested URL, or empty.
    QString sugerencia() const { return m_hint; }
    // The message bar's text for the suggestion, or empty.
    QString mensaje() const;

    // Whether a failure says something about the endpoint (no answer, a refused or closed
    // connection, TLS, HTTP errors, throttling, a malformed or too large answer, another chain)
    // rather than about the request (a revert, a node's refusal of a transaction).
    static bool countsAsFailure(const QString &errorText);

signals:
    void sugerenciaChanged();
    void fallosChanged();

private:
    void update();

    QStringList m_builtIn;
    quint64 m_chainId;
    QString m_selected;
    int m_streak = 0;
    QString m_hint;
    QHash<QString, qint64> m_lastGood;   // url -> time of its last good eth_chainId (absent: none or a later bad one)
};

} // namespace zumbelo::game
