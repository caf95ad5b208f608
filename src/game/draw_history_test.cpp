#include "chain/hex.h"
#include "game/draw_history.h"
#include "game/hash_recovery.h"

#include <QJsonArray>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::game;

namespace {

const QString kMe = QStringLiteral("0x") + QString(40, QLatin1Char('a'));
const QString kOther = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
const QString kContract = QStringLiteral("0x") + QString(40, QLatin1Char('c'));
const GameTopics kTopics{QStringLiteral("0x01"), QStringLiteral("0x02"), QStringLiteral("0x03"),
                         QStringLiteral("0x04"), QStringLiteral("0x05"), QStringLiteral("0x06")};
const chain::u256 kPrecio1(10'000'000'000'000'000ULL);   // 0.01 BNB

QString word(quint64 v) { return chain::toHex(chain::toWord(v)); }
QString txOf(const QString &name) { return QStringLiteral("0x") + QString(62, QLatin1Char('0')) + name; }

// "E|G|R|F|D|A nido canasta me|other amount block index tx": JugadorEntro, GanadorDeclarado,
// Reembolsado, PagoFallido, EntradaDevuelta, PagoAcreditado (the last two with round 1).
rpc::Log logOf(const QString &spec)
{
    const QStringList w = spec.split(' ');
    const QString topic0 = w[0] == "E"   ? kTopics.jugadorEntro
                           : w[0] == "G" ? kTopics.ganadorDeclarado
                           : w[0] == "R" ? kTopics.reembolsado
                           : w[0] == "F" ? kTopics.pagoFallido
                           : w[0] == "D" ? kTopics.entradaDevuelta
                                         : kTopics.pagoAcreditado;
    const QString who = w[3] == "me" ? kMe : kOther;
    rpc::Log l;
    l.address = kContract;
    l.topics = {topic0, word(w[1].toULongLong()), word(w[2].toULongLong()), addressTopic(who)};
    if (w[0] == "A")
        l.topics = {topic0, addressTopic(who), word(w[1].toULongLong()), word(w[2].toULongLong())};
    l.data = chain::toWord(chain::u256(w[4].toStdString()));
    if (w[0] == "D" || w[0] == "A")
        l.data = chain::toWord(1) + l.data;
    l.blockNumber = w[5].toULongLong();
    l.logIndex = w[6].toULongLong();
    l.transactionHash = txOf(w[7]);
    return l;
}

// "estado nido canasta numero [numeroGanador] [monto]"
QString summary(const DrawRow &r)
{
    QString s = r.toVariant().value("estado").toString() + QStringLiteral(" %1 %2 %3").arg(r.nido).arg(r.canasta).arg(r.numero);
    if (r.numeroGanador)
        s += QStringLiteral(" k%1").arg(r.numeroGanador);
    if (r.monto)
        s += QStringLiteral(" %1").arg(chain::toDecimal(*r.monto));
    if (r.anulada)
        s += QStringLiteral(" anulada");
    return s;
}

JournalRecord entryRecord(const QString &tx, const QString &from, qint64 time)
{
    JournalRecord r;
    r.kind = JournalRecord::Kind::Entry;
    r.chainId = 56;
    r.txHash = txOf(tx);
    r.from = from;
    r.contract = kContract;
    r.nido = 1;
    r.canasta = 4;
    r.time = time;
    return r;
}

} // namespace

class DrawHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QStringList>("rows");   // newest first
        QTest::newRow("entry alone: running") << QStringList{"E 2 7 me 3 10 0 e1"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("another player won")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1"} << QStringList{"ganadoPorOtro 2 7 3 k5"};
        QTest::newRow("the wallet won: 90 % of ten prices")
            << QStringList{"E 1 7 me 3 10 0 e1", "G 1 7 me 3 20 0 d1"} << QStringList{"ganado 1 7 3 k3 90000000000000000"};
        QTest::newRow("refunded twice in the draw: added up")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1", "R 2 7 me 1000 20 2 d1", "R 2 7 me 500 20 4 d1"}
            << QStringList{"reembolsado 2 7 3 k5 1500"};
        QTest::newRow("a refund of another draw does not count")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1", "R 2 8 me 1000 30 2 d2"}
            << QStringList{"ganadoPorOtro 2 7 3 k5"};
        QTest::newRow("refund refused: pending withdrawal")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1", "F 2 7 other 9 20 1 d1", "F 2 7 me 700 20 3 d1"}
            << QStringList{"pagoPendiente 2 7 3 k5 700"};
        QTest::newRow("the wallet won and refused the prize")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 me 3 20 0 d1", "F 2 7 me 1 20 1 d1"}
            << QStringList{"premioNoEntregado 2 7 3 k3"};
        QTest::newRow("the previous round's winner, same block, before the entry")
            << QStringList{"G 2 7 other 5 10 0 d0", "E 2 7 me 1 10 3 e1"} << QStringList{"enCurso 2 7 1"};
        QTest::newRow("winners of other baskets and nests are not the round's")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 8 other 5 20 0 d1", "G 3 7 other 6 21 0 d2"}
            << QStringList{"enCurso 2 7 3"};
        QTest::newRow("a winner number 0 is no winner")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 0 20 0 d1"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("two rounds of one basket, newest first")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1", "E 2 7 me 1 30 0 e2"}
            << QStringList{"enCurso 2 7 1", "ganadoPorOtro 2 7 3 k5"};
        QTest::newRow("a winner after the next entry belongs to the later round")
            << QStringList{"E 2 7 me 3 10 0 e1", "E 2 7 me 1 30 0 e2", "G 2 7 other 8 40 0 d2"}
            << QStringList{"ganadoPorOtro 2 7 1 k8", "enCurso 2 7 3"};
        QTest::newRow("logs in any order, several baskets")
            << QStringList{"G 3 1 me 2 50 0 d3", "E 1 4 me 9 40 1 e2", "E 3 1 me 2 45 0 e3", "E 2 7 me 3 10 0 e1",
                           "G 2 7 other 5 20 0 d1"}
            << QStringList{"ganado 3 1 2 k2", "enCurso 1 4 9", "ganadoPorOtro 2 7 3 k5"};
        QTest::newRow("voided round: the entry given back")
            << QStringList{"E 2 7 me 3 10 0 e1", "D 2 7 me 1000 20 1 v1"} << QStringList{"reembolsado 2 7 3 1000 anulada"};
        QTest::newRow("voided round, refund refused: credited")
            << QStringList{"E 2 7 me 3 10 0 e1", "A 2 7 me 1000 20 1 v1"} << QStringList{"pagoPendiente 2 7 3 1000 anulada"};
        QTest::newRow("the round after a voided one is not the entry's")
            << QStringList{"E 2 7 me 3 10 0 e1", "D 2 7 me 1000 20 1 v1", "G 2 7 other 5 30 0 d2"}
            << QStringList{"reembolsado 2 7 3 1000 anulada"};
        QTest::newRow("a draw's credit after a refused refund voids nothing")
            << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 5 20 0 d1", "F 2 7 me 700 20 3 d1", "A 2 7 me 700 20 4 d1"}
            << QStringList{"pagoPendiente 2 7 3 k5 700"};
        QTest::newRow("a draw's credit with the winner not read yet voids nothing")
            << QStringList{"E 2 7 me 3 10 0 e1", "F 2 7 me 700 20 3 d1", "A 2 7 me 700 20 4 d1"}
            << QStringList{"enCurso 2 7 3"};
        QTest::newRow("a hash refund's credit (basket 0) is no round's end")
            << QStringList{"E 2 7 me 3 10 0 e1", "A 2 0 me 700 20 4 h1"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("another wallet's return is not ours")
            << QStringList{"E 2 7 me 3 10 0 e1", "D 2 7 other 1000 20 1 v1"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("another player's entry is no row")
            << QStringList{"E 2 7 other 3 10 0 e1", "G 2 7 other 3 20 0 d1"} << QStringList{};
        QTest::newRow("number out of range is no row") << QStringList{"E 2 7 me 11 10 0 e1"} << QStringList{};
    }

    void rows()
    {
        QFETCH(QStringList, logs);
        QFETCH(QStringList, rows);
        WalletRecord record;
        for (const QString &spec : logs)
            record.addLog(logOf(spec));
        const auto got = buildDrawHistory(record, {}, kMe, kContract, 56, kTopics, {{1, kPrecio1}});
        QStringList out;
        for (const DrawRow &r : got)
            out << summary(r);
        QCOMPARE(out, rows);
    }

    void runningRowCarriesTheIncubatorValues()
    {
        WalletRecord record;
        record.addLog(logOf("E 2 7 me 3 1234 5 e1"));
        record.tiempos.insert(1234, 1700000000);
        const auto got = buildDrawHistory(record, {}, kMe, kContract, 56, kTopics, {});
        QCOMPARE(got.size(), 1);
        const QVariantMap v = got.first().toVariant();
        QCOMPARE(v.value("seguir").toBool(), true);
        QCOMPARE(v.value("nido").toInt(), 2);
        QCOMPARE(v.value("canasta").toInt(), 7);
        QCOMPARE(v.value("numero").toInt(), 3);
        QCOMPARE(v.value("bloqueEntrada").toLongLong(), 1234);
        QCOMPARE(v.value("indiceLogEntrada").toLongLong(), 5);
        QCOMPARE(v.value("fecha").toLongLong(), 1700000000000LL);
        QCOMPARE(v.value("txEntrada").toString(), txOf("e1"));
        QCOMPARE(v.value("estadoTexto").toString(), QStringLiteral("🥚 En curso"));
    }

    void texts_data()
    {
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QString>("text");
        QTest::newRow("won") << QStringList{"E 1 7 me 3 10 0 e1", "G 1 7 me 3 20 0 d1"} << "🏆 ¡Ganaste 0.09 BNB!";
        QTest::newRow("won, price unknown") << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 me 3 20 0 d1"} << "🏆 ¡Ganaste!";
        QTest::newRow("other") << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 4 20 0 d1"} << "Ganó el Nº 4";
        QTest::newRow("refunded") << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 4 20 0 d1",
                                                 "R 2 7 me 20000000000000000 20 1 d1"}
                                  << "💸 Reembolsado: 0.02 BNB";
        QTest::newRow("voided") << QStringList{"E 2 7 me 3 10 0 e1", "D 2 7 me 20000000000000000 20 1 v1"}
                                << "💸 Canasta anulada, entrada devuelta: 0.02 BNB";
        QTest::newRow("pending") << QStringList{"E 2 7 me 3 10 0 e1", "G 2 7 other 4 20 0 d1",
                                                "F 2 7 me 20000000000000000 20 1 d1"}
                                 << "💰 Pago pendiente de retirar: 0.02 BNB";
    }

