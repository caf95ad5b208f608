#pragma once
// The models the screens share: one wallet and one endpoint registry per process. The nest
// screen's state takes them from Session::shared(); a test builds a Session of its own with
// its own keyring service, preferences file and clock.
//
// Building a Session touches nothing: the models reach the keyring, the preferences, D-Bus or
// the crypto only when a screen asks them for something, so the home screen's first frame
// pays for none of it.

#include "session/endpoint_model.h"
#include "session/wallet_model.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace zumbelo::session {

class Session : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString keyringService;                                   // empty: AppConfig
        QString preferencesFile;                                  // empty: AppConfig / default location
        QString abiPath = QStringLiteral(":/assets/contract_abi.json");
        // Asked at each use, so a clock installed later (a test's manual UI clock) is the one
        // used; null: Clock::system().
        std::function<Clock *()> clock;
        std::chrono::milliseconds rpcTimeout{20000};
        std::function<void(std::function<void(store::Keyring::Lock)>)> lockQuery;
    };

    explicit Session(Options options, QObject *parent = nullptr);

    // The process's session, built on first use with the default options and `clock`.
    static Session &shared(std::function<Clock *()> clock);

    WalletModel &wallet() { return *m_wallet; }
    EndpointModel &endpoints() { return *m_endpoints; }
    const Options &options() const { return m_opt; }

private:
    Options m_opt;
    WalletModel *m_wallet;
    EndpointModel *m_endpoints;
};

} // namespace zumbelo::session
