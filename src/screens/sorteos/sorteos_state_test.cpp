// "Mis sorteos" without a window, on the sandbox chain through its HTTPS front, with the test
// session's keyring: the rows of a wallet that has a draw won by another player and one still
// running, read back from the chain alone; the incubator's values of "Seguir sorteo"; the
// explorer links; the nest screen's opening, which adds a paid hash missing from the ledger
// and says so once; and, last because it moves the chain's clock, the refunds the page offers
// once the running basket is stalled and the unused hash is past its delay.

#include "game/hash_ledger.h"
#include "game/explorer.h"
#include "game/testing/devchain_support.h"
#include "screens/nido/nido_screen_state.h"
#include "screens/sorteos/sorteos_screen_state.h"
#include "session/draw_book.h"
#include "session/session.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zumbelo;
using namespace zumbelo::testsupport;
using game::DrawRow;
using sorteos::SorteosScreenState;

namespace {

int numberOf(const QString &wallet, int nido, int canasta)
{
    return int(view(QStringLiteral("numeroDeJugador"),
                    {chain::AbiValue::address(*chain::parseAddress(wallet)), chain::AbiValue::number(nido),
                     chain::AbiValue::number(canasta)})
                   .first()
                   .toNumber());
}

// A basket of the nest the wallet can enter now (not waiting for a draw).
const QString kTx = QStringLiteral("0x") + QString(64, QLatin1Char('a'));
const QString kTx2 = QStringLiteral("0x") + QString(64, QLatin1Char('b'));

} // namespace

class SorteosStateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void rowsFromTheChainAndSeguirValues();
    void explorerLinks_data();
    void explorerLinks();
    void withoutAWalletNothingIsRead();
    void nestOpeningRecoversAMissingHash();
    void restoreRecoversAtOnce();
    void refundsOfferedOnlyWhenOpen();

private:
    void setValues(SorteosScreenState &s) const;

    QTemporaryDir m_dir;
    wallet::WalletData m_w;
    store::Keyring m_keyring;   // the wallet's record and the ledger of its nest screen
    int m_cDrawn = 0, m_nDrawn = 0, m_kDrawn = 0;
    int m_cRunning = 0, m_nRunning = 0;
    QString m_unused;           // paid outside the ledger of m_keyring
};

void SorteosStateTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppConfig cfg = *AppConfig::fromSandboxDescriptor(qEnvironmentVariable("ZUMBELO_DEVCHAIN"));
    cfg.keyringService = uniqueService("sorteos");
    cfg.settingsFile = m_dir.filePath(QStringLiteral("app.conf"));
    AppConfig::setCurrent(cfg);
    m_keyring = store::Keyring(cfg.keyringService);
    m_w = *wallet::createWalletData();
    const QStringList keys{QStringLiteral("mnemonic"), QStringLiteral("privateKey"), QStringLiteral("publicAddress"),
                           QStringLiteral("userId"), QStringLiteral("userIdSignature")};
    const QStringList values{m_w.mnemonic, m_w.privateKey, m_w.publicAddress, m_w.userId, m_w.userIdSignature};
    for (int i = 0; i < keys.size(); ++i)
        kwrite(m_keyring, keys[i], values[i]);
    fund(m_w.publicAddress, kOneBnb * 2);

    // Payments made elsewhere (another machine with the same phrase): their own keyring.
    const store::Keyring elsewhere(uniqueService("sorteos-elsewhere"));
    kwrite(elsewhere, QStringLiteral("privateKey"), m_w.privateKey);

    // A draw another player won.
    const QString h1 = pay(m_w, elsewhere, 2);
    m_cDrawn = freeBasket(2);
    QVERIFY(enterDirectly(m_w, h1, 2, m_cDrawn));
    m_nDrawn = numberOf(m_w.publicAddress, 2, m_cDrawn);
    fill(2, m_cDrawn, 10);
    m_kDrawn = m_nDrawn == 10 ? 1 : 10;
    draw(2, m_cDrawn, m_kDrawn);
    // A draw still running.
    const QString h2 = pay(m_w, elsewhere, 1);
    m_cRunning = freshBasket(1);
    QVERIFY(enterDirectly(m_w, h2, 1, m_cRunning));
    m_nRunning = numberOf(m_w.publicAddress, 1, m_cRunning);
    // Paid and never used.
    m_unused = pay(m_w, elsewhere, 3).toLower();
}

