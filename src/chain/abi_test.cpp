// ABI: interface description, types, call encoding, result and log decoding, hostile data.

#include "chain/abi.h"
#include "chain/abi_json.h"
#include "chain/hex.h"
#include "wallet/test_vectors.h"
#include "wallet/keccak.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::chain;

namespace {

QByteArray word(const u256 &v) { return toWord(v); }
// Joins words without any padding or header: words({32, 3}) is 64 bytes, an offset of 32 followed
// by a count of 3.
QByteArray words(std::initializer_list<u256> vs)
{
    QByteArray out;
    for (const auto &v : vs)
        out += toWord(v);
    return out;
}

// A function entry of an interface description from "name(type,type,...)".
AbiFunction functionFor(const QString &signature)
{
    // The text from the first parenthesis on is itself a tuple type, so the type parser splits the
    // parameters, nested ones included. The signature must contain a parenthesis, and at least one
    // parameter, since "()" is refused as a type.
    const qsizetype open = signature.indexOf(u'(');
    const auto tuple = AbiType::parse(QStringView(signature).sliced(open));
    if (!tuple)
        qFatal("bad signature %s", qPrintable(signature));
    QJsonArray inputs;
    for (const auto &c : tuple->components())
        inputs.append(QJsonObject{{QStringLiteral("type"), c.canonical()}});
    const QJsonArray abi{QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                                     {QStringLiteral("name"), signature.left(open)},
                                     {QStringLiteral("inputs"), inputs}}};
    // front() refers into a temporary Abi; returning by value copies the entry before that
    // temporary is destroyed.
    return Abi::fromJson(QJsonDocument(abi).toJson())->functions().front();
}

QList<AbiValue> valuesFromJson(const AbiFunction &f, const QJsonArray &json)
{
    QList<AbiValue> values;
    // Runs over the declared inputs, not the JSON list: a missing element reads as undefined and
    // aborts through the conversion error, while surplus elements are ignored.
    for (qsizetype i = 0; i < f.inputs.size(); ++i) {
        auto v = abiValueFromJson(f.inputs[i].type, json[i]);
        if (!v)
            qFatal("%s", qPrintable(v.errorText()));
        values.append(*v);
    }
    return values;
}

// ZUMBELO_ROOT is joined to the path as a string literal at compile time. A file that is missing
// or cannot be parsed aborts the whole test run, because qFatal does not return.
Abi gameAbi()
{
    QFile f(QStringLiteral(ZUMBELO_ROOT "/assets/contract_abi.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot open the contract interface description");
    auto abi = Abi::fromJson(f.readAll());
    if (!abi)
        qFatal("%s", qPrintable(abi.errorText()));
    return *abi;
}

// 20 bytes. The tests put 12 zero bytes in front of it to form the 32-byte word of an address.
const QByteArray kWinner = QByteArray::fromHex("f39fd6e51aad88f6f4ce6ab8827279cfffb92266");

} // namespace

