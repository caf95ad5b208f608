/*
 * Runs one font family query on a second thread, dropping its result.
 */
#include "app/font_list_reader.h"

#include <QFontDatabase>
#include <QStringList>

namespace zumbelo {

FontListReader::FontListReader()
    : m_thread([] { QFontDatabase::families(); })
{
}

FontListReader::~FontListReader() { m_thread.join(); }

} // namespace zumbelo
