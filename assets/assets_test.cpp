// The embedded contract interface description must hold every member the client looks up,
// with the argument types and event layouts the client encodes and decodes.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Loads the contract's JSON interface description from the Qt resource and compares its functions
// and events with tables of expected types. Qt Test runs initTestCase first, which fills the array
// the other slots read; if it fails, no table row runs. Each row from a _data slot is then fetched
// by its companion, which finds the entry through member, flattens its parameter list with
// signature and compares plain text.
class AssetsTest : public QObject {
    Q_OBJECT

    QJsonArray abi;

    // Gives an empty object both when nothing matches and when several entries do, so an
    // overloaded name counts as missing. Callers have to test isEmpty() before they read fields.
    QJsonObject member(const QString &type, const QString &name) const
    {
        QJsonObject found;
        int count = 0;
        for (const QJsonValue &v : abi) {
            const QJsonObject o = v.toObject();
            if (o.value("type").toString() == type && o.value("name").toString() == name) {
                found = o;
                ++count;
            }
        }
        return count == 1 ? found : QJsonObject();
    }

    // Joins the parameter types in declaration order, so swapped parameters of different types are
    // caught, while parameter names play no part. A uint256 followed by an indexed address becomes
    // "uint256,address*". Function parameters without an "indexed" field get no star, and an empty
    // or absent list gives an empty string.
    static QString signature(const QJsonObject &o, const QString &key)
    {
        QStringList parts;
        for (const QJsonValue &v : o.value(key).toArray()) {
            const QJsonObject p = v.toObject();
            parts << p.value("type").toString() + (p.value("indexed").toBool() ? "*" : "");
        }
        return parts.join(',');
    }

private slots:
    void initTestCase()
    {
        QFile f(":/assets/contract_abi.json");
        QVERIFY2(f.open(QIODevice::ReadOnly), "resource :/assets/contract_abi.json missing");
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        // Malformed JSON yields a null document, which fails here too, so a parse error and a
        // wrong top-level type are both stopped before abi is set.
        QVERIFY(doc.isArray());
        abi = doc.array();
    }

    void functions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inputs");
        QTest::addColumn<QString>("outputs");
        QTest::addColumn<QString>("mutability");
        QTest::newRow("precioNido") << "precioNido" << "uint256" << "uint256" << "view";
        QTest::newRow("obtenerNonce") << "obtenerNonce" << "address" << "uint256" << "view";
        QTest::newRow("pagarEntrada") << "pagarEntrada" << "uint256,bytes32,uint256" << "bytes32" << "payable";
        QTest::newRow("hashesUsados") << "hashesUsados" << "bytes32" << "bool" << "view";
        QTest::newRow("obtenerJugadores") << "obtenerJugadores" << "uint256,uint256" << "address[]" << "view";
        QTest::newRow("jugadoresEnCanasta") << "jugadoresEnCanasta" << "uint256,uint256" << "uint256" << "view";
        // The empty outputs column means the function returns nothing, which is what signature
        // gives for an empty list.
        QTest::newRow("entrarCanasta") << "entrarCanasta" << "string,bytes,bytes32,uint256,uint256" << ""
                                       << "nonpayable";
        QTest::newRow("numeroDeJugador") << "numeroDeJugador" << "address,uint256,uint256" << "uint256"
                                         << "view";
    }

    void functions()
    {
        QFETCH(QString, name);
        QFETCH(QString, inputs);
        QFETCH(QString, outputs);
        QFETCH(QString, mutability);
        const QJsonObject f = member("function", name);
        QVERIFY2(!f.isEmpty(), qPrintable("missing or overloaded function " + name));
        QCOMPARE(signature(f, "inputs"), inputs);
        QCOMPARE(signature(f, "outputs"), outputs);
        QCOMPARE(f.value("stateMutability").toString(), mutability);
    }

    // "*" marks an indexed field: the client reads these events' topics raw.
    void events_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inputs");
        QTest::newRow("HashGenerado") << "HashGenerado" << "address*,uint256,bytes32";
        QTest::newRow("GanadorDeclarado") << "GanadorDeclarado" << "uint256*,uint256*,address*,uint256";
        QTest::newRow("Reembolsado") << "Reembolsado" << "uint256*,uint256*,address*,uint256";
        QTest::newRow("PagoFallido") << "PagoFallido" << "uint256*,uint256*,address*,uint256";
    }

    void events()
    {
        QFETCH(QString, name);
        QFETCH(QString, inputs);
        const QJsonObject e = member("event", name);
        QVERIFY2(!e.isEmpty(), qPrintable("missing or overloaded event " + name));
        QCOMPARE(signature(e, "inputs"), inputs);
        // An anonymous event would not carry its signature hash as first topic, so logs could not
        // be recognised by it. An absent field reads as false and passes.
        QVERIFY(!e.value("anonymous").toBool());
    }
};

QTEST_GUILESS_MAIN(AssetsTest)
#include "assets_test.moc"
