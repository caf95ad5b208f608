#pragma once
// Byte buffers for secrets (seeds, private keys, chain codes). A SecureBytes buffer is wiped
// before it goes back to the heap, also when the vector grows and moves its contents.
//
// What this does not cover: Qt strings and byte arrays that carry a secret on its way in or
// out (the phrase typed by the player, the key text stored in the keyring, the texts of a
// WalletData) are ordinary heap memory. wipe() clears the buffer it is given, but copies the
// toolkit made along the way (conversions, QML, the keyring library, a grown buffer left
// behind) are not reached. Core dumps are turned off at start so such leftovers do not end
// up on disk (see app/process_guard.h).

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

namespace detail {
// Wipes the whole allocation behind a Qt container in place, the spare room around the
// contents included (a truncation or trimming leaves old bytes there). Every handle sharing
// the buffer reads zeros afterwards. Data Qt does not own (literals, fromRawData) has no
// allocation and is left alone.
template <class Container>
void wipeAllocation(Container &c)
{
    auto &d = c.data_ptr();
    if (d.isMutable()) {
        auto *begin = d.data() - d.freeSpaceAtBegin();
        OPENSSL_cleanse(begin, std::size_t(d.allocatedCapacity()) * sizeof(*begin));
    }
}

template <class Container>
void wipeIfLast(Container &c)
{
    if (!c.data_ptr().isShared())
        wipeAllocation(c);
    c.clear();
}
} // namespace detail

// Wipes a QByteArray that held a secret for a moment (e.g. a decoded key text) and empties
// it. Qt shares buffers between copies, and conversions that change nothing (normalized(),
// toLower(), trimmed()) hand back the caller's own buffer: when another handle still shares
// it, the bytes belong to that holder too and are left for it to wipe (wiping them here would
// change a value the holder still uses; detaching first, as before, only made one more copy
// of the secret). The last holder to call wipe() wipes the buffer.
inline void wipe(QByteArray &bytes) { detail::wipeIfLast(bytes); }

inline void wipe(QString &text) { detail::wipeIfLast(text); }

} // namespace zumbelo::wallet
