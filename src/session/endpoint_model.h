#pragma once
// The JSON-RPC endpoints as the screens share them: the registry (the built-in endpoints, then
// the player's, stored in the preferences as JSON texts), the selected endpoint (kept in the
// keyring), the rules for adding and deleting, and the one factory of chain clients over the
// app's trust rule (game::makeChainClient). The nest screen's client is the one built for the
// selected endpoint; the model closes it when the screen lets the model go.
//
// One instance per process (Session); attach() and detach() as in WalletModel.
//
// Health: the selection is given to game::EndpointHealth::shared(), which every client made by
// game::makeChainClient reports to. When the selected endpoint's failures in a row reach
// EndpointHealth::kFallosSeguidos, the other built-in endpoints are asked eth_chainId (each with
// a client of the app's trust rule); the one that most recently answered the app's chain id is
// then offered in a message and in sugerenciaRpc(). The selection never changes by itself: only
// the player's choice (choose/select) changes it.

#include "core/clock.h"
#include "core/lifetime.h"
#include "game/nido_logic.h"
#include "rpc/client.h"
#include "store/keyring.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zumbelo::session {

using nido::RpcEndpoint;

class EndpointModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString keyringService;                        // empty: AppConfig
        QString preferencesFile;                       // empty: AppConfig / default location
        std::function<Clock *()> clock;                // null: Clock::system()
        std::chrono::milliseconds rpcTimeout{20000};
    };

    explicit EndpointModel(Options options, QObject *parent = nullptr);
    ~EndpointModel() override;

    // A screen's use: the registry starts again from the built-in endpoints, with no client;
    // an earlier use's client is closed and its completions dropped.
    quint64 attach();
    void detach(quint64 use);
    bool isCurrent(quint64 use) const { return use == m_use && m_life && m_life->isOpen(); }

    // The stored list, read, cleaned of duplicates and written back.
    void loadList();
    void saveList();
    // The stored selection, resolved against the list once it is loaded (the same URL and
    // chain id, else the same URL, else the first entry); then the client. clientReady()
    // follows.
    void initialize();
    // Selects `url` on `chainId`, builds its client and stores the selection.
    void select(const QString &url, const QString &chainId);
    // The drop-down: the first entry with that URL.
    void choose(const QString &url);
    // The add dialog's two texts; true when the endpoint was added (and selected).
    bool add(const QString &url, const QString &chainId);
    // Deletes the player's entry at `index` (10th or later); the built-in ones stay.
    void remove(int index);

    // A new client of `url` with the app's trust, owned by `parent`.
    rpc::RpcClient *makeClient(const QString &url, QObject *parent) const;

    rpc::RpcClient *client() const { return m_client; }
    const QList<RpcEndpoint> &list() const { return m_list; }
    bool listLoaded() const { return m_listLoaded; }
    std::optional<RpcEndpoint> selected() const { return m_selected; }
    // The suggested built-in endpoint and its message, or empty (EndpointHealth's).
    QString sugerenciaRpc() const;
    QString mensajeSugerenciaRpc() const;
    // The chain-id probes of the built-in endpoints still unanswered.
    int sondeosPendientes() const { return m_probes; }
    QString selectedUrl() const { return m_selectedUrl; }
    int selectedChainId() const { return m_selectedChainId; }

signals:
    void listChanged();
    // The selection or its client.
    void selectionChanged();
    // initialize() has chosen an endpoint and built its client.
    void clientReady();
    void message(const QString &text, int durationMs);
    // The health hint appeared, changed or went.
    void sugerenciaChanged();

private:
    void watchHealth();
    void probeBuiltIns();
    void announceHint();
    Clock &clock() const;
    void say(const QString &text, int ms);
    void reset();
    void whenListLoaded(std::function<void()> fn);
    void replaceClient(rpc::RpcClient *client);

    Options m_opt;
    store::Keyring m_keyring;
    quint64 m_use = 0;
    std::unique_ptr<Lifetime> m_life;
    QList<RpcEndpoint> m_list;
    bool m_listLoaded = false;
    std::vector<std::function<void()>> m_listWaiters;
    std::optional<RpcEndpoint> m_selected;
    QString m_selectedUrl;
    int m_selectedChainId = 56;
    QPointer<rpc::RpcClient> m_client;
    bool m_healthWatched = false;
    int m_probes = 0;
    QString m_announcedHint;
};

} // namespace zumbelo::session
