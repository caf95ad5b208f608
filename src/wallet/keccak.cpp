/*
 * Hashes the bytes in one call to Qt's Keccak_256, keeping no state.
 */
#include "wallet/keccak.h"

#include <QCryptographicHash>

namespace zumbelo::wallet {

QByteArray keccak256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

} // namespace zumbelo::wallet
