#include "game/balance_watch.h"

#include "chain/amount.h"
#include "game/nido_logic.h"

namespace zumbelo::game {

BalanceWatch::BalanceWatch(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_clock(m_opt.clock ? m_opt.clock : &Clock::system())
{
}

BalanceWatch::~BalanceWatch()
{
    m_life.close();
    if (m_timer)
        m_timer->cancel();
}

QString BalanceWatch::text() const { return nido::balanceText(m_balance); }

void BalanceWatch::fetch(const QString &address, std::function<void()> done)
{
    // Runs `done` exactly once, however the fetch ends.
    auto finish = std::make_shared<std::function<void()>>(done ? std::move(done) : [] {});
    auto end = [finish] {
        if (auto f = std::exchange(*finish, nullptr))
            f();
    };
    const QString chosen = !address.isEmpty() ? address : (m_opt.address ? m_opt.address() : QString());
    const auto parsed = nido::readAddress(chosen);
    rpc::RpcClient *client = m_opt.client ? m_opt.client() : nullptr;
    if (!m_life.isOpen() || chosen.isEmpty() || !parsed || !client || client->isClosed())
        return end();
    // A closed client never answers and a destroyed one cannot: the watch ends the wait. Once
    // the answer is in, the watch goes, so a long-lived client does not collect one per fetch.
    auto watch = std::make_shared<QMetaObject::Connection>(QObject::connect(client, &QObject::destroyed, this, end));
    const auto alive = m_life.token();
    client->getBalance(*parsed, [this, alive, end, watch](Result<chain::u256> r) {
        QObject::disconnect(*watch);
        if (alive && r) {
            m_balance = chain::weiToBnb(*r);
            emit balanceChanged();
        }
        end();
    });
}

void BalanceWatch::start()
{
    if (!m_life.isOpen())
        return;
    if (m_timer)
        m_timer->cancel();
    const auto alive = m_life.token();
    m_timer = m_clock->periodic(m_opt.period, this, [this, alive] {
        if (!alive) {
            m_timer->cancel();
            return;
        }
        if (m_opt.stopWithoutAddress && (!m_opt.address || m_opt.address().isEmpty())) {
            // Stopped for good: nothing starts it again unless start() is called.
            m_timer->cancel();
            emit timerChanged();
            return;
        }
        fetch();
    });
    emit timerChanged();
}

void BalanceWatch::close()
{
    if (!m_life.isOpen())
        return;
    m_life.close();
    if (m_timer)
        m_timer->cancel();
    emit timerChanged();
}

} // namespace zumbelo::game
