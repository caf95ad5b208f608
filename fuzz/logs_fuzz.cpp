// libFuzzer target: the text readers of draw logs, hex texts, quantities, RLP and raw
// transactions. The input is split at newlines: topics first, the last line is the data.

#include "chain/hex.h"
#include "chain/logs.h"
#include "chain/rlp.h"
#include "chain/transaction.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

using namespace zumbelo::chain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(raw);
    QStringList lines = text.split(u'\n');
    const std::optional<QString> logData =
        lines.size() > 1 ? std::optional<QString>(lines.takeLast()) : std::nullopt;

    for (const QString &line : lines) {
        const auto n = topicToBigInt(line);
        const QString lenient = addressFromTopic(line);
        if (!lenient.isEmpty() && lenient.size() != 42)
            std::abort();
        const auto strict = parseAddressTopic(line);
        if (strict && (strict->size() != 42 || *strict != strict->toLower()))
            std::abort();
        const auto q = parseQuantity(line);
        if (q && *parseQuantity(toQuantity(*q)) != *q)
            std::abort();
        const auto bytes = hexToBytes(line);
        const auto strictBytes = fromHex(line);
        if (strictBytes && fromHex(toHex(*strictBytes)).value() != *strictBytes)
            std::abort();
        (void)n;
        (void)bytes;
    }
    (void)isFromBasket(lines, logData, 2, 7);
    const auto log = readBasketLog(lines, logData);
    if (log && !isFromBasket(lines, logData, log->nido, log->canasta))
        std::abort();

    // The raw bytes as RLP and as a signed transaction.
    if (const auto item = rlp::decode(raw); item && !item->isList && rlp::encodeBytes(item->bytes) != raw)
        std::abort();  // a canonical string item encodes back to the same bytes
    (void)decodeLegacyTransaction(raw);
    return 0;
}