void SorteosStateTest::setValues(SorteosScreenState &s) const
{
    s.setProperty("rpcUrl", rpcUrl());
    s.setProperty("contractAddress", contractAddress());
    s.setProperty("contractAbi", QString::fromUtf8(abiJson()));
    s.setProperty("walletAddress", m_w.publicAddress);
    s.setProperty("chainId", qulonglong(devchainChainId()));
    s.setProperty("precios", QVariantMap{{QStringLiteral("1"), chain::toDecimal(nestPrice(1))},
                                         {QStringLiteral("2"), chain::toDecimal(nestPrice(2))}});
}

void SorteosStateTest::rowsFromTheChainAndSeguirValues()
{
    SorteosScreenState::Options o;
    o.preferencesFile = m_dir.filePath(QStringLiteral("rows.conf"));
    o.keyringService = uniqueService("sorteos-empty-journal");   // a new machine: no journal
    o.sandbox = true;
    SorteosScreenState s(o);
    setValues(s);
    QVERIFY(!s.aviso().isEmpty());   // before the read: "Buscando…"
    s.start();
    QVERIFY(s.cargando());
    QVERIFY(QTest::qWaitFor([&] { return !s.cargando(); }, 120000));

    const QVariantList filas = s.filas();
    QCOMPARE(filas.size(), 2);
    QVERIFY(s.aviso().isEmpty());
    const QVariantMap running = filas[0].toMap(), drawn = filas[1].toMap();
    QCOMPARE(running.value("estado").toString(), QStringLiteral("enCurso"));
    QCOMPARE(running.value("titulo").toString(), QStringLiteral("Nido 1 · Canasta %1 · Nº %2").arg(m_cRunning).arg(m_nRunning));
    QCOMPARE(running.value("seguir").toBool(), true);
    QCOMPARE(drawn.value("estado").toString(), QStringLiteral("ganadoPorOtro"));
    QCOMPARE(drawn.value("titulo").toString(), QStringLiteral("Nido 2 · Canasta %1 · Nº %2").arg(m_cDrawn).arg(m_nDrawn));
    QCOMPARE(drawn.value("numeroGanador").toInt(), m_kDrawn);
    QCOMPARE(drawn.value("seguir").toBool(), false);
    for (const QVariant &f : filas) {
        QVERIFY(!f.toMap().value("fechaTexto").toString().isEmpty());
        QCOMPARE(f.toMap().value("explorador").toString(), QString());   // the sandbox has no explorer
    }

    // "Seguir sorteo": the incubator's values, the entry's own block and round.
    const LogPosition at = entryLog(m_w.publicAddress, 1, m_cRunning);
    const QVariantMap v = s.valoresIncubadora(0);
    QCOMPARE(v.value("rpcUrl").toString(), rpcUrl());
    QCOMPARE(v.value("contractAddress").toString(), contractAddress());
    QCOMPARE(v.value("contractAbi").toString(), QString::fromUtf8(abiJson()));
    QCOMPARE(v.value("walletAddress").toString(), m_w.publicAddress);
    QCOMPARE(v.value("nido").toInt(), 1);
    QCOMPARE(v.value("canasta").toInt(), m_cRunning);
    QCOMPARE(v.value("numeroJugador").toInt(), m_nRunning);
    QCOMPARE(quint64(v.value("bloqueEntrada").toDouble()), at.block);
    QCOMPARE(qint64(v.value("ronda").toDouble()),
             view(QStringLiteral("estadoCanasta"), {chain::AbiValue::number(1), chain::AbiValue::number(m_cRunning)})[2]
                 .toNumber()
                 .convert_to<qint64>());
    QSignalSpy opened(&s, &SorteosScreenState::abrirIncubadora);
    s.seguir(1);   // a finished draw: nothing opens
    s.seguir(2);   // no such row
    QCOMPARE(opened.size(), 0);
    QVERIFY(s.valoresIncubadora(1).isEmpty());
    s.seguir(0);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toMap(), v);

    // Closed: a second read changes nothing.
    s.close();
    s.start();
    QVERIFY(!s.cargando());
    s.seguir(0);
    QCOMPARE(opened.size(), 1);
}

