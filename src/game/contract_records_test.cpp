// The contract's player records decoded from hand-made ABI words: whole pages, empty pages,
// and answers an endpoint could make up (cut, too long, out of range, incoherent).

#include "game/contract_records.h"

#include "chain/hex.h"

#include <QTest>

using namespace zumbelo;
using namespace zumbelo::game::records;
using chain::u256;

namespace {

// Builds one 32-byte ABI word; the fixtures below are plain concatenations of these, so byte
// offsets in the tests are multiples of 32.
QByteArray w(const u256 &v) { return chain::toWord(v); }
QByteArray hashWord(char fill) { return QByteArray(32, fill); }
// An address fills the low 20 bytes of its word, so 12 zero bytes go in front of the 40 decoded
// digits. The decode result is dereferenced unchecked: hex40 must be valid hex.
QByteArray addressWord(const char *hex40) { return QByteArray(12, '\0') + *chain::fromHex(QString::fromLatin1(hex40)); }

// Kept without "0x" because addressWord() takes bare digits; tests that need a wallet string add
// the prefix. Lower case matters, since resultadoLeido() compares it with the decoded winner as it
// stands.
const char *kAlice = "00000000000000000000000000000000000a11ce";

// Six words, 192 bytes. The order is part of the fixture: the block is the fifth word, at byte
// 128, which is where paginas_data() patches it.
QByteArray entrada(int nido, int canasta, quint64 ronda, int numero, quint64 bloque, char hash)
{
    return w(nido) + w(canasta) + w(ronda) + w(numero) + w(bloque) + hashWord(hash);
}
// Also six words, but here the hash comes first rather than last.
QByteArray pago(char hash, int nido, qint64 pagadoEn, int estado, int canasta, quint64 ronda)
{
    return hashWord(hash) + w(nido) + w(pagadoEn) + w(estado) + w(canasta) + w(ronda);
}
// (total, tuple[]) with the array at offset 0x40.
QByteArray pagina(quint64 total, const QList<QByteArray> &items)
{
    // The head is two words, so 0x40 (64) points at the item count and the items start at byte 96.
    // They hold no dynamic members and therefore follow one another directly, without an offset
    // table.
    QByteArray out = w(total) + w(0x40) + w(items.size());
    for (const auto &i : items)
        out += i;
    return out;
}
// Fifteen words: five fields and one money code for each of the ten numbers. The winner arrives as
// a ready-made word so that a test can pass a malformed address.
QByteArray resultado(int estado, int jugadores, const QByteArray &ganador, int numero, quint64 bloque,
                     const QList<int> &destinos)
{
    QByteArray out = w(estado) + w(jugadores) + ganador + w(numero) + w(bloque);
    // A list shorter than ten is filled up with code 0, so {} means ten zeros and {0, 0, 0, 1}
    // sets just number 4.
    for (int i = 0; i < 10; ++i)
        out += w(destinos.value(i, 0));
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, except the ones ending in _data, which fill the table
// that the slot of the same name is then run against, once per row.
class ContractRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void callData()
    {
        // Selector, then the address left-padded, then desde and maximo.
        const auto c = entradasDeCall(QStringLiteral("0x") + QLatin1String(kAlice), 7, 50);
        QVERIFY(c);
        // A 4-byte selector and three words make 100 bytes, with the arguments at bytes 4, 36 and
        // 68.
        QCOMPARE(c->size(), 4 + 3 * 32);
        QCOMPARE(c->mid(4, 32), addressWord(kAlice));
        QCOMPARE(c->mid(36, 32), w(7));
        QCOMPARE(c->mid(68, 32), w(50));
        // Two bytes are too short for an address, so the builder must give an error instead of
        // padding them into a different wallet.
        QVERIFY(!pagosDeCall(QStringLiteral("0x1234"), 0, 50));
        // The two list functions and the round read are different functions.
        QVERIFY(pagosDeCall(QStringLiteral("0x") + QLatin1String(kAlice), 7, 50)->left(4) != c->left(4));
        const QByteArray r = resultadoRondaCall(2, 9, 41);
        QCOMPARE(r.size(), 4 + 3 * 32);
        QCOMPARE(r.mid(4), w(2) + w(9) + w(41));
        QCOMPARE(estadoCanastaCall(3, 10).mid(4), w(3) + w(10));
    }

    void entradas()
    {
        // The page starts at 10 of a total of 12, so exactly two items must be present for the
        // decoder to accept it. The second entry uses number 10, the upper limit.
        const QByteArray data = pagina(12, {entrada(1, 4, 3, 7, 1000, 'a'), entrada(3, 10, 0, 10, 1001, 'b')});
        const auto p = decodeEntradasDe(data, 10, 50);
        if (!p)
            QFAIL(qPrintable(p.errorText()));
        QCOMPARE(p->total, quint64(12));
        QCOMPARE(p->items.size(), 2);
        // The byte 'a' is 0x61, so the expected hash is "61" written 32 times. The outer
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(p->items[0], (EntradaRegistro{1, 4, 3, 7, 1000, QStringLiteral("0x") + QString(32, QLatin1Char('a')).replace(QLatin1Char('a'), QStringLiteral("61"))}));
        QCOMPARE(p->items[1].numero, 10);
        QCOMPARE(p->items[1].hashPago, chain::toHex(hashWord('b')).toLower());
    }

    void pagos()
    {
        // With a total of 3, starting at 1 and asking for 2, two items fit. The second has state 0
        // with basket and round 0, which must be accepted.
        const auto p = decodePagosDe(pagina(3, {pago('x', 2, 1766000000, 1, 5, 8), pago('y', 1, 1766000100, 0, 0, 0)}), 1, 2);
        if (!p)
            QFAIL(qPrintable(p.errorText()));
        QCOMPARE(p->total, quint64(3));
        QCOMPARE(p->items[0], (PagoRegistrado{chain::toHex(hashWord('x')).toLower(), 2, 1766000000, 1, 5, 8}));
        QCOMPARE(p->items[1].estado, 0);
        QVERIFY(!decodePagosDe(pagina(1, {pago('x', 2, 1, 3, 0, 0)}), 0, 50));   // estado 3 does not exist
    }

    // Pages that fit their call, and pages that do not.
    void paginas_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("desde");
        QTest::addColumn<quint64>("maximo");
        QTest::addColumn<int>("items");   // -1: refused

        // One valid entry serves for whole pages: the decoder is expected to accept repeated
        // items, so these rows test page arithmetic alone.
        const QByteArray e = entrada(1, 1, 0, 1, 5, 'h');
        QList<QByteArray> fifty;
        for (int i = 0; i < 50; ++i)
            fifty << e;
        QTest::newRow("empty, nothing entered") << pagina(0, {}) << quint64(0) << quint64(50) << 0;
        QTest::newRow("desde past the total") << pagina(4, {}) << quint64(9) << quint64(50) << 0;
        QTest::newRow("maximo 0 gives the total alone") << pagina(4, {}) << quint64(0) << quint64(0) << 0;
        // The expected count is the smallest of maximo, 50 and what remains after desde. Here 120
        // - 70 leaves 50, so the page reaches the end of the list exactly.
        QTest::newRow("a full page of 50") << pagina(120, fifty) << quint64(70) << quint64(50) << 50;
        QTest::newRow("maximo above 50 still gives 50") << pagina(120, fifty) << quint64(0) << quint64(500) << 50;
        QTest::newRow("the end of the list") << pagina(3, {e}) << quint64(2) << quint64(50) << 1;
        // Just one entry remains after position 2 of 3, so two items are refused although maximo
        // would allow 50.
        QTest::newRow("more items than asked") << pagina(3, {e, e}) << quint64(2) << quint64(50) << -1;
        // Five entries remain and 50 were asked for, so a page of one is refused: accepting it
        // would hide four entries from the player.
        QTest::newRow("fewer items than the total holds") << pagina(5, {e}) << quint64(0) << quint64(50) << -1;
        // The call asks for 60 and 200 exist, so the 50-item cap is the sole limit that 51 items
        // break.
        QTest::newRow("51 items") << pagina(200, fifty + QList<QByteArray>{e}) << quint64(0) << quint64(60) << -1;
        // The full page is 96 + 192 = 288 bytes; dropping 32 leaves the item without its hash
        // word.
        QTest::newRow("cut inside an item") << pagina(1, {e}).chopped(32) << quint64(0) << quint64(50) << -1;
        QTest::newRow("not whole words") << pagina(0, {}) + QByteArray(3, '\0') << quint64(0) << quint64(50) << -1;
        QTest::newRow("no array at all") << w(0) << quint64(0) << quint64(50) << -1;
        QByteArray badOffset = pagina(1, {e});
        // Bytes 32 to 63 hold the array offset. The value 0x20 would make the offset word itself
        // be read as the item count.
        badOffset.replace(32, 32, w(0x20));
        QTest::newRow("offset into the head") << badOffset << quint64(0) << quint64(50) << -1;
        QByteArray farOffset = pagina(1, {e});
        // The low 64 bits of 2^200 are zero, so the range has to be checked before the offset is
        // narrowed, or it would turn into 0.
        farOffset.replace(32, 32, w(u256(1) << 200));
        QTest::newRow("offset past the end") << farOffset << quint64(0) << quint64(50) << -1;
        // Numbers run from 1 to 10; this row and the next lie just outside either end.
        QTest::newRow("number 0") << pagina(1, {entrada(1, 1, 0, 0, 5, 'h')}) << quint64(0) << quint64(50) << -1;
        QTest::newRow("number 11") << pagina(1, {entrada(1, 1, 0, 11, 5, 'h')}) << quint64(0) << quint64(50) << -1;
        // Replaces the block word with 2^64, which would become 0 if cut to 64 bits. The other
        // fields are valid, so the block alone causes the refusal.
        QTest::newRow("block beyond 64 bits") << pagina(1, {entrada(1, 1, 0, 3, 0, 'h').replace(128, 32, w(u256(1) << 64))})
                                             << quint64(0) << quint64(50) << -1;
        // With no items and maximo 0 the page is otherwise coherent: a total of 2^64 cut to 64
        // bits would pass for an empty list.
        QTest::newRow("total beyond 64 bits") << pagina(0, {}).replace(0, 32, w(u256(1) << 64)) << quint64(0) << quint64(0)
                                             << -1;
    }
    void paginas()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, desde);
        QFETCH(quint64, maximo);
        QFETCH(int, items);
        const auto p = decodeEntradasDe(data, desde, maximo);
        if (items < 0) {
            QVERIFY(!p);
            // The message must name the contract function whose answer was refused, so the prefix
            // is checked and the detail after it is left free.
            QVERIFY(p.errorText().startsWith(QStringLiteral("Respuesta inesperada de entradasDe")));
        } else {
            if (!p)
            QFAIL(qPrintable(p.errorText()));
            QCOMPARE(p->items.size(), items);
        }
    }

    void ultimaPagina()
    {
        // The start is the total less 50, held at 0 because the subtraction is unsigned. A total
        // of 130 gives 80, not 100: the last page is a full one and need not start at a multiple
        // of 50.
        QCOMPARE(ultimaPaginaDesde(0), quint64(0));
        QCOMPARE(ultimaPaginaDesde(50), quint64(0));
        QCOMPARE(ultimaPaginaDesde(51), quint64(1));
        QCOMPARE(ultimaPaginaDesde(130), quint64(80));
    }

    void resultados_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        const QByteArray alice = addressWord(kAlice), cero = w(0);
        QTest::newRow("filling") << resultado(0, 4, cero, 0, 0, {}) << true;
        QTest::newRow("drawing") << resultado(1, 10, cero, 0, 900, {}) << true;
        // The codes are indexed from number 1, so the fourth, 2, belongs to the winning number 4.
        QTest::newRow("drawn, prize refused") << resultado(2, 10, alice, 4, 950, {3, 3, 4, 2, 3, 3, 3, 3, 3, 3}) << true;
        QTest::newRow("voided") << resultado(3, 10, cero, 0, 990, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}) << true;
        QTest::newRow("state 4") << resultado(4, 10, cero, 0, 0, {}) << false;
        QTest::newRow("11 players") << resultado(0, 11, cero, 0, 0, {}) << false;
        // The bad code sits at number 4 with valid ones around it, so the decoder has to check the
        // whole list. The "voided" row above shows that 5 is still accepted.
        QTest::newRow("code 6") << resultado(2, 10, alice, 4, 950, {0, 0, 0, 6}) << false;
        QTest::newRow("winner while drawing") << resultado(1, 10, alice, 4, 950, {}) << false;
        QTest::newRow("drawn without a winner") << resultado(2, 10, cero, 0, 950, {}) << false;
        QTest::newRow("drawn, number 0") << resultado(2, 10, alice, 0, 950, {}) << false;
        // Sets the first of the 12 padding bytes. Dropping the padding unread would yield a
        // valid-looking winner from a malformed word.
        QTest::newRow("address with junk above it") << resultado(2, 10, QByteArray(1, '\1') + alice.mid(1), 4, 9, {}) << false;
        // The length must be exactly 15 words; this row gives 14 and the next 16.
        QTest::newRow("one word short") << resultado(0, 0, cero, 0, 0, {}).chopped(32) << false;
        QTest::newRow("one word long") << resultado(0, 0, cero, 0, 0, {}) + cero << false;
    }
    void resultados()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        const auto r = decodeResultadoRonda(data);
        QCOMPARE(bool(r), ok);
    }

    void resultadoLeido()
    {
        const auto r = decodeResultadoRonda(
            resultado(2, 10, addressWord(kAlice), 4, 950, {3, 3, 4, 2, 3, 3, 3, 3, 3, 3}));
        QVERIFY(r);
        QCOMPARE(r->estado, EstadoRonda::Sorteada);
        QVERIFY(r->decidida());
        QCOMPARE(r->ganador, QStringLiteral("0x") + QLatin1String(kAlice));
        QCOMPARE(r->numero, 4);
        QCOMPARE(r->bloque, quint64(950));
        // destinoDe() takes the number as played, from 1 to 10, so number 4 reads the fourth code.
        // Numbers 0 and 11 give Nada instead of reading outside the array.
        QCOMPARE(r->destinoDe(4), Destino::PremioPerdido);
        QCOMPARE(r->destinoDe(3), Destino::ReembolsoAcreditado);
        QCOMPARE(r->destinoDe(10), Destino::ReembolsoPagado);
        QCOMPARE(r->destinoDe(0), Destino::Nada);
        QCOMPARE(r->destinoDe(11), Destino::Nada);
    }

    // A history page: each entry with its time and its round's result, 22 words an item; a bad
    // result or a result of a round the entry cannot be in fails the page.
    void historial()
    {
        const QByteArray alice = addressWord(kAlice), cero = w(0);
        const QByteArray drawn = resultado(2, 10, alice, 4, 950, {0, 0, 0, 1});
        // Three players is the smallest count that fits the second entry below, which holds number
        // 3.
        const QByteArray filling = resultado(0, 3, cero, 0, 0, {});
        // An item is 6 entry words, 1 time word and 15 result words, 704 bytes in all.
        const auto p = decodeHistorialDe(pagina(2, {entrada(1, 4, 3, 7, 900, 'a') + w(1766000000) + drawn,
                                                    entrada(2, 1, 0, 3, 960, 'b') + w(1766000500) + filling}),
                                         0, 50);
        if (!p)
            QFAIL(qPrintable(p.errorText()));
        QCOMPARE(p->total, quint64(2));
        QCOMPARE(p->items.size(), 2);
        QCOMPARE(p->items[0].entrada, (EntradaRegistro{1, 4, 3, 7, 900, chain::toHex(hashWord('a')).toLower()}));
        QCOMPARE(p->items[0].tiempo, qint64(1766000000));
        QCOMPARE(p->items[0].resultado, *decodeResultadoRonda(drawn));
        QCOMPARE(p->items[1].resultado.estado, EstadoRonda::Llenando);
        QCOMPARE(p->items[1].tiempo, qint64(1766000500));
        // A drawn round without its winner, a round with fewer players than the entry's number, a
        // page cut short.
        QVERIFY(!decodeHistorialDe(pagina(1, {entrada(1, 4, 3, 7, 900, 'a') + w(1) + resultado(2, 10, cero, 0, 950, {})}), 0, 50));
        // The entry holds number 7, but its round reports 6 players, so the two halves contradict
        // each other.
        QVERIFY(!decodeHistorialDe(pagina(1, {entrada(1, 4, 3, 7, 900, 'a') + w(1) + resultado(0, 6, cero, 0, 0, {})}), 0, 50));
        QVERIFY(!decodeHistorialDe(pagina(1, {entrada(1, 4, 3, 7, 900, 'a') + w(1) + filling}).chopped(32), 0, 50));
        // The two calls take the same arguments, so the selector is what tells them apart.
        QVERIFY(historialDeCall(QStringLiteral("0x") + QLatin1String(kAlice), 0, 50)->left(4)
                != entradasDeCall(QStringLiteral("0x") + QLatin1String(kAlice), 0, 50)->left(4));
    }

    void estadoCanasta()
    {
        // Three words: the count, the finished flag and the round.
        const auto e = decodeEstadoCanasta(w(3) + w(0) + w(17));
        QVERIFY(e);
        QCOMPARE(e->cantidad, 3);
        QVERIFY(!e->finalizada);
        QCOMPARE(e->ronda, quint64(17));
        QVERIFY(decodeEstadoCanasta(w(10) + w(1) + w(17))->finalizada);
        QVERIFY(!decodeEstadoCanasta(w(3) + w(2) + w(17)));    // a bool is 0 or 1
        // A basket holds at most 10, the count accepted two checks above.
        QVERIFY(!decodeEstadoCanasta(w(11) + w(0) + w(17)));
        QVERIFY(!decodeEstadoCanasta(w(3) + w(0)));
    }
};

// Runs on a core application, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ContractRecordsTest)
#include "contract_records_test.moc"
