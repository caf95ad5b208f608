#pragma once
// Errors as values. A failure carries one text: for the system's own failures it is the
// Spanish message meant for the player; for failures of peers it carries the peer's own
// code and message, so the classification tables can search it for fragments.

#include <QString>
#include <utility>
#include <variant>

namespace zumbelo {

struct Error {
    QString text;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { return std::get<0>(m_v); }
    const T &value() const & { return std::get<0>(m_v); }
    T &&value() && { return std::get<0>(std::move(m_v)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    const Error &error() const { return std::get<1>(m_v); }
    const QString &errorText() const { return error().text; }

private:
    std::variant<T, Error> m_v;
};

// Result<void>
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return m_error; }
    const QString &errorText() const { return m_error.text; }

private:
    Error m_error;
    bool m_failed = false;
};

inline Error makeError(QString text) { return Error{std::move(text)}; }

} // namespace zumbelo
