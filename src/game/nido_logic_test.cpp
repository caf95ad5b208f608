/*
 * Checks the endpoint, address and label rules with tables of inputs and expected results. Each
 * slot ending in _data fills the rows, and Qt Test then calls the slot of the same base name once
 * per row; shortAndLabels has no table and compares directly. The rules are pure functions, so the
 * slots share no state and may run in any order or alone.
 */
#include "game/nido_logic.h"

#include <QTest>

using namespace zumbelo::nido;

namespace {
// Keeps the texts exactly as given, so a table can feed untrimmed input; expected lists must
// therefore be written in normalised form.
QList<RpcEndpoint> eps(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QList<RpcEndpoint> out;
    for (const auto &[u, c] : list)
        out.append({QString::fromUtf8(u), QString::fromUtf8(c)});
    return out;
}
} // namespace
// Lets a list of endpoints serve as a column type in duplicados_data. The macro specialises a Qt
// template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(QList<RpcEndpoint>)

class NidoLogicTest : public QObject {
    Q_OBJECT
private slots:
    void normalizar_data();
    void normalizar();
    void duplicados_data();
    void duplicados();
    void storedForm_data();
    void storedForm();
    void addChecks_data();
    void addChecks();
    void address_data();
    void address();
    void shortAndLabels();
};

void NidoLogicTest::normalizar_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "https://a.io" << "https://a.io";
    QTest::newRow("one slash") << "https://a.io/" << "https://a.io";
    // Fails if the slashes are removed before the spaces.
    QTest::newRow("two slashes, spaces") << "  https://a.io/x//  " << "https://a.io/x";
    QTest::newRow("inner slashes kept") << "https://a.io//x" << "https://a.io//x";
    // Nothing is left, and eliminarRpcDuplicados drops an entry with such a URL.
    QTest::newRow("only slashes") << " /// " << "";
}

void NidoLogicTest::normalizar()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(normalizarRpcUrl(in), out);
}

void NidoLogicTest::duplicados_data()
{
    QTest::addColumn<QList<RpcEndpoint>>("in");
    QTest::addColumn<QList<RpcEndpoint>>("out");
    QTest::newRow("empty") << QList<RpcEndpoint>{} << QList<RpcEndpoint>{};
    // The first and third URLs become equal once normalised; the third goes, and its 97 with it.
    QTest::newRow("first wins with its chain id")
        << eps({{"https://a/", "56"}, {"https://b", "56"}, {"https://a", "97"}})
        << eps({{"https://a", "56"}, {"https://b", "56"}});
    // The second entry lacks a chain id and must not mark its URL as seen, or the third would be
    // lost too.
    QTest::newRow("empty texts dropped, chain id trimmed")
        << eps({{"  ", "56"}, {"https://a", " "}, {"https://a", " 56 "}})
        << eps({{"https://a", "56"}});
    // URLs are compared as plain text, host included, so these two stay apart.
    QTest::newRow("case matters") << eps({{"https://A", "56"}, {"https://a", "56"}})
                                  << eps({{"https://A", "56"}, {"https://a", "56"}});
}

void NidoLogicTest::duplicados()
{
    QFETCH(QList<RpcEndpoint>, in);
    QFETCH(QList<RpcEndpoint>, out);
    // Compares URL, chain id and order, through RpcEndpoint's own operator==.
    QCOMPARE(eliminarRpcDuplicados(in), out);
}

void NidoLogicTest::storedForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isObject");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("chainId");
    QTest::newRow("strings") << R"({"url":"https://a","chainId":"56"})" << true << "https://a" << "56";
    // Member order does not matter when reading, and the number 56 must come out as "56", not as
    // "56.0" or an empty text.
    QTest::newRow("number chain id") << R"({"chainId":56,"url":"https://a"})" << true << "https://a" << "56";
    // The expected value is the four-letter text "null", not an empty or null QString.
    QTest::newRow("missing members") << R"({})" << true << "null" << "null";
    // Valid JSON, but refused because the top level is not an object.
    QTest::newRow("array") << R"(["https://a"])" << false << "" << "";
    QTest::newRow("not json") << "https://a" << false << "" << "";
}

void NidoLogicTest::storedForm()
{
    QFETCH(QString, text);
    QFETCH(bool, isObject);
    const auto e = endpointFromJson(text);
    QCOMPARE(e.has_value(), isObject);
    // Refused rows end here: there is no endpoint to read, and their last two columns are only
    // fillers.
    if (!e)
        return;
    QFETCH(QString, url);
    QFETCH(QString, chainId);
    QCOMPARE(e->url, url);
    QCOMPARE(e->chainId, chainId);
}

