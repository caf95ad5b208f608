/*
 * Fills a buffer with kernel random bytes in a loop, since one getrandom call may deliver fewer
 * than asked, and aborts on failure so that no caller sees a partly filled buffer.
 */
#include "wallet/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zumbelo::wallet {

void fillOsRandom(void *buffer, std::size_t size)
{
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        // Blocks only until the kernel's pool is first initialised at boot.
        const ssize_t n = ::getrandom(out + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "Zumbelo: el sistema no entregó bytes aleatorios (getrandom: %s)\n",
                         std::strerror(errno));
            std::abort();
        }
        // Moves past the bytes received, so the next call requests only the rest.
        filled += std::size_t(n);
    }
}

} // namespace zumbelo::wallet
