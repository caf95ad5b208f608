// libFuzzer target: the readers of hex texts, quantities, addresses, RLP and raw legacy
// transactions. Each line of the input is read as a hex text; the whole input as RLP and as a
// signed transaction.

#include "chain/hex.h"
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
    for (const QString &line : text.split(u'\n')) {
        const auto q = parseQuantity(line);
        if (q) {
            const auto back = parseQuantity(toQuantity(*q));
            if (!back || *back != *q)
                std::abort();  // a quantity's canonical text reads back as the same number
        }
        (void)parseHexDigits(line);
        const auto address = parseAddress(line);
        if (address && address->size() != 20)
            std::abort();
        (void)hexToBytes(line);
        const auto strictBytes = fromHex(line);
        if (strictBytes) {
            const auto back = fromHex(toHex(*strictBytes));
            if (!back || *back != *strictBytes)
                std::abort();
        }
    }

    if (const auto item = rlp::decode(raw); item && !item->isList && rlp::encodeBytes(item->bytes) != raw)
        std::abort();  // a canonical string item encodes back to the same bytes
    (void)decodeLegacyTransaction(raw);
    return 0;
}
