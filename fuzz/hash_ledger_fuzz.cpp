// libFuzzer target: the stored forms of the payment-hash ledger and of its archive, as the
// wallet's load and the ledger's pruning read them back from the keyring
// (zumbelo::game::parsePaymentLedger, parseHashArchive). What reads must write back to a text
// that reads the same: a ledger or an archive we wrote and cannot read again would stop the
// wallet's load, or never be rewritten.

#include "game/hash_ledger.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace zumbelo::game;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const QString kHash = QStringLiteral("0x") + QString(64, QLatin1Char('c'));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (auto ledger = parsePaymentLedger(text)) {
        const QString written = serializePaymentLedger(*ledger);
        const auto again = parsePaymentLedger(written);
        check(again.ok() && *again == *ledger);
        // The edits the payment and the check make, on what was read.
        PaymentLedger edited = *ledger;
        const int nest = edited.isEmpty() ? 1 : edited.first().first;
        ledgerAppend(edited, nest, kHash);
        check(ledgerHashes(edited, nest).contains(kHash, Qt::CaseInsensitive));
        ledgerReplace(edited, nest, {});
        check(ledgerHashes(edited, nest).isEmpty());
        const auto afterEdits = parsePaymentLedger(serializePaymentLedger(edited));
        check(afterEdits.ok() && *afterEdits == edited);
    }

    if (auto archive = parseHashArchive(text)) {
        const auto again = parseHashArchive(serializeHashArchive(*archive));
        check(again.ok() && *again == *archive);
        HashArchive grown = *archive;
        archiveAppend(grown, {{2, kHash, QStringLiteral("usado"), QStringLiteral("2026-12-18T00:00:00Z")}});
        check(grown.size() <= std::max<qsizetype>(kHashArchiveLimit, archive->size()));
        check(grown.last().hash == kHash);
        const auto grownAgain = parseHashArchive(serializeHashArchive(grown));
        check(grownAgain.ok() && *grownAgain == grown);
    }
    return 0;
}