    void texts()
    {
        QFETCH(QStringList, logs);
        QFETCH(QString, text);
        WalletRecord record;
        for (const QString &spec : logs)
            record.addLog(logOf(spec));
        const auto got = buildDrawHistory(record, {}, kMe, kContract, 56, kTopics, {{1, kPrecio1}});
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().estadoTexto(), text);
    }

    void journalRows()
    {
        WalletRecord record;
        record.addLog(logOf("E 1 4 me 2 10 0 e1"));
        QList<JournalRecord> journal{entryRecord("e1", kMe, 1000),                     // on chain already
                                     entryRecord("e2", kMe, 5000000),                  // not yet
                                     entryRecord("e3", kOther, 6000000),               // another wallet
                                     entryRecord("e4", kMe, 7000000)};
        journal[3].chainId = 97;                                                       // another chain
        JournalRecord payment = entryRecord("p1", kMe, 8000000);
        payment.kind = JournalRecord::Kind::Payment;
        journal << payment;
        const auto got = buildDrawHistory(record, journal, kMe, kContract, 56, kTopics, {});
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].estado, DrawRow::Estado::Enviada);
        QCOMPARE(got[0].txEntrada, txOf("e2"));
        QCOMPARE(got[0].fecha, 5000);
        QCOMPARE(got[0].toVariant().value("seguir").toBool(), false);
        QCOMPARE(got[1].estado, DrawRow::Estado::EnCurso);
    }

    void gaps_data()
    {
        QTest::addColumn<QList<QList<int>>>("read");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<QList<int>>>("gaps");
        using L = QList<QList<int>>;
        QTest::newRow("nothing read") << L{} << 0 << 99 << L{{0, 99}};
        QTest::newRow("all read") << L{{0, 99}} << 10 << 50 << L{};
        QTest::newRow("middle read") << L{{10, 19}} << 0 << 29 << L{{0, 9}, {20, 29}};
        QTest::newRow("adjacent ranges merge") << L{{0, 9}, {10, 19}, {25, 30}} << 0 << 30 << L{{20, 24}};
        QTest::newRow("overlapping added") << L{{5, 15}, {0, 7}, {14, 20}} << 0 << 25 << L{{21, 25}};
        QTest::newRow("one block") << L{{3, 3}} << 3 << 3 << L{};
        QTest::newRow("gap of one block") << L{{0, 4}, {6, 9}} << 0 << 9 << L{{5, 5}};
        QTest::newRow("range beyond") << L{{50, 60}} << 0 << 40 << L{{0, 40}};
        QTest::newRow("empty query") << L{} << 5 << 4 << L{};
    }

    void gaps()
    {
        QFETCH(QList<QList<int>>, read);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<QList<int>>, gaps);
        BlockRanges r;
        for (const auto &p : read)
            r.add(p[0], p[1]);
        QList<QList<int>> got;
        for (const BlockRange &g : r.gaps(from, to))
            got << QList<int>{int(g.from), int(g.to)};
        QCOMPARE(got, gaps);
        // Reading the gaps leaves nothing to read.
        for (const BlockRange &g : r.gaps(from, to))
            r.add(g.from, g.to);
        QVERIFY(r.gaps(from, to).isEmpty());
    }

    void rangeRefusals_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("refusal");
        QTest::newRow("-32005") << "JSON-RPC error -32005: limit exceeded" << true;
        QTest::newRow("range too large") << "JSON-RPC error -32000: block range too large" << true;
        QTest::newRow("max range") << "JSON-RPC error -32602: exceed maximum block range: 50000" << true;
        QTest::newRow("too many results") << "JSON-RPC error -32000: query returned more than 10000 results" << true;
        QTest::newRow("range limit") << "JSON-RPC error -32600: eth_getLogs range limit is 500 blocks" << true;
        QTest::newRow("from above head") << "JSON-RPC error -32602: BlockOutOfRangeError: block height is 5" << false;
        QTest::newRow("method missing") << "JSON-RPC error -32601: Method not found" << false;
        QTest::newRow("time-out") << "TimeoutException: no answer from the RPC within 20000 ms" << false;
        QTest::newRow("refused connection") << "SocketException: Connection refused (127.0.0.1:1)" << false;
    }

    void rangeRefusals()
    {
        QFETCH(QString, error);
        QFETCH(bool, refusal);
        QCOMPARE(isRangeRefusal(error), refusal);
    }

    void recordRoundTrip()
    {
        WalletRecord r;
        r.leidos.add(0, 99);
        r.leidos.add(200, 300);
        r.addLog(logOf("E 2 7 me 3 10 0 e1"));
        r.addLog(logOf("E 2 7 me 3 10 0 e1"));   // the same log twice is kept once
        r.addLog(logOf("G 2 7 other 5 20 0 d1"));
        r.tiempos.insert(10, 1700000000);
        r.busquedas.insert("x:1", 77);
        r.hashesUsados.insert("0xabc");
        r.anclaBloque = 0;
        r.anclaHash = "0xfeed";
        QCOMPARE(r.logs.size(), 2);
        const WalletRecord back = WalletRecord::fromJson(r.toJson());
        QCOMPARE(back.leidos, r.leidos);
        QCOMPARE(back.logs.size(), 2);
        QCOMPARE(back.logs[0].topics, r.logs[0].topics);
        QCOMPARE(back.logs[0].data, r.logs[0].data);
        QCOMPARE(back.logs[1].blockNumber, r.logs[1].blockNumber);
        QCOMPARE(back.logs[1].logIndex, r.logs[1].logIndex);
        QCOMPARE(back.tiempos, r.tiempos);
        QCOMPARE(back.busquedas, r.busquedas);
        QCOMPARE(back.hashesUsados, r.hashesUsados);
        QCOMPARE(back.anclaBloque, r.anclaBloque);
        QCOMPARE(back.anclaHash, r.anclaHash);
        // A damaged record reads as empty, never as a wrong one.
        const WalletRecord junk = WalletRecord::fromJson(QJsonObject{{"leidos", "x"}, {"logs", QJsonArray{1, "y"}}});
        QVERIFY(junk.leidos.ranges().isEmpty());
        QVERIFY(junk.logs.isEmpty());
    }
};

QTEST_MAIN(DrawHistoryTest)
#include "draw_history_test.moc"
