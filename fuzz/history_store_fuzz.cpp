// libFuzzer target: the "Mis sorteos" store as the app reads it back from the preferences
// (zumbelo::game::HistoryStore::fromJson over the stored JSON text): decided rounds and block
// times. Whatever the text, what is read keeps only values the contract can give, and a store
// written reads back to the same store and the same text.

#include "game/draw_history.h"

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

QString textOf(const HistoryStore &s) { return QString::fromUtf8(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const HistoryStore store = HistoryStore::fromJson(QJsonDocument::fromJson(text).object());
    for (const records::ResultadoRonda &r : store.rondas) {
        check(r.decidida());
        check(r.jugadores >= 0 && r.jugadores <= 10);
        check((r.estado == records::EstadoRonda::Sorteada) == (r.numero >= 1 && r.numero <= 10));
    }
    const QString written = textOf(store);
    const HistoryStore again = HistoryStore::fromJson(QJsonDocument::fromJson(written.toUtf8()).object());
    check(again.rondas == store.rondas);
    check(again.tiempos == store.tiempos);
    check(textOf(again) == written);
    return 0;
}
