#pragma once
// The user identifier and the personal-message signatures made with the wallet's key.

#include "core/clock.h"
#include "core/result.h"
#include "wallet/keys.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace zumbelo::wallet {

// A version 4 UUID made from the kernel's random source (getrandom).
QUuid generateUuidV4();

// 20 characters: 12 random lower-case hex digits (from a v4 UUID without its dashes), then
// the last 8 base-36 digits of `nowMs` (milliseconds since the Unix epoch). Times before
// mid-1972, which have fewer than 8 digits, are padded with leading "0"s.
QString generateUserId(qint64 nowMs);
QString generateUserId(const Clock &clock = Clock::system());

// keccak256("\x19Ethereum Signed Message:\n" + decimal length + message).
QByteArray personalMessageHash(QByteArrayView message);

// 65 bytes r || s || v with v = 27 + recovery id.
Result<QByteArray> personalSign(const PrivateKey &key, QByteArrayView message);

// The 20-byte address behind a 65-byte personal-message signature (v 27/28 or 0/1).
Result<QByteArray> recoverPersonalSigner(QByteArrayView message, QByteArrayView signature65);

// "0x" + 130 lower-case hex digits: the personal-message signature of the 32-byte
// keccak256 of the UTF-8 userId. The key text is hex with an optional "0x". Errors read
// "Error al firmar el ID de usuario: {cause}".
Result<QString> signUserId(const QString &userId, const QString &privateKeyText);

} // namespace zumbelo::wallet