void SorteosStateTest::explorerLinks_data()
{
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<int>("chainId");
    QTest::addColumn<QString>("txEntrada");
    QTest::addColumn<qulonglong>("bloque");
    QTest::addColumn<QString>("url");
    QTest::newRow("mainnet: the entry") << false << 56 << kTx << qulonglong(900) << game::explorerTxUrl(56, kTx).toString();
    QTest::newRow("testnet: the entry") << false << 97 << kTx << qulonglong(0) << game::explorerTxUrl(97, kTx).toString();
    QTest::newRow("no transaction: the entry's block") << false << 56 << QString() << qulonglong(900)
                                                       << game::explorerBlockUrl(56, 900).toString();
    QTest::newRow("neither") << false << 56 << QString() << qulonglong(0) << QString();
    QTest::newRow("the sandbox, though chain 56") << true << 56 << kTx << qulonglong(900) << QString();
    QTest::newRow("a chain without an explorer") << false << 1337 << kTx << qulonglong(900) << QString();
    QTest::newRow("a malformed hash") << false << 56 << QStringLiteral("0x12\"><script>") << qulonglong(0) << QString();
}

void SorteosStateTest::explorerLinks()
{
    QFETCH(bool, sandbox);
    QFETCH(int, chainId);
    QFETCH(QString, txEntrada);
    QFETCH(qulonglong, bloque);
    QFETCH(QString, url);
    SorteosScreenState::Options o;
    o.sandbox = sandbox;
    SorteosScreenState s(o);
    s.setProperty("chainId", chainId);
    DrawRow row;
    row.txEntrada = txEntrada;
    row.bloqueEntrada = bloque;
    QCOMPARE(s.explorerUrl(row).toString(), url);
    if (!url.isEmpty())
        QVERIFY(url.startsWith(QStringLiteral("https://")));
}

void SorteosStateTest::withoutAWalletNothingIsRead()
{
    call(QStringLiteral("sandbox_resetStats"));
    SorteosScreenState s;
    setValues(s);
    s.setProperty("walletAddress", QString());
    s.start();
    QVERIFY(!s.cargando());
    QVERIFY(s.filas().isEmpty());
    QVERIFY(s.aviso().contains(QStringLiteral("billetera")));
    QVERIFY(call(QStringLiteral("sandbox_stats")).toObject().value(QStringLiteral("eth_getLogs")).toInt() == 0);
}

void SorteosStateTest::nestOpeningRecoversAMissingHash()
{
    nido::NidoScreenState::Options o;
    o.keyringService = AppConfig::current().keyringService;
    o.preferencesFile = m_dir.filePath(QStringLiteral("nest.conf"));
    o.contractAddress = contractAddress();
    auto *s = new nido::NidoScreenState(o);
    QSignalSpy messages(s, &nido::NidoScreenState::message);
    s->start();
    const auto recovered = [&] {
        for (const auto &m : messages)
            if (m.first().toString().startsWith(QStringLiteral("🔑")))
                return true;
        return false;
    };
    QVERIFY(QTest::qWaitFor(recovered, 120000));
    QCOMPARE(s->paymentHashesMap().value(QStringLiteral("3")).toStringList(), QStringList{m_unused});
    QVERIFY(s->paymentHashesMap().value(QStringLiteral("1")).toStringList().isEmpty());
    QVERIFY(s->paymentHashesMap().value(QStringLiteral("2")).toStringList().isEmpty());
    QCOMPARE(game::ledgerHashes(*game::parsePaymentLedger(*kread(m_keyring, game::HashLedger::currentKey())), 3),
             QStringList{m_unused});
    int said = 0;
    for (const auto &m : messages)
        said += m.first().toString().startsWith(QStringLiteral("🔑"));
    QCOMPARE(said, 1);
    QCOMPARE(messages.last().first().toString(),
             QStringLiteral("🔑 Encontramos un pago tuyo sin usar en el Nido 3: ya está en tu lista de hashes."));
    s->close();
    delete s;
}

