// libFuzzer target: the transaction journal as its load reads it back from the keyring
// (zumbelo::game::parseJournal, JournalRecord::fromJson). A record read must write back to
// the same stored form, and the journal written from what was read (its records and the
// entries it keeps unread) must read back to the same records.

#include "game/tx_journal.h"

#include <QJsonDocument>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = parseJournal(text);
    if (!parsed)
        return 0;
    QJsonArray written;
    for (const JournalRecord &r : parsed->records) {
        const QJsonObject stored = r.toJson();
        const auto again = JournalRecord::fromJson(stored);
        check(again.has_value() && again->toJson() == stored);
        written.append(stored);
    }
    for (const QJsonValue &v : parsed->unreadable)
        written.append(v);
    const auto reread = parseJournal(QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    check(reread.ok());
    check(reread->records.size() == parsed->records.size());
    check(reread->unreadable.size() == parsed->unreadable.size());
    for (qsizetype i = 0; i < reread->records.size(); ++i)
        check(reread->records[i].toJson() == parsed->records[i].toJson());
    return 0;
}
