#pragma once
// The "screen still open" guard. Every asynchronous completion of a screen's state
// captures a Lifetime token and checks it first; once the screen is closed (or its state
// destroyed) the completion changes nothing.
//
//   client->call(..., [this, alive = m_life.token()](Result<X> r) {
//       if (!alive) return;   // screen closed meanwhile
//       ...
//   });

#include <memory>

namespace zumbelo {

class Lifetime {
public:
    class Token {
    public:
        Token() = default;
        explicit operator bool() const
        {
            auto p = m_flag.lock();
            return p && *p;
        }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<bool> f) : m_flag(std::move(f)) {}
        std::weak_ptr<bool> m_flag;
    };

    Lifetime() : m_flag(std::make_shared<bool>(true)) {}
    ~Lifetime() { close(); }
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    Token token() const { return Token(m_flag); }
    bool isOpen() const { return *m_flag; }
    // Marks the owner closed: every token taken before or after reads false.
    void close() { *m_flag = false; }

private:
    std::shared_ptr<bool> m_flag;
};

} // namespace zumbelo