// A new machine: the nest screen opens on an empty keyring, the player restores the phrase,
// and the paid hash comes back on that same screen, with the opening's message, without the
// screen being opened again.
void SorteosStateTest::restoreRecoversAtOnce()
{
    nido::NidoScreenState::Options o;
    o.keyringService = uniqueService("sorteos-restored");
    o.preferencesFile = m_dir.filePath(QStringLiteral("restored.conf"));
    o.contractAddress = contractAddress();
    auto *s = new nido::NidoScreenState(o);
    QSignalSpy messages(s, &nido::NidoScreenState::message);
    s->start();
    QVERIFY(QTest::qWaitFor([&] { return !s->property("isLoading").toBool(); }, 30000));
    QVERIFY(!s->walletLoaded());
    QVERIFY(s->restaurarBilletera(m_w.mnemonic).value(QStringLiteral("ok")).toBool());
    const auto recovered = [&] {
        for (const auto &m : messages)
            if (m.first().toString().startsWith(QStringLiteral("🔑")))
                return true;
        return false;
    };
    QVERIFY(QTest::qWaitFor(recovered, 120000));
    QCOMPARE(s->publicAddress(), m_w.publicAddress.toLower());
    QCOMPARE(s->paymentHashesMap().value(QStringLiteral("3")).toStringList(), QStringList{m_unused});
    const auto stored = kread(store::Keyring(o.keyringService), game::HashLedger::currentKey());
    QVERIFY(stored);
    QCOMPARE(game::ledgerHashes(*game::parsePaymentLedger(*stored), 3), QStringList{m_unused});
    s->close();
    delete s;
}

namespace {

chain::u256 balanceOf(const QString &a)
{
    return *chain::parseQuantity(call(QStringLiteral("eth_getBalance"), {a, QStringLiteral("latest")}).toString());
}

quint64 constant(const char *name)
{
    return quint64(view(QString::fromLatin1(name), {}).first().toNumber());
}

} // namespace

