#pragma once
// Raw readers of the game's draw logs (GanadorDeclarado, Reembolsado, PagoFallido): four
// topics (signature, nest, basket, address) and one data word, read as texts.

#include "chain/u256.h"
#include "core/result.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace zumbelo::chain {

// A topic as a number: a missing topic counts as "0x0"; the first "0x" is removed and the
// rest read in base 16. Fails for an empty or non-hexadecimal rest, or more than 256 bits.
Result<u256> topicToBigInt(const std::optional<QString> &topic);

// "0x" + the last 40 characters, lower-cased; "" for a text shorter than 40 characters.
// Not checked further (the refund and failed-payment readers compare it as text).
QString addressFromTopic(const QString &topic);

// The winner reader's form: the text from character 26 on (after "0x" and 24 digits) with
// "0x" in front must be an address; gives it in lower case.
Result<QString> parseAddressTopic(const QString &topic);

// True when the log has more than three topics and has data, and topics 1 and 2 read as
// numbers equal nido and canasta. Unreadable topics give false.
bool isFromBasket(const QStringList &topics, const std::optional<QString> &data, const u256 &nido,
                  const u256 &canasta);

// One draw log read whole: nest, basket, the address of topic 3 (winner's form) and the data
// word as a number (winning number or refunded wei). Fails for fewer than four topics, no
// data, or anything unreadable.
struct BasketLog {
    u256 nido;
    u256 canasta;
    QString address;  // "0x" + 40 lower-case digits
    u256 amount;
};
Result<BasketLog> readBasketLog(const QStringList &topics, const std::optional<QString> &data);

} // namespace zumbelo::chain
