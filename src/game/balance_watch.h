#pragma once
// The wallet's balance as a screen shows it: fetched through the screen's client, kept as BNB,
// refreshed by a periodic timer on the screen's clock, silent on every failure (the last value
// stays). One per screen; the screen calls close() when it closes.
//
//   game::BalanceWatch::Options o;
//   o.client = [this] { return m_client.data(); };       // asked at each fetch
//   o.address = [this] { return m_walletAddress; };      // the default address
//   o.clock = m_clock;
//   m_balance = new game::BalanceWatch(o, this);
//   m_balance->fetch();      // at once
//   m_balance->start();      // every 60 s
//
// Concurrent fetches are allowed; the one that completes last sets the value.

#include "core/clock.h"
#include "core/lifetime.h"
#include "rpc/client.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {

class BalanceWatch : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The client to ask, looked up at every fetch (null: the fetch does nothing).
        std::function<rpc::RpcClient *()> client;
        // The address a fetch without one uses (and a tick fetches for).
        std::function<QString()> address;
        Clock *clock = nullptr;                        // null: Clock::system()
        std::chrono::milliseconds period{60000};
        // A tick that finds no address stops the timer for good (the nest screen before a
        // wallet exists); otherwise a tick only stops once the watch is closed.
        bool stopWithoutAddress = false;
    };

    explicit BalanceWatch(Options options, QObject *parent = nullptr);
    ~BalanceWatch() override;

    // Last fetched balance in BNB (wei / 10^18), none until a fetch succeeds.
    std::optional<double> balance() const { return m_balance; }
    // "Balance: --" or "Balance: 1.5000 BNB".
    QString text() const;
    bool timerActive() const { return m_timer && m_timer->isActive(); }
    bool isClosed() const { return !m_life.isOpen(); }

    // Asks the balance of `address` (empty: the address option's), read in one letter case or
    // as an EIP-55 checksummed address. `done` runs once the fetch is over, whatever the
    // outcome (also at once when there is nothing to ask, and when the client goes away).
    void fetch(const QString &address = {}, std::function<void()> done = {});
    // Cancels a running timer and starts the periodic refresh.
    void start();
    // Timer cancelled; no further request; an answer still under way changes nothing.
    void close();

signals:
    void balanceChanged();
    void timerChanged();

private:
    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    std::optional<double> m_balance;
    std::shared_ptr<Timer> m_timer;
};

} // namespace zumbelo::game