void SorteosStateTest::refundsOfferedOnlyWhenOpen()
{
    // The process's wallet, loaded as the nest screen loads it (its ledger now holds m_unused).
    session::Session::Options so;
    so.keyringService = AppConfig::current().keyringService;
    so.preferencesFile = m_dir.filePath(QStringLiteral("session.conf"));
    session::Session session(so);
    std::optional<bool> loaded;
    session.wallet().attach();
    session.wallet().load([&](bool ok) { loaded = ok; });
    QVERIFY(QTest::qWaitFor([&] { return loaded.has_value(); }, 30000));
    QVERIFY(*loaded);
    session.wallet().finishLoad();
    QCOMPARE(session.wallet().ledger()->hashes(3), QStringList{m_unused});
    session.endpoints().attach();
    session.endpoints().loadList();
    QVERIFY(QTest::qWaitFor([&] { return session.endpoints().listLoaded(); }, 30000));
    session.endpoints().initialize();
    QVERIFY(QTest::qWaitFor([&] { return session.endpoints().client() != nullptr; }, 30000));

    SorteosScreenState::Options o;
    o.preferencesFile = m_dir.filePath(QStringLiteral("exits.conf"));
    o.sandbox = true;
    o.session = &session;
    SorteosScreenState s(o);
    setValues(s);
    QSignalSpy confirm(&s, &SorteosScreenState::confirmarSalida);
    const auto read = [&] {
        s.actualizar();
        return QTest::qWaitFor([&] { return !s.cargando(); }, 120000);
    };
    const auto rowOf = [&](int nido, int canasta) {
        for (const QVariant &f : s.filas())
            if (f.toMap().value("nido").toInt() == nido && f.toMap().value("canasta").toInt() == canasta)
                return f.toMap();
        return QVariantMap{};
    };
    const auto indexOf = [&](int nido, int canasta) {
        for (int i = 0; i < s.filas().size(); ++i)
            if (s.filas()[i].toMap().value("nido").toInt() == nido && s.filas()[i].toMap().value("canasta").toInt() == canasta)
                return i;
        return -1;
    };
    // The press, its confirmation accepted, and the exit to its end.
    const auto press = [&](auto &&action) {
        confirm.clear();
        action();
        if (!QTest::qWaitFor([&] { return confirm.size() == 1; }, 60000))
            return false;
        if (!confirm.first().at(1).toString().contains(QStringLiteral("⛽ Comisión máxima de red")))
            return false;
        s.responderSalida(true);
        return QTest::qWaitFor([&] { return !s.salidaOcupada(); }, 90000)
            && QTest::qWaitFor([&] { return !s.cargando(); }, 120000);
    };

    // Before the delays: nothing offered, and a press does nothing.
    QVERIFY(read());
    QCOMPARE(rowOf(1, m_cRunning).value("estado").toString(), QStringLiteral("enCurso"));
    for (const QVariant &f : s.filas())
        QCOMPARE(f.toMap().value("reembolsar").toBool(), false);
    QVERIFY(s.hashesReembolsables().isEmpty());
    s.reembolsarCanasta(indexOf(1, m_cRunning));
    s.reembolsarHash(0);
    QTest::qWait(300);
    QCOMPARE(confirm.size(), 0);
    QVERIFY(!s.salidaOcupada());

    // Past both delays: the running basket (below ten players) and the unused hash are offered;
    // the finished draw is not.
    anvil(QStringLiteral("evm_increaseTime"), {qint64(std::max(constant("PLAZO_CANASTA"), constant("PLAZO_HASH")) + 60)});
    anvil(QStringLiteral("anvil_mine"), {QStringLiteral("0x1")});
    QVERIFY(read());
    QCOMPARE(rowOf(1, m_cRunning).value("reembolsar").toBool(), true);
    QCOMPARE(rowOf(2, m_cDrawn).value("reembolsar").toBool(), false);
    QCOMPARE(s.hashesReembolsables().size(), 1);
    QCOMPARE(s.hashesReembolsables().first().toMap().value("hash").toString(), m_unused);
    QCOMPARE(s.hashesReembolsables().first().toMap().value("nido").toInt(), 3);

    // The basket's refund: the entry is credited to the wallet (it withdraws it later) and the
    // row is read again as a pending payment of a voided round.
    const auto pendiente = [&] {
        return view(QStringLiteral("pagosPendientes"), {chain::AbiValue::address(*chain::parseAddress(m_w.publicAddress))})
            .first()
            .toNumber();
    };
    const chain::u256 owed = pendiente();
    QVERIFY(press([&] { s.reembolsarCanasta(indexOf(1, m_cRunning)); }));
    QCOMPARE(pendiente(), owed + chain::u256(view(QStringLiteral("precioNido"), {chain::AbiValue::number(1)}).first().toNumber()));
    QVERIFY(QTest::qWaitFor([&] { return rowOf(1, m_cRunning).value("estado").toString() == QLatin1String("pagoPendiente"); }, 120000));
    QVERIFY(rowOf(1, m_cRunning).value("anulada").toBool());
    QCOMPARE(rowOf(1, m_cRunning).value("reembolsar").toBool(), false);
    QCOMPARE(rowOf(1, m_cRunning).value("seguir").toBool(), false);

    // The hash's refund: its price comes back (less the fee) and it is no longer offered.
    const chain::u256 before = balanceOf(m_w.publicAddress);
    QVERIFY(press([&] { s.reembolsarHash(0); }));
    QVERIFY(balanceOf(m_w.publicAddress) > before);
    QVERIFY(s.hashesReembolsables().isEmpty());
    s.close();
}

QTEST_MAIN(SorteosStateTest)
#include "sorteos_state_test.moc"