// Each slot is a test of its own; one with a partner ending in _data runs once for every row that
// partner adds. A failed check leaves the slot at once, so the lines after it can rely on what it
// checked.
class AbiTest : public QObject {
    Q_OBJECT
private slots:
    void types_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("canonical");  // empty: refused
        QTest::addColumn<bool>("dynamic");
        QTest::addColumn<int>("headSize");
        QTest::newRow("uint alias") << "uint" << "uint256" << false << 32;
        QTest::newRow("int alias") << "int" << "int256" << false << 32;
        QTest::newRow("uint8") << "uint8" << "uint8" << false << 32;
        QTest::newRow("address[]") << "address[]" << "address[]" << true << 32;
        // Static elements lie in place, so the head takes 3 * 32 = 96 bytes.
        QTest::newRow("static fixed array") << "bytes32[3]" << "bytes32[3]" << false << 96;
        // One dynamic element type makes the whole array dynamic, whatever its fixed length; the
        // head then holds just a 32-byte offset.
        QTest::newRow("fixed array of dynamic") << "string[2]" << "string[2]" << true << 32;
        QTest::newRow("array of fixed arrays") << "uint256[2][]" << "uint256[2][]" << true << 32;
        QTest::newRow("static tuple") << "(uint256,bool)" << "(uint256,bool)" << false << 64;
        QTest::newRow("tuple array") << "(uint256,string)[]" << "(uint256,string)[]" << true << 32;
        // In this row and the refused ones below, the last two columns are fillers: types()
        // returns before it reads a refused result.
        QTest::newRow("uint7") << "uint7" << "" << false << 0;
        QTest::newRow("uint264") << "uint264" << "" << false << 0;
        // A leading zero is refused even though 8 is a valid width, so one type cannot be written
        // in two ways.
        QTest::newRow("uint08") << "uint08" << "" << false << 0;
        QTest::newRow("bytes0") << "bytes0" << "" << false << 0;
        QTest::newRow("bytes33") << "bytes33" << "" << false << 0;
        QTest::newRow("fixed point") << "fixed128x18" << "" << false << 0;
        QTest::newRow("zero-length array") << "uint256[0]" << "" << false << 0;
        QTest::newRow("unclosed bracket") << "uint256[" << "" << false << 0;
        QTest::newRow("empty tuple") << "()" << "" << false << 0;
        QTest::newRow("tuple without components") << "tuple" << "" << false << 0;
        // 10^12 elements of 32 bytes would need a head of 3.2 * 10^13 bytes, so the type itself
        // has to be refused before any data is seen.
        QTest::newRow("huge static array") << "uint256[1000000][1000000]" << "" << false << 0;
        // Builds "uint256" followed by 40 pairs of "[]": each of the 40 filler characters is
        // replaced by one pair.
        QTest::newRow("deep nesting") << "uint256" + QString(40, u'[').replace(u'[', QStringLiteral("[]")) << "" << false << 0;
    }
    void types()
    {
        QFETCH(QString, type);
        QFETCH(QString, canonical);
        QFETCH(bool, dynamic);
        QFETCH(int, headSize);
        const auto t = AbiType::parse(type);
        QCOMPARE(t.ok(), !canonical.isEmpty());
        // A refused type holds no value to look at, so the checks below must not run for it.
        if (!t)
            return;
        QCOMPARE(t->canonical(), canonical);
        QCOMPARE(t->isDynamic(), dynamic);
        QCOMPARE(t->headSize(), quint64(headSize));
    }

    // The worked examples of the Solidity ABI documentation, both ways.
    void documentedCalls()
    {
        const QJsonObject vectors = wallet::testing::loadVectors(QStringLiteral("ethereum.json"));
        const QJsonArray calls = vectors.value(QLatin1String("abi_examples")).toObject().value(QLatin1String("calls")).toArray();
        // Arguments for each documented signature, written as JSON. They mix integers, hex texts
        // and nested lists, so the JSON conversion is exercised along with the encoder.
        const QHash<QString, QByteArray> args{
            {QStringLiteral("baz(uint32,bool)"), R"([69, true])"},
            {QStringLiteral("sam(bytes,bool,uint256[])"), R"(["0x64617665", true, [1, 2, 3]])"},
            {QStringLiteral("f(uint256,uint32[],bytes10,bytes)"),
             R"(["0x123", ["0x456", "0x789"], "0x31323334353637383930", "0x48656c6c6f2c20776f726c6421"])"},
            {QStringLiteral("g(uint256[][],string[])"), R"([[[1, 2], [3]], ["one", "two", "three"]])"},
        };
        // Without this check an absent or empty list of vectors would skip the loop and the test
        // would pass without comparing anything.
        QCOMPARE(calls.size(), args.size());
        for (const QJsonValue &c : calls) {
            const QString signature = c.toObject().value(QLatin1String("signature")).toString();
            const QString calldata = c.toObject().value(QLatin1String("calldata")).toString();
            QVERIFY2(args.contains(signature), qPrintable(signature));
            const AbiFunction f = functionFor(signature);
            // The signature is put together again from the parsed types, so this shows that
            // parsing and the canonical form agree before the selector is relied on.
            QCOMPARE(f.signature, signature);
            const QList<AbiValue> values = valuesFromJson(f, QJsonDocument::fromJson(args[signature]).array());
            const auto encoded = encodeCall(f, values);
            QVERIFY2(encoded.ok(), qPrintable(signature));
            QCOMPARE(toHex(*encoded), calldata);
            const auto decoded = decodeCall(f, *fromHex(calldata));
            QVERIFY2(decoded.ok(), qPrintable(signature));
            // Equality covers the kind as well as the content: a bool decoded as the number 1
            // would fail here.
            QVERIFY2(*decoded == values, qPrintable(signature));
        }
    }

    void wellKnownSelectorsAndTopics()
    {
        // The selector of the ERC-20 transfer function, a published value that does not depend on
        // this code.
        QCOMPARE(toHex(functionFor(QStringLiteral("transfer(address,uint256)")).selector), QStringLiteral("0xa9059cbb"));
        const auto abi = Abi::fromJson(R"([{"type":"event","name":"Transfer","inputs":[
            {"name":"from","type":"address","indexed":true},{"name":"to","type":"address","indexed":true},
            {"name":"value","type":"uint256","indexed":false}]}])");
        QVERIFY(abi.ok());
        QCOMPARE(toHex(eventTopic(*abi->event(u"Transfer"))),
                 QStringLiteral("0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef"));
        // The topic stored while reading the description and the one computed on demand must
        // agree, since decodeLog() is given events from either use.
        QCOMPARE(abi->event(u"Transfer")->topic, eventTopic(*abi->event(u"Transfer")));
    }

    void gameMembers()
    {
        const Abi abi = gameAbi();
        // The pointer refers to an entry held by abi, so abi must stay alive as long as it is
        // used.
        const AbiFunction *entrar = abi.function(u"entrarCanasta");
        QVERIFY(entrar);
        QCOMPARE(entrar->signature, QStringLiteral("entrarCanasta(string,bytes,bytes32,uint256,uint256)"));
        QVERIFY(!abi.function(u"noExiste"));
        // Functions and events are looked up separately: a function's name finds no event.
        QVERIFY(!abi.event(u"entrarCanasta"));

        // A round trip through every type the game sends.
        const QList<AbiValue> args{AbiValue::string(QStringLiteral("a1b2c3d4e5f6zx9y8w7v")),
                                   AbiValue::bytes(QByteArray(65, '\x1b')),
                                   AbiValue::fixedBytes(QByteArray(32, '\xab')), AbiValue::number(2),
                                   AbiValue::number(7)};
        const auto data = encodeCall(*entrar, args);
        QVERIFY(data.ok());
        // Checked on its own because the round trip below would also succeed if both directions
        // used the same wrong selector.
        QCOMPARE(data->first(4), entrar->selector);
        QCOMPARE(*decodeCall(*entrar, *data), args);

        // address[] result of obtenerJugadores, and the empty list.
        const AbiFunction *jugadores = abi.function(u"obtenerJugadores");
        QVERIFY(jugadores);
        // 160 bytes in all: the offset 32, the count 3, then three addresses, each moved to the
        // right end of its word by 12 zero bytes.
        const QByteArray three = words({32, 3}) + QByteArray(12, '\0') + kWinner + QByteArray(12, '\0')
                               + QByteArray(20, '\x22') + QByteArray(12, '\0') + QByteArray(20, '\x33');
        const auto players = decodeOutputs(*jugadores, three);
        QVERIFY(players.ok());
        // The function has one output, which is a list; the three players are the items of that
        // list and not three outputs.
        QCOMPARE(players->size(), 1);
        QCOMPARE(players->front().toList().size(), 3);
        QCOMPARE(players->front().toList()[0], AbiValue::address(kWinner));
        // An empty array still takes two words, the offset and a count of 0, with no elements
        // after them.
        QCOMPARE(decodeOutputs(*jugadores, words({32, 0}))->front().toList().size(), 0);

        const AbiFunction *usados = abi.function(u"hashesUsados");
        QVERIFY(usados);
        // The declared output type decides the kind: the word 1 has to come back as a bool, not as
        // a number.
        QCOMPARE(decodeOutputs(*usados, word(1))->front(), AbiValue::boolean(true));
    }

    void winnerLog()
    {
        const Abi abi = gameAbi();
        const AbiEvent *e = abi.event(u"GanadorDeclarado");
        QVERIFY(e);
        // The signature topic and the three indexed inputs. The one input that is not indexed
        // travels in the data, as word(4) below.
        const QList<QByteArray> topics{e->topic, word(2), word(7), QByteArray(12, '\0') + kWinner};
        const auto values = decodeLog(*e, topics, word(4));
        QVERIFY(values.ok());
        // The extra parentheses keep the preprocessor from taking the commas inside the braces for
        // separators of macro arguments.
        QCOMPARE(*values, (QList<AbiValue>{AbiValue::number(2), AbiValue::number(7), AbiValue::address(kWinner),
                                           AbiValue::number(4)}));

        // Three topics leave one indexed input without a value, and the five of the next line are
        // one too many; the count must match exactly.
        QVERIFY(!decodeLog(*e, topics.first(3), word(4)).ok());
        QVERIFY(!decodeLog(*e, topics + QList<QByteArray>{word(0)}, word(4)).ok());
        // The topics still have the right count and size, so only the comparison of topics[0] with
        // the event's own topic can refuse them.
        QList<QByteArray> otherEvent = topics;
        otherEvent[0] = abi.event(u"Reembolsado")->topic;
        QVERIFY(!decodeLog(*e, otherEvent, word(4)).ok());
        QList<QByteArray> shortTopic = topics;
        // A topic must be a full word; 31 bytes are refused even though the number would still be
        // readable.
        shortTopic[1] = word(2).first(31);
        QVERIFY(!decodeLog(*e, shortTopic, word(4)).ok());
        QList<QByteArray> dirtyAddress = topics;
        dirtyAddress[3] = word(1) ;
        // An address fills the last 20 bytes of its word, so the 12 bytes before it must be zero.
        // Setting the first one breaks just that rule.
        dirtyAddress[3][0] = '\x01';
        QVERIFY(!decodeLog(*e, dirtyAddress, word(4)).ok());
        // The topics are complete here, but the input that is not indexed has no word to be read
        // from.
        QVERIFY(!decodeLog(*e, topics, QByteArray()).ok());

        // HashGenerado: address indexed, nest and hash in the data.
        const AbiEvent *h = abi.event(u"HashGenerado");
        QVERIFY(h);
        // Two topics are enough, since one input is indexed. The data is two words, 3 and then the
        // hash, which becomes the third value.
        const auto paid = decodeLog(*h, {h->topic, QByteArray(12, '\0') + kWinner}, word(3) + QByteArray(32, '\xcd'));
        QVERIFY(paid.ok());
        QCOMPARE((*paid)[2], AbiValue::fixedBytes(QByteArray(32, '\xcd')));
    }

    void indexedDynamicValuesAreHashes()
    {
        const auto abi = Abi::fromJson(R"([{"type":"event","name":"Dicho","anonymous":false,"inputs":[
            {"name":"texto","type":"string","indexed":true},{"name":"n","type":"int8","indexed":true}]}])");
        QVERIFY(abi.ok());
        const AbiEvent &e = abi->events().front();
        const QByteArray hash = wallet::keccak256("hola");
        // Both inputs are indexed, so the data is empty. The int8 arrives sign-extended to the
        // whole word, as 2^256 - 5.
        const auto v = decodeLog(e, {e.topic, hash, word(u256(0) - 5)}, {});
        QVERIFY(v.ok());
        // The hash comes back unchanged as 32 fixed bytes; the original text cannot be recovered
        // from it.
        QCOMPARE((*v)[0], AbiValue::fixedBytes(hash));
        QCOMPARE((*v)[1], AbiValue::signedNumber(-5));
    }

    void signedNumbers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        // The rows sit on both sides of the limits: an int8 holds -128 to 127, a uint8 holds 0 to
        // 255.
        QTest::newRow("int8 -128") << "int8" << "-128" << true;
        QTest::newRow("int8 127") << "int8" << "127" << true;
        QTest::newRow("int8 -129") << "int8" << "-129" << false;
        QTest::newRow("int8 128") << "int8" << "128" << false;
        QTest::newRow("int256 -1") << "int256" << "-1" << true;
        QTest::newRow("uint8 255") << "uint8" << "255" << true;
        QTest::newRow("uint8 256") << "uint8" << "256" << false;
        QTest::newRow("uint8 -1") << "uint8" << "-1" << false;
    }
    void signedNumbers()
    {
        QFETCH(QString, type);
        QFETCH(QString, json);
        QFETCH(bool, ok);
        const AbiType t = *AbiType::parse(type);
        const auto value = abiValueFromJson(t, QJsonValue(json));
        // Either step may refuse the value, and both failures end in one result. "-1" for uint8
        // already fails in the JSON conversion, while "-129" for int8 passes it and is refused by
        // the encoder.
        const auto encoded = value ? encode({t}, {*value}) : Result<QByteArray>(value.error());
        QCOMPARE(encoded.ok(), ok);
        if (!ok)
            return;
        // For -128 as int8 the word is 31 bytes of 0xff and then 0x80. The cast is needed because
        // char may be signed, which would turn 0xff into -1.
        if (json.startsWith(u'-'))
            QCOMPARE(static_cast<unsigned char>(encoded->at(0)), 0xffu);  // sign-extended
        const auto back = decode({t}, *encoded);
        QVERIFY(back.ok());
        QCOMPARE(abiValueToJson(t, back->front()).toString(), json);
    }

    void jsonValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");  // one value, as a JSON array element
        QTest::addColumn<QByteArray>("back");  // empty: refused
        QTest::newRow("decimal text") << "uint256" << QByteArray(R"(["1000000000000000000"])") << QByteArray(R"(["1000000000000000000"])");
        QTest::newRow("hex text") << "uint256" << QByteArray(R"(["0x1a"])") << QByteArray(R"(["26"])");
        // An integer is accepted but comes back as a text, the one form in which numbers are
        // written.
        QTest::newRow("JSON integer") << "uint64" << QByteArray("[42]") << QByteArray(R"(["42"])");
        QTest::newRow("fraction") << "uint256" << QByteArray("[1.5]") << QByteArray();
        // This is 2^54, which a double holds exactly. It is refused all the same, because its
        // neighbours cannot be told apart from it.
        QTest::newRow("integer beyond 2^53") << "uint256" << QByteArray("[18014398509481984]") << QByteArray();
        // Far outside qint64, so it must be refused before any conversion to an integer is tried.
        QTest::newRow("integer beyond 2^63") << "uint256" << QByteArray("[1e300]") << QByteArray();
        QTest::newRow("negative beyond 2^63") << "int256" << QByteArray("[-1e300]") << QByteArray();
        QTest::newRow("not a number") << "uint256" << QByteArray(R"(["12a"])") << QByteArray();
        QTest::newRow("bool as text") << "bool" << QByteArray(R"(["true"])") << QByteArray();
        // Upper-case digits are read, but the output is lower case, so the text does not survive
        // the round trip as written.
        QTest::newRow("address upper case") << "address" << QByteArray(R"(["0xF39FD6E51AAD88F6F4CE6AB8827279CFFFB92266"])")
                                            << QByteArray(R"(["0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"])");
        QTest::newRow("address without prefix") << "address" << QByteArray(R"(["f39fd6e51aad88f6f4ce6ab8827279cfffb92266"])") << QByteArray();
        QTest::newRow("odd bytes") << "bytes" << QByteArray(R"(["0xabc"])") << QByteArray();
        QTest::newRow("tuple") << "(uint8,string)" << QByteArray(R"([[1, "ñ"]])") << QByteArray(R"([["1","ñ"]])");
        // Too few and too many components are both refused; the extra one in the next row is not
        // dropped silently.
        QTest::newRow("tuple short") << "(uint8,string)" << QByteArray(R"([[1]])") << QByteArray();
        QTest::newRow("tuple long") << "(uint8,string)" << QByteArray(R"([[1, "a", 2]])") << QByteArray();
    }
    void jsonValues()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, back);
        const AbiType t = *AbiType::parse(type);
        const auto v = abiValueFromJson(t, QJsonDocument::fromJson(json).array().first());
        QCOMPARE(v.ok(), !back.isEmpty());
        // Both sides are compared as one-element arrays, the form in which the rows hold their
        // values.
        if (v)
            QCOMPARE(QJsonArray{abiValueToJson(t, *v)}, QJsonDocument::fromJson(back).array());
    }

    void refusedArguments_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<AbiValue>("value");
        // encode() has to check sizes itself, because the AbiValue factories return a plain value
        // and cannot report an error.
        QTest::newRow("address of 19 bytes") << "address" << AbiValue::address(QByteArray(19, '\1'));
        QTest::newRow("bytes32 of 31 bytes") << "bytes32" << AbiValue::fixedBytes(QByteArray(31, '\1'));
        // Kinds are not converted into one another: the number 1 is no bool, and a text is no byte
        // string.
        QTest::newRow("number for bool") << "bool" << AbiValue::number(1);
        QTest::newRow("text for bytes") << "bytes" << AbiValue::string(QStringLiteral("x"));
        QTest::newRow("bytes for string") << "string" << AbiValue::bytes("x");
        QTest::newRow("fixed array count") << "uint256[2]" << AbiValue::list({AbiValue::number(1)});
        QTest::newRow("tuple count") << "(uint256,bool)" << AbiValue::list({AbiValue::number(1)});
        // The list itself has the right kind, so the refusal must come from checking each element
        // against the element type.
        QTest::newRow("element of wrong kind") << "address[]" << AbiValue::list({AbiValue::number(1)});
        QTest::newRow("number for list") << "uint256[]" << AbiValue::number(1);
    }
    void refusedArguments()
    {
        QFETCH(QString, type);
        QFETCH(AbiValue, value);
        const auto r = encode({*AbiType::parse(type)}, {value});
        QVERIFY(!r.ok());
        // The prefix shows that the value was refused for itself and not through some other
        // failure.
        QVERIFY2(r.errorText().startsWith(u"Valor no válido para"), qPrintable(r.errorText()));
    }

    void argumentCount()
    {
        const AbiFunction f = functionFor(QStringLiteral("precioNido(uint256)"));
        QVERIFY(!encodeCall(f, {}).ok());
        QVERIFY(!encodeCall(f, {AbiValue::number(1), AbiValue::number(2)}).ok());
        // The argument word is well formed, so the refusal has to come from the selector check.
        QVERIFY(!decodeCall(f, QByteArray::fromHex("00000000") + word(1)).ok());
    }

    // Hostile or broken result data: an error, never a crash or a huge allocation.
    void hostileData_data()
    {
        // Written as one tuple; its components become the list of types given to decode().
        QTest::addColumn<QString>("types");
        QTest::addColumn<QByteArray>("data");
        const u256 huge = u256(1) << 255;
        QTest::newRow("empty for uint256") << "(uint256)" << QByteArray();
        QTest::newRow("truncated word") << "(uint256)" << word(1).first(31);
        // A bool word may hold only 0 or 1; other numbers are not read as true.
        QTest::newRow("bool of 2") << "(bool)" << word(2);
        QTest::newRow("address with high bytes") << "(address)" << (QByteArray(1, '\1') + QByteArray(11, '\0') + kWinner);
        QTest::newRow("uint8 of 256") << "(uint8)" << word(256);
        // As an int8, 0x80 is -128 and needs 0xff in the 31 bytes before it. With zeros there the
        // word says +128, which is out of range.
        QTest::newRow("int8 badly extended") << "(int8)" << word(0x80);
        // Fixed bytes sit at the left of the word: 4 bytes of value, then 28 of padding that must
        // be zero. Here the last one is 1.
        QTest::newRow("bytes4 dirty padding") << "(bytes4)" << (QByteArray(4, '\1') + QByteArray(27, '\0') + QByteArray(1, '\1'));
        QTest::newRow("offset 2^255") << "(string)" << words({huge, 1}) + word(0);
        // The data is 64 bytes long, so an offset of 64 points exactly at its end and leaves no
        // room for a length.
        QTest::newRow("offset past the end") << "(string)" << words({64, 1});
        QTest::newRow("offset not leaving room for length") << "(string)" << words({32});
        QTest::newRow("length 2^255") << "(string)" << words({32, huge});
        // Cut down to 64 bits this length would be 0 and pass for an empty value, so it must be
        // compared as a u256 first.
        QTest::newRow("length 2^64") << "(bytes)" << words({32, u256(1) << 64});
        QTest::newRow("length past the end") << "(bytes)" << words({32, 33}) + QByteArray(32, 'a');
        // The three bytes are all there, but the tail must be filled up to a whole word of 32.
        QTest::newRow("length without padding") << "(bytes)" << words({32, 3}) + QByteArray("abc");
        // 0xc3 opens a two-byte sequence and 0x28 cannot continue it. The length and the padding
        // are correct, so only the text is at fault.
        QTest::newRow("invalid UTF-8") << "(string)" << words({32, 2}) + QByteArray("\xc3\x28") + QByteArray(30, '\0');
        QTest::newRow("array count 2^64") << "(address[])" << words({32, u256(1) << 64});
        QTest::newRow("array count 2^255") << "(address[])" << words({32, huge});
        // The count says 3 and only two elements follow.
        QTest::newRow("array count over the data") << "(address[])" << words({32, 3, 1, 2});
        // The outer array has one element, whose offset of 1000 lies far beyond the 96 bytes of
        // data.
        QTest::newRow("nested offset out of range") << "(uint256[][])" << words({32, 1, 1000});
        QTest::newRow("fixed array cut short") << "(uint256[4])" << words({1, 2, 3});
        QTest::newRow("second value missing") << "(uint256,bool)" << word(1);

        // Every outer element points at the same inner array: tiny input, quadratic output.
        const int n = 64;
        QByteArray inflated = words({32, u256(n)});
        for (int i = 0; i < n; ++i)
            inflated += word(u256(32 * n));  // offsets from the start of the outer elements
        // The single inner array starts here, 32 * 64 = 2048 bytes after the first offset. The
        // input is 131 words, or 4192 bytes, yet would decode to 64 * 64 = 4096 numbers.
        inflated += word(u256(n));
        for (int i = 0; i < n; ++i)
            inflated += word(u256(i));
        QTest::newRow("shared offsets inflate") << "(uint256[][])" << inflated;
    }
    void hostileData()
    {
        QFETCH(QString, types);
        QFETCH(QByteArray, data);
        const auto tuple = AbiType::parse(types);
        QVERIFY(tuple.ok());
        const auto r = decode(tuple->components(), data);
        QVERIFY(!r.ok());
        // The prefix tells a refusal of the data apart from other errors.
        QVERIFY2(r.errorText().startsWith(u"Datos ABI no válidos"), qPrintable(r.errorText()));
    }

    // The honest form of the inflated case above decodes, so the limit is not too tight.
    void honestNestedArrays()
    {
        const int n = 64;
        QList<AbiValue> inner;
        for (int i = 0; i < n; ++i)
            inner.append(AbiValue::number(i));
        // encode() writes every inner list out in full, so the data has 2 + 64 + 64 * 65 = 4226
        // words for the same 4096 numbers, more than one word for each.
        QList<AbiValue> outer(n, AbiValue::list(inner));
        const AbiType t = *AbiType::parse(u"uint256[][]");
        const auto data = encode({t}, {AbiValue::list(outer)});
        QVERIFY(data.ok());
        const auto back = decode({t}, *data);
        // The conditional keeps errorText() from being asked of a result that succeeded.
        QVERIFY2(back.ok(), qPrintable(back.ok() ? QString() : back.errorText()));
        QCOMPARE(back->front().toList().size(), n);
    }

    void revertReasons()
    {
        const QByteArray reason = QByteArray::fromHex("08c379a0")
                                + *encode({AbiType::string()}, {AbiValue::string(QStringLiteral("hash ya utilizado"))});
        QCOMPARE(decodeRevertReason(reason), std::optional<QString>(QStringLiteral("hash ya utilizado")));
        QCOMPARE(decodeRevertReason(QByteArray::fromHex("4e487b71") + word(0x11)), std::nullopt);  // Panic(uint256)
        // 40 bytes hold the selector, the offset word and only 4 bytes of the length. Broken data
        // gives no reason rather than a partial one.
        QCOMPARE(decodeRevertReason(reason.first(40)), std::nullopt);
        QCOMPARE(decodeRevertReason({}), std::nullopt);
    }

    void descriptions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("not JSON") << QByteArray("[{") << false;
        QTest::newRow("object without abi") << QByteArray(R"({"x":1})") << false;
        // An object is accepted when its "abi" member holds the list, as in the files that
        // contract build tools write.
        QTest::newRow("artifact with abi") << QByteArray(R"({"abi":[{"type":"function","name":"f","inputs":[]}]})") << true;
        QTest::newRow("entry not an object") << QByteArray("[1]") << false;
        QTest::newRow("function without name") << QByteArray(R"([{"type":"function","inputs":[]}])") << false;
        QTest::newRow("parameter without type") << QByteArray(R"([{"type":"function","name":"f","inputs":[{"name":"a"}]}])") << false;
        QTest::newRow("unsupported type") << QByteArray(R"([{"type":"function","name":"f","inputs":[{"type":"fixed128x18"}]}])") << false;
        QTest::newRow("inputs not a list") << QByteArray(R"([{"type":"function","name":"f","inputs":{}}])") << false;
        // A log has at most four topics, and the signature takes the first unless the event is
        // anonymous, which leaves room for three indexed inputs.
        QTest::newRow("four indexed") << QByteArray(R"([{"type":"event","name":"E","inputs":[{"type":"uint8","indexed":true},{"type":"uint8","indexed":true},{"type":"uint8","indexed":true},{"type":"uint8","indexed":true}]}])") << false;
        // These entries need not have a name or inputs, so the checks made for functions must not
        // be applied to them.
        QTest::newRow("other members ignored") << QByteArray(R"([{"type":"constructor","inputs":[]},{"type":"error","name":"E","inputs":[]},{"type":"receive"},{"type":"fallback"}])") << true;
        QTest::newRow("tuple with components") << QByteArray(R"([{"type":"function","name":"f","inputs":[{"type":"tuple[]","components":[{"type":"uint256"},{"type":"string"}]}]}])") << true;
    }
    void descriptions()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const auto abi = Abi::fromJson(json);
        QCOMPARE(abi.ok(), ok);
        if (!ok)
            QVERIFY(abi.errorText().startsWith(u"ABI no válida"));
        // Only the last row contains "tuple". Its signature must spell out the components and keep
        // the "[]" suffix, since the selector is hashed from that text.
        if (ok && json.contains("tuple"))
            QCOMPARE(abi->function(u"f")->signature, QStringLiteral("f((uint256,string)[])"));
    }
};

// Runs the slots under a QCoreApplication, without a display. The .moc file below is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AbiTest)
#include "abi_test.moc"
