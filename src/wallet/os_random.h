#pragma once
// Random bytes straight from the kernel (getrandom), for secrets: phrase entropy, the
// payment's request hash, the user identifier. No user-space generator sits in between.

#include <cstddef>

namespace zumbelo::wallet {

// Fills `size` bytes from getrandom(2), retrying on EINTR and short reads. A failure of the
// kernel's source ends the program with a message on stderr: a weak secret is worse than
// no secret.
void fillOsRandom(void *buffer, std::size_t size);

} // namespace zumbelo::wallet
