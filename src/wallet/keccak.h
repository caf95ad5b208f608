#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zumbelo::wallet {

// Ethereum's Keccak-256 (the original padding, not FIPS SHA3-256). 32 bytes.
QByteArray keccak256(QByteArrayView data);

} // namespace zumbelo::wallet
