#pragma once
// Byte buffers for secrets (seeds, private keys, chain codes). The memory is wiped before it
// goes back to the heap, also when a vector grows and moves its contents.

#include <openssl/crypto.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <new>
#include <vector>

namespace zumbelo::wallet {

template <class T>
struct SecureAllocator {
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept
    {
        if (p)
            OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U>
    bool operator==(const SecureAllocator<U> &) const noexcept { return true; }
};

using SecureBytes = std::vector<unsigned char, SecureAllocator<unsigned char>>;

inline SecureBytes toSecureBytes(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    return SecureBytes(p, p + bytes.size());
}

// Wipes a QByteArray that held a secret for a moment (e.g. a decoded key text).
inline void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        bytes.detach();
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    }
    bytes.clear();
}

inline void wipe(QString &text)
{
    if (!text.isEmpty()) {
        text.detach();
        OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));
    }
    text.clear();
}

} // namespace zumbelo::wallet
