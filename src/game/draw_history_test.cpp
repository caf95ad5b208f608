// "Mis sorteos" from the contract's records: rows from entries and round records (pure), the
// store keyed by chain, contract and wallet, and the reading over a scripted chain (pages from
// the end for 30 days, decided rounds kept, failures); the scan's block ranges and record.
#include "chain/hex.h"
#include "game/draw_chain_fake.h"
#include "game/draw_history.h"

#include "core/lifetime.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::game;
using records::EntradaRegistro;
using records::EstadoRonda;
using records::ResultadoRonda;
using testing::FakeDrawChain;

namespace {

const QString kMe = QStringLiteral("0x") + QString(40, QLatin1Char('a'));
const QString kOther = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
const QString kContract = QStringLiteral("0x") + QString(40, QLatin1Char('c'));
const chain::u256 kPrecio1(10'000'000'000'000'000ULL);   // 0.01 BNB
constexpr qint64 kDia = 24 * 3600;
constexpr qint64 kAhora = 1'800'000'000;   // seconds since the epoch: "now" on the test's clock

QString hashOf(int i) { return QStringLiteral("0x%1").arg(i, 64, 16, QLatin1Char('0')); }
EntradaRegistro entrada(int nido, int canasta, quint64 ronda, int numero, quint64 bloque, int hash = 1)
{
    return EntradaRegistro{nido, canasta, ronda, numero, bloque, hashOf(hash)};
}
// "S <winner me|other> <number> <codes as ten digits>" drawn, "A" voided, "L" filling, "D" drawing.
ResultadoRonda resultado(const QString &spec)
{
    const QStringList w = spec.split(' ');
    if (w[0] == "A")
        return testing::ronda(EstadoRonda::Anulada, 10, {}, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
    if (w[0] == "L")
        return testing::llenando(3);
    if (w[0] == "D")
        return testing::sorteando();
    std::array<int, 10> d{};
    for (int i = 0; i < 10; ++i)
        d[size_t(i)] = w[3][i].digitValue();
    return testing::ronda(EstadoRonda::Sorteada, 10, w[1] == "me" ? kMe : kOther, w[2].toInt(), d);
}
rpc::Log logAt(quint64 block, quint64 index, const QString &tx)
{
    rpc::Log l;
    l.address = kContract;
    l.topics = {QStringLiteral("0x01"), chain::toHex(chain::toWord(2))};
    l.data = chain::toWord(3);
    l.blockNumber = block;
    l.logIndex = index;
    l.transactionHash = QStringLiteral("0x") + QString(62, QLatin1Char('0')) + tx;
    return l;
}
JournalRecord entryRecord(int hash, const QString &tx, qint64 timeMs, quint64 chainId = 56)
{
    JournalRecord j;
    j.kind = JournalRecord::Kind::Entry;
    j.chainId = chainId;
    j.txHash = QStringLiteral("0x") + QString(62, QLatin1Char('0')) + tx;
    j.from = kMe;
    j.contract = kContract;
    j.nido = 2;
    j.canasta = 7;
    j.hash = hashOf(hash);
    j.time = timeMs;
    return j;
}

// The reading over a scripted chain, with its own preferences file and a manual clock at kAhora.
struct Reader {
    QTemporaryDir dir;
    ManualClock clock{kAhora * 1000};
    Lifetime life;
    FakeDrawChain chain;
    QMap<QString, ResultadoRonda> rounds;   // what resultadoRonda answers, by round key

    DrawHistory::Outcome read(quint64 chainId = 56, const QString &contract = kContract)
    {
        chain.rondaScript.clear();
        DrawHistory::Setup s;
        s.walletAddress = kMe;
        s.contractAddress = contract;
        s.chainId = chainId;
        s.preferencesFile = dir.filePath("prefs.conf");
        s.clock = &clock;
        s.alive = life.token();
        DrawHistory h(chain, s);
        // Every round read is answered from `rounds` (filling when absent), in the order asked.
        std::optional<DrawHistory::Outcome> out;
        auto task = h.read({}, {{1, kPrecio1}, {2, kPrecio1 * 2}});
        std::move(task).then([&](DrawHistory::Outcome o) { out = o; });
        for (int i = 0; i < 1000 && !out; ++i) {
            if (!chain.rondaWaiting.empty()) {
                const auto &c = chain.rondaWaiting.front();
                const QString k = roundKey(c.nido, c.canasta, c.ronda);
                chain.answerRonda(rounds.value(k, testing::llenando(3)));
            } else {
                QCoreApplication::processEvents();
            }
        }
        if (!out) {
            DrawHistory::Outcome unfinished;
            unfinished.cancelled = true;
            return unfinished;
        }
        return *out;
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<EntradaRegistro>)

class DrawHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<QList<EntradaRegistro>>("entradas");
        QTest::addColumn<QStringList>("resultados");   // one per entry, "" for not read
        QTest::addColumn<QStringList>("expected");     // "estado nido canasta numero [numeroGanador|monto]"
        using E = QList<EntradaRegistro>;
        QTest::newRow("filling: running") << E{entrada(2, 7, 0, 3, 10)} << QStringList{"L"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("drawing: running") << E{entrada(2, 7, 0, 3, 10)} << QStringList{"D"} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("not read: running") << E{entrada(2, 7, 0, 3, 10)} << QStringList{""} << QStringList{"enCurso 2 7 3"};
        QTest::newRow("another player won")
            << E{entrada(2, 7, 0, 3, 10)} << QStringList{"S other 5 0000100000"} << QStringList{"ganadoPorOtro 2 7 3 5"};
        QTest::newRow("the wallet won: 90 % of ten prices")
            << E{entrada(1, 7, 0, 3, 10)} << QStringList{"S me 3 0010000000"} << QStringList{"ganado 1 7 3 90000000000000000"};
        QTest::newRow("the wallet won and refused the prize")
            << E{entrada(2, 7, 0, 3, 10)} << QStringList{"S me 3 3323333333"} << QStringList{"premioNoEntregado 2 7 3"};
        QTest::newRow("winner refused: refunded the price")
            << E{entrada(2, 7, 0, 3, 10)} << QStringList{"S other 5 3333233333"}
            << QStringList{"reembolsado 2 7 3 20000000000000000"};
        QTest::newRow("winner refused, refund credited: pending")
            << E{entrada(2, 7, 0, 3, 10)} << QStringList{"S other 5 3343233333"}
            << QStringList{"pagoPendiente 2 7 3 20000000000000000"};
        QTest::newRow("voided: the entry credited")
            << E{entrada(2, 7, 0, 3, 10)} << QStringList{"A"} << QStringList{"pagoPendiente 2 7 3 20000000000000000 anulada"};
        QTest::newRow("two rounds of one basket, newest first")
            << E{entrada(2, 7, 0, 3, 10), entrada(2, 7, 1, 8, 40, 2)} << QStringList{"S other 5 0000100000", "L"}
            << QStringList{"enCurso 2 7 8", "ganadoPorOtro 2 7 3 5"};
        QTest::newRow("a nest without a price: no amount")
            << E{entrada(3, 7, 0, 3, 10)} << QStringList{"S other 5 3333233333"} << QStringList{"reembolsado 3 7 3"};
    }
    void rows()
    {
        QFETCH(QList<EntradaRegistro>, entradas);
        QFETCH(QStringList, resultados);
        QFETCH(QStringList, expected);
        QMap<QString, ResultadoRonda> read;
        for (int i = 0; i < entradas.size(); ++i)
            if (!resultados[i].isEmpty())
                read.insert(roundKey(entradas[i].nido, entradas[i].canasta, entradas[i].ronda), resultado(resultados[i]));
        const auto got = buildDrawRows(entradas, read, {}, {}, kMe, kContract, 56, {{1, kPrecio1}, {2, kPrecio1 * 2}});
        QStringList out;
        for (const DrawRow &r : got) {
            QString line = QStringLiteral("%1 %2 %3 %4").arg(r.toVariant().value("estado").toString()).arg(r.nido).arg(r.canasta).arg(r.numero);
            if (r.estado == DrawRow::Estado::GanadoPorOtro)
                line += QStringLiteral(" %1").arg(r.numeroGanador);
            if (r.monto)
                line += QStringLiteral(" ") + chain::toDecimal(*r.monto);
            if (r.anulada)
                line += QStringLiteral(" anulada");
            out << line;
        }
        QCOMPARE(out, expected);
    }

    void runningRowCarriesTheIncubatorValues()
    {
        const auto got = buildDrawRows({entrada(2, 7, 4, 3, 1234)}, {}, {{1234, 1700000000}}, {}, kMe, kContract, 56, {});
        QCOMPARE(got.size(), 1);
        const QVariantMap v = got[0].toVariant();
        QCOMPARE(v.value("seguir").toBool(), true);
        QCOMPARE(v.value("nido").toInt(), 2);
        QCOMPARE(v.value("canasta").toInt(), 7);
        QCOMPARE(v.value("numero").toInt(), 3);
        QCOMPARE(v.value("bloqueEntrada").toLongLong(), 1234);
        QCOMPARE(v.value("ronda").toLongLong(), 4);
        QCOMPARE(v.value("fecha").toLongLong(), qint64(1700000000) * 1000);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("resultado");
        QTest::addColumn<int>("nido");
        QTest::addColumn<QString>("texto");
        QTest::newRow("won") << "S me 3 0010000000" << 1 << "🏆 ¡Ganaste 0.09 BNB!";
        QTest::newRow("won, price unknown") << "S me 3 0010000000" << 3 << "🏆 ¡Ganaste!";
        QTest::newRow("other") << "S other 4 0001000000" << 2 << "Ganó el Nº 4";
        QTest::newRow("refunded") << "S other 4 3332333333" << 1 << "💸 Reembolsado: 0.01 BNB";
        QTest::newRow("pending") << "S other 4 3342333333" << 1 << "💰 Pago pendiente de retirar: 0.01 BNB";
        QTest::newRow("voided") << "A" << 1 << "💰 Canasta anulada, entrada acreditada: 0.01 BNB para retirar";
        QTest::newRow("prize refused") << "S me 3 3323333333" << 1 << "⚠️ Ganaste, pero tu billetera rechazó el premio";
        QTest::newRow("running") << "D" << 1 << "🥚 En curso";
    }
    void texts()
    {
        QFETCH(QString, resultado);
        QFETCH(int, nido);
        QFETCH(QString, texto);
        const auto got = buildDrawRows({entrada(nido, 7, 0, 3, 10)}, {{roundKey(nido, 7, 0), ::resultado(resultado)}}, {},
                                       {}, kMe, kContract, 56, {{1, kPrecio1}, {2, kPrecio1 * 2}});
        QCOMPARE(got.first().estadoTexto(), texto);
    }

    // Journal entries the records lack come first as sent, newest first; one the records hold
    // (the same payment hash) lends the row its transaction; other chains, contracts and wallets
    // do not count.
    void journalRows()
    {
        JournalRecord otherChain = entryRecord(9, "e9", 5000, 97);
        JournalRecord otherContract = entryRecord(8, "e8", 5000);
        otherContract.contract = QStringLiteral("0x") + QString(40, QLatin1Char('d'));
        JournalRecord otherWallet = entryRecord(7, "e7", 5000);
        otherWallet.from = kOther;
        JournalRecord payment = entryRecord(6, "e6", 5000);
        payment.kind = JournalRecord::Kind::Payment;
        const QList<JournalRecord> journal{entryRecord(1, "e1", 1000), entryRecord(2, "e2", 2000), entryRecord(3, "e3", 3000),
                                           otherChain, otherContract, otherWallet, payment};
        const auto got = buildDrawRows({entrada(2, 7, 0, 3, 10, 1)}, {}, {}, journal, kMe, kContract, 56, {});
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].estado, DrawRow::Estado::Enviada);
        QCOMPARE(got[0].hashPago, hashOf(3));
        QCOMPARE(got[0].fecha, std::optional<qint64>(3));
        QCOMPARE(got[1].hashPago, hashOf(2));
        QCOMPARE(got[0].toVariant().value("seguir").toBool(), false);
        QCOMPARE(got[2].estado, DrawRow::Estado::EnCurso);
        QVERIFY(got[2].txEntrada.endsWith("e1"));
    }

    void storeKeyAndRoundTrip()
    {
        // One key per chain, contract and wallet, whatever their case.
        QCOMPARE(historyStoreKey(56, kContract.toUpper().replace("0X", "0x"), kMe),
                 QStringLiteral("historialSorteos/56/%1/%2").arg(kContract, kMe));
        QVERIFY(historyStoreKey(97, kContract, kMe) != historyStoreKey(56, kContract, kMe));
        HistoryStore s;
        s.rondas.insert(roundKey(2, 7, 0), resultado("S other 5 3343233333"));
        s.rondas.insert(roundKey(1, 1, 9), resultado("A"));
        s.tiempos.insert(10, 1700000000);
        const HistoryStore back = HistoryStore::fromJson(s.toJson());
        QCOMPARE(back.rondas, s.rondas);
        QCOMPARE(back.tiempos, s.tiempos);
        // Damaged or undecided rounds read as not stored (read again), never as wrong ones.
        QJsonObject o = s.toJson();
        QJsonObject rondas = o.value("rondas").toObject();
        QJsonObject bad = rondas.value(roundKey(2, 7, 0)).toObject();
        bad.insert("destinos", QJsonArray{1, 2, 3});
        rondas.insert(roundKey(2, 7, 0), bad);
        QJsonObject open = rondas.value(roundKey(1, 1, 9)).toObject();
        open.insert("estado", 1);
        rondas.insert(roundKey(1, 1, 9), open);
        o.insert("rondas", rondas);
        QVERIFY(HistoryStore::fromJson(o).rondas.isEmpty());
        QVERIFY(HistoryStore::fromJson(QJsonObject{{"rondas", "x"}, {"tiempos", QJsonArray{1}}}).rondas.isEmpty());
        // A voided round that names a winner's number, and a drawn one whose winner is not an
        // address, are not rounds the contract gives: not stored either.
        QJsonObject odd = s.toJson();
        QJsonObject oddRondas = odd.value("rondas").toObject();
        QJsonObject voided = oddRondas.value(roundKey(1, 1, 9)).toObject();
        voided.insert("numero", 1);
        oddRondas.insert(roundKey(1, 1, 9), voided);
        QJsonObject drawn = oddRondas.value(roundKey(2, 7, 0)).toObject();
        drawn.insert("ganador", QStringLiteral("0x") + QString(40, QLatin1Char('z')));
        oddRondas.insert(roundKey(2, 7, 0), drawn);
        odd.insert("rondas", oddRondas);
        QVERIFY(HistoryStore::fromJson(odd).rondas.isEmpty());
    }

    // Pages of 50 from the end until an entry older than 30 days (or the first one), each one
    // call with its entries' times and rounds: nothing else is read; the decided rounds and the
    // times are kept under the chain's, contract's and wallet's key.
    void readsThirtyDaysOfPages()
    {
        Reader r;
        QList<EntradaRegistro> all;
        for (int i = 0; i < 130; ++i)
            all << entrada(1 + i % 3, 1 + i % 10, quint64(i / 10), 1 + i % 10, quint64(1000 + i), i);
        r.chain.entradas = all;
        // Entries 0..79 are 40 days old, the rest 1 day: the page [30, 80) starts with an old one.
        for (int i = 0; i < 130; ++i)
            r.chain.tiempos.insert(quint64(1000 + i), kAhora - (i < 80 ? 40 : 1) * kDia);
        for (int i = 80; i < 130; ++i)
            if (i % 2 == 0)
                r.rounds.insert(roundKey(1 + i % 3, 1 + i % 10, quint64(i / 10)), resultado("S other 5 0000100000"));
        r.chain.resultadoDe = [&r](int n, int c, quint64 ronda) {
            return r.rounds.value(roundKey(n, c, ronda), testing::llenando(3));
        };
        const auto first = r.read();
        QVERIFY(first.error.isEmpty());
        QCOMPARE(first.pages, 2);   // [80,130) young, [30,80) starts old: stop
        QCOMPARE(first.requests, 3);
        QCOMPARE(r.chain.historialSeen.size(), 3);
        QCOMPARE(r.chain.historialSeen[0].maximo, quint64(0));   // the total first
        QCOMPARE(r.chain.historialSeen[1].desde, quint64(80));
        QCOMPARE(r.chain.historialSeen[1].maximo, quint64(50));
        QCOMPARE(r.chain.historialSeen[2].desde, quint64(30));
        QVERIFY(r.chain.rondaSeen.isEmpty() && r.chain.blockTimeSeen.isEmpty() && r.chain.entradasSeen.isEmpty());
        QCOMPARE(first.rows.size(), 100);
        QCOMPARE(first.rows.first().bloqueEntrada, quint64(1129));   // newest first
        QCOMPARE(first.rows.first().fecha, std::optional<qint64>(kAhora - kDia));
        QCOMPARE(first.rows.first().estado, DrawRow::Estado::EnCurso);
        QCOMPARE(first.rows[1].estado, DrawRow::Estado::GanadoPorOtro);
        // Kept: the decided rounds and the times, under this chain's key only.
        const HistoryStore kept = loadHistoryStore(r.dir.filePath("prefs.conf"), historyStoreKey(56, kContract, kMe));
        QCOMPARE(kept.rondas.size(), 25);
        QCOMPARE(kept.tiempos.size(), 100);
        QVERIFY(loadHistoryStore(r.dir.filePath("prefs.conf"), historyStoreKey(97, kContract, kMe)).rondas.isEmpty());
        // Again: the same pages, the same rows.
        const auto second = r.read();
        QCOMPARE(second.rows, first.rows);
        QCOMPARE(second.requests, 3);
    }

    void readsToTheStartAndFailures()
    {
        {   // Fewer than a page, all young: one page, to the start.
            Reader r;
            r.chain.entradas = QList<EntradaRegistro>{entrada(2, 7, 0, 3, 10), entrada(2, 7, 1, 4, 20, 2)};
            r.chain.tiempoPorDefecto = kAhora;
            const auto out = r.read();
            QVERIFY2(out.error.isEmpty() && !out.cancelled, qPrintable(out.error));
            QCOMPARE(out.pages, 1);
            QCOMPARE(out.rows.size(), 2);
        }
        {   // No entries at all.
            Reader r;
            r.chain.entradas = QList<EntradaRegistro>{};
            const auto out = r.read();
            QVERIFY(out.error.isEmpty());
            QVERIFY(out.rows.isEmpty());
            QCOMPARE(r.chain.historialSeen.size(), 1);
        }
        {   // The endpoint refuses the call: the error, and no rows but the journal's.
            Reader r;
            r.chain.entradasFallos.push_back(makeError("JSON-RPC error -32601: Method not found"));
            const auto out = r.read();
            QVERIFY(out.error.contains("-32601"));
            QVERIFY(out.rows.isEmpty());
        }
        {   // Entries without a time: the next page is read too (at least 30 days).
            Reader r;
            QList<EntradaRegistro> all;
            for (int i = 0; i < 60; ++i)
                all << entrada(2, 7, quint64(i), 3, quint64(100 + i), i);
            r.chain.entradas = all;
            const auto out = r.read();
            QCOMPARE(out.pages, 2);
            QCOMPARE(out.rows.size(), 60);
        }
    }

};

QTEST_MAIN(DrawHistoryTest)
#include "draw_history_test.moc"
