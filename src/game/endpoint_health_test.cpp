/*
 * Drives EndpointHealth with a table of scripted steps and one fixed message scenario. hint()
 * replays each script on a fresh object and compares only the final hint, streak and message, so
 * the rows do not affect one another. message() checks the exact text, the change signal and the
 * return to no message after a success. Probe times are plain integers handed in by the steps, so
 * no clock or network is involved.
 */
#include "game/endpoint_health.h"

#include <QSignalSpy>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::game;

namespace {
const QString A = QStringLiteral("https://a.example");
const QString B = QStringLiteral("https://b.example");
const QString C = QStringLiteral("https://c.example");
// Left out of the built-in list that hint() gives the object, so it stands for an endpoint the
// player added.
const QString MINE = QStringLiteral("https://mine.example");
const QString kDown = QStringLiteral("SocketException: Connection refused (a.example:443)");
} // namespace

class EndpointHealthTest : public QObject {
    Q_OBJECT
private slots:
    // Each script: a list of steps; the hint expected after the last.
    // "sel U"          select U
    // "fail U [text]"  a failure of U (default: a refused connection)
    // "ok U"           a success of U
    // "id U N T"       eth_chainId of U answered N at time T ("err" for a failure)
    void hint_data()
    {
        // Qt Test runs hint_data() first and then hint() once per row; names and types here must
        // match the QFETCH lines there.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("streak");
        QTest::newRow("three failures: the most recent good built-in")
            << QStringList{"sel " + A, "id " + B + " 56 100", "id " + C + " 56 200", "fail " + A, "fail " + A, "fail " + A}
            << C << 3;
        QTest::newRow("two failures: no hint") << QStringList{"sel " + A, "id " + B + " 56 100", "fail " + A, "fail " + A}
                                               << "" << 2;
        // The streak goes 1, 2, 0, 1, 2: four failures in all, yet never three in a row.
        QTest::newRow("a success in between starts again")
            << QStringList{"sel " + A, "id " + B + " 56 1", "fail " + A, "fail " + A, "ok " + A, "fail " + A, "fail " + A}
            << "" << 2;
        QTest::newRow("the selected one itself is never suggested")
            << QStringList{"sel " + A, "id " + A + " 56 900", "id " + B + " 56 100", "fail " + A, "fail " + A, "fail " + A}
            << B << 3;
        QTest::newRow("wrong chain id does not count")
            << QStringList{"sel " + A, "id " + B + " 56 100", "id " + C + " 97 200", "fail " + A, "fail " + A, "fail " + A}
            << B << 3;
        QTest::newRow("a later failed probe withdraws a candidate")
            << QStringList{"sel " + A, "id " + B + " 56 100", "id " + C + " 56 200", "id " + C + " err 300", "fail " + A,
                           "fail " + A, "fail " + A}
            << B << 3;
        QTest::newRow("no candidate: no hint")
            << QStringList{"sel " + A, "fail " + A, "fail " + A, "fail " + A} << "" << 3;
        // The hint must also be worked out when a probe arrives, not only on a failure: the streak
        // is already 3 when B answers.
        QTest::newRow("a probe after the third failure brings the hint")
            << QStringList{"sel " + A, "fail " + A, "fail " + A, "fail " + A, "id " + B + " 56 5"} << B << 3;
        QTest::newRow("the player's own endpoint fails: a built-in is suggested")
            << QStringList{"sel " + MINE, "id " + A + " 56 7", "fail " + MINE, "fail " + MINE, "fail " + MINE} << A << 3;
        QTest::newRow("the player's own endpoint is never a candidate")
            << QStringList{"sel " + A, "id " + MINE + " 56 7", "fail " + A, "fail " + A, "fail " + A} << "" << 3;
        QTest::newRow("failures of another endpoint do not count")
            << QStringList{"sel " + A, "id " + C + " 56 1", "fail " + B, "fail " + B, "fail " + B} << "" << 0;
        // Only the last step counts: the two JSON-RPC texts leave the streak at 0, the default
        // refused connection makes it 1.
        QTest::newRow("reverts are not the endpoint's failures")
            << QStringList{"sel " + A, "id " + B + " 56 1", "fail " + A + " JSON-RPC error 3: execution reverted: hash ya utilizado",
                           "fail " + A + " JSON-RPC error -32000: insufficient funds", "fail " + A}
            << "" << 1;
        QTest::newRow("time-outs, throttling and 5xx count")
            << QStringList{"sel " + A, "id " + B + " 56 1", "fail " + A + " TimeoutException: no answer",
                           "fail " + A + " HTTP 429: Too many requests", "fail " + A + " HTTP 502: Bad Gateway"}
            << B << 3;
        QTest::newRow("another selection ends the streak")
            << QStringList{"sel " + A, "id " + B + " 56 1", "fail " + A, "fail " + A, "fail " + A, "sel " + C} << "" << 0;
        // The script writes A with and without a slash and B with two; the three failures still
        // add up to one streak, and the expected hint has no slash.
        QTest::newRow("trailing slashes do not make another endpoint")
            << QStringList{"sel " + A + "/", "id " + B + "// 56 1", "fail " + A, "fail " + A + "/", "fail " + A} << B << 3;
    }

    void hint()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, hint);
        QFETCH(int, streak);
        // B goes in with a trailing slash while the rows expect it without, so every row that
        // suggests B also checks the constructor's normalising.
        EndpointHealth h({A, B + "/", C}, 56);
        for (const QString &step : steps) {
            // Words are split at single spaces: w[1] is the URL, and an error text of several
            // words is joined again from w[2] on. An id step needs all four words, with the time
            // in w[3] even after err.
            const QStringList w = step.split(' ');
            if (w[0] == "sel")
                h.setSelected(w[1]);
            else if (w[0] == "fail")
                h.recordOutcome(w[1], w.size() > 2 ? w.mid(2).join(' ') : kDown);
            else if (w[0] == "ok")
                h.recordOutcome(w[1]);
            else if (w[0] == "id")
                h.recordChainId(w[1], w[2] == "err" ? Result<quint64>(makeError("x")) : Result<quint64>(w[2].toULongLong()),
                                w[3].toLongLong());
        }
        QCOMPARE(h.sugerencia(), hint);
        QCOMPARE(h.fallosSeguidos(), streak);
        QCOMPARE(h.mensaje().isEmpty(), hint.isEmpty());
        if (!hint.isEmpty())
            QVERIFY(h.mensaje().contains(hint));
        // Only a hint: the selection stays.
        QVERIFY(h.selected() != hint || hint.isEmpty());
    }

    void message()
    {
        EndpointHealth h({A, B}, 56);
        QSignalSpy changed(&h, &EndpointHealth::sugerenciaChanged);
        h.setSelected(A);
        h.recordChainId(B, Result<quint64>(56), 1);
        for (int i = 0; i < 3; ++i)
            h.recordOutcome(A, kDown);
        QCOMPARE(h.mensaje(),
                 QStringLiteral("⚠️ El RPC seleccionado falló 3 veces seguidas. Puedes cambiar a https://b.example, "
                                "que respondió hace poco."));
        QVERIFY(changed.size() >= 1);
        h.recordOutcome(A);
        QVERIFY(h.mensaje().isEmpty());
        QCOMPARE(h.selected(), A);
    }
};

// QTEST_MAIN supplies main(); the moc file is included below because the Q_OBJECT class is defined
// in this .cpp.
QTEST_MAIN(EndpointHealthTest)
#include "endpoint_health_test.moc"