void NidoLogicTest::addChecks_data()
{
    const QString chain = QStringLiteral("❌ Solo se permiten RPC de BNB Chain Mainnet (Chain ID 56).");
    const QString both = QStringLiteral("❌ Debes completar ambos campos.");
    const QString prefix = QStringLiteral("❌ La URL del RPC debe comenzar con \"https://\".");
    const QString host = QStringLiteral("❌ URL inválida. Debe incluir un dominio o dirección válida.");
    const QString dup = QStringLiteral("⚠️ Este RPC ya está agregado.");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("chainId");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("ms");
    QTest::addColumn<qint64>("allowed");
    // Both fields are wrong; the message shows that the chain id is judged first.
    QTest::newRow("other chain, empty url") << "" << "97" << chain << 3000 << qint64(56);
    QTest::newRow("empty chain id") << "https://x.io" << "" << chain << 3000 << qint64(56);
    QTest::newRow("chain id not a number") << "https://x.io" << "56a" << chain << 3000 << qint64(56);
    QTest::newRow("chain id 56, empty url") << "  " << "56" << both << 2000 << qint64(56);
    // The URL is bad on purpose: getting the prefix message proves that the chain id passed, here
    // 0x38 = 56. The next row does the same for a sign and outer spaces.
    QTest::newRow("hex 56 accepted") << "http://x.io" << "0x38" << prefix << 3000 << qint64(56);
    QTest::newRow("signed 56 accepted") << "ftp://x.io" << " +56 " << prefix << 3000 << qint64(56);
    QTest::newRow("upper-case scheme") << "HTTPS://x.io" << "56" << prefix << 3000 << qint64(56);
    // Passes the prefix check and fails only at the host, so it reaches the later message.
    QTest::newRow("no host") << "https://" << "56" << host << 3000 << qint64(56);
    QTest::newRow("duplicate by slashes and spaces") << " https://known.io// " << "56" << dup << 3000 << qint64(56);
    // An empty message means accepted, and the duration then keeps its default of 0.
    QTest::newRow("valid") << "https://new.io//" << "56" << QString() << 0 << qint64(56);
    // On the sandbox only its own chain id goes, and the refusal names it.
    const QString sandbox = QStringLiteral("❌ Solo se permiten RPC de la red del sandbox (Chain ID 560056).");
    QTest::newRow("sandbox: 56 refused") << "https://new.io" << "56" << sandbox << 3000 << qint64(560056);
    // 0x88bb8 is 560056, so the hexadecimal form is accepted for this chain too.
    QTest::newRow("sandbox: its own id") << "https://new.io" << "0x88bb8" << QString() << 0 << qint64(560056);
}

void NidoLogicTest::addChecks()
{
    QFETCH(QString, url);
    QFETCH(QString, chainId);
    QFETCH(QString, message);
    QFETCH(int, ms);
    QFETCH(qint64, allowed);
    // The second entry keeps its final slash, so the duplicate row passes only if the listed URL
    // is normalised as well as the typed one.
    const auto list = eps({{"https://a.io", "56"}, {"https://known.io/", "56"}});
    const AddCheck c = checkNewRpc(url, chainId, list, allowed);
    QCOMPARE(c.message, message);
    QCOMPARE(c.durationMs, ms);
}

void NidoLogicTest::address_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");   // empty: refused
    // The checksummed example address of EIP-55.
    QTest::newRow("checksummed") << "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"
                                 << "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    // Only the second digit's case differs from the row above. The length and characters are
    // right, so the checksum alone refuses it.
    QTest::newRow("bad checksum") << "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed" << "";
    // All upper case counts as one letter case: no checksum is needed, and the missing "0x" is
    // added.
    QTest::newRow("upper, no prefix") << "5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"
                                      << "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    // 38 digits instead of 40; the next row has 40 characters, but one is not hexadecimal.
    QTest::newRow("too short") << "0x5aaeb6053f3e94c9b9a09f33669435e7ef1bea" << "";
    QTest::newRow("not hex") << "0xzaaeb6053f3e94c9b9a09f33669435e7ef1beaed" << "";
}

void NidoLogicTest::address()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    // A refusal becomes an empty text, which cannot be mistaken for a result, since an accepted
    // address has 42 characters.
    QCOMPARE(readAddress(in).value_or(QString()), out);
}

void NidoLogicTest::shortAndLabels()
{
    // Ten characters is the longest text left whole; the next line, with eleven, is the first to
    // be shortened.
    QCOMPARE(shortText(QStringLiteral("0123456789")), QStringLiteral("0123456789"));
    QCOMPARE(shortText(QStringLiteral("0123456789a")), QStringLiteral("012345...789a"));
    // 6 + 56 + 4 = 66 characters, the length of "0x" and 64 digits.
    const QString hash = QStringLiteral("0xabcd") + QString(56, QLatin1Char('0')) + QStringLiteral("9f3e");
    QCOMPARE(shortText(hash), QStringLiteral("0xabcd...9f3e"));
    QCOMPARE(balanceText(std::nullopt), QStringLiteral("Balance: --"));
    QCOMPARE(balanceText(1.5), QStringLiteral("Balance: 1.5000 BNB"));
    // A balance of zero is a known value and must not read "--".
    QCOMPARE(balanceText(0.0), QStringLiteral("Balance: 0.0000 BNB"));
    QCOMPARE(nestLabel(QStringLiteral("Nido Cripto 1"), 0.01), QStringLiteral("Nido Cripto 1 (0.010 BNB)"));
    QCOMPARE(nestLabel(QStringLiteral("Nido Cripto 3"), std::nullopt), QStringLiteral("Nido Cripto 3 (0.000 BNB)"));
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(NidoLogicTest)
#include "nido_logic_test.moc"
