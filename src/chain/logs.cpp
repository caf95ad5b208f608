/*
 * Turns the texts of a draw log into numbers and an address. readBasketLog reads the parts in
 * order and stops at the first that fails, while isFromBasket reads just topics 1 and 2 to match a
 * log to its draw. Numbers from topics and data share readHexNumber; an address is either
 * validated through parseAddress or cut out as plain text.
 */
#include "chain/logs.h"

#include "chain/hex.h"

namespace zumbelo::chain {

namespace {

// The first "0x" (wherever it is) removed, the rest read in base 16.
Result<u256> readHexNumber(const QString &text)
{
    QString digits = text;
    const qsizetype at = digits.indexOf(QLatin1String("0x"));
    if (at >= 0)
        digits.remove(at, 2);
    return parseHexDigits(digits);
}

} // namespace

Result<u256> topicToBigInt(const std::optional<QString> &topic)
{
    return readHexNumber(topic.value_or(QStringLiteral("0x0")));
}

QString addressFromTopic(const QString &topic)
{
    if (topic.size() < 40)
        return {};
    return QStringLiteral("0x") + topic.right(40).toLower();
}

Result<QString> parseAddressTopic(const QString &topic)
{
    // A topic of 66 characters leaves exactly 40 digits here; with another length the candidate is
    // no longer 42 characters and parseAddress refuses it.
    const QString candidate = QStringLiteral("0x") + topic.mid(26);
    auto bytes = parseAddress(candidate);
    if (!bytes)
        return bytes.error();
    return toHex(*bytes);
}

bool isFromBasket(const QStringList &topics, const std::optional<QString> &data, const u256 &nido,
                  const u256 &canasta)
{
    if (topics.size() <= 3 || !data)
        return false;
    const auto n = topicToBigInt(topics[1]);
    const auto c = topicToBigInt(topics[2]);
    // Both results are tested before they are dereferenced, so the order of this chain matters.
    return n && c && *n == nido && *c == canasta;
}

Result<BasketLog> readBasketLog(const QStringList &topics, const std::optional<QString> &data)
{
    if (topics.size() < 4)
        return makeError(QStringLiteral("Registro con menos de cuatro temas"));
    if (!data)
        return makeError(QStringLiteral("Registro sin datos"));
    auto nido = topicToBigInt(topics[1]);
    if (!nido)
        return nido.error();
    auto canasta = topicToBigInt(topics[2]);
    if (!canasta)
        return canasta.error();
    auto address = parseAddressTopic(topics[3]);
    if (!address)
        return address.error();
    auto amount = readHexNumber(*data);
    if (!amount)
        return amount.error();
    return BasketLog{*nido, *canasta, *address, *amount};
}

} // namespace zumbelo::chain
