// Hex texts, quantities, amounts, RLP and the payment request hash.

#include "chain/amount.h"
#include "chain/hex.h"
#include "chain/payment_hash.h"
#include "chain/rlp.h"

#include <QRegularExpression>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::chain;

namespace {

// Reads the digits without checks, since QByteArray::fromHex skips characters that are not
// hexadecimal; the tables below rely on their literals being well formed.
QByteArray hex(const char *digits) { return QByteArray::fromHex(digits); }

u256 pow10(int n)
{
    u256 v = 1;
    while (n--)
        v *= 10;
    return v;
}


} // namespace

// Qt Test runs the private slots one by one, and a slot whose name has a "_data" twin runs once
// per row of that twin. The slots share no fields, so a case can be added, moved or run alone
// without preparing the others.
class EncodingTest : public QObject {
    Q_OBJECT
private slots:
    void toHexForms()
    {
        QCOMPARE(toHex(QByteArray()), QStringLiteral("0x"));
        QCOMPARE(toHex(hex("00ABff")), QStringLiteral("0x00abff"));
        QCOMPARE(toHex(hex("00ABff"), false), QStringLiteral("00abff"));
    }

    // Rows where fromHex must be stricter than hexToBytes: one prefix at the very start, an even
    // count of digits and nothing else.
    void fromHexStrict_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("prefix only") << "0x" << true << QByteArray();
        QTest::newRow("upper prefix and digits") << "0X0aFF" << true << hex("0aff");
        QTest::newRow("bare") << "00ff" << true << hex("00ff");
        QTest::newRow("odd length") << "0xabc" << false << QByteArray();
        QTest::newRow("non-hex digit") << "0x0g" << false << QByteArray();
        // The prefix is recognised only at position 0, so all five characters count as digits here
        // and the odd length already refuses the text.
        QTest::newRow("space") << " 0x00" << false << QByteArray();
        // Stripping one prefix leaves "0x00", an even length, so the refusal comes from the "x"
        // inside the first pair.
        QTest::newRow("inner prefix") << "0x0x00" << false << QByteArray();
        // U+0661 is a digit in Unicode but lies outside the ASCII ranges of hexValue. The two
        // characters after the prefix pass the length check, so this row reaches the digit check.
        QTest::newRow("non-latin digit") << QString::fromUtf8("0x0\u0661") << false << QByteArray();
    }
    void fromHexStrict()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const auto r = fromHex(text);
        QCOMPARE(r.ok(), ok);
        // A failed result has no value to read, so only the presence of a message is checked, not
        // its wording.
        if (ok)
            QCOMPARE(*r, bytes);
        else
            QVERIFY(!r.errorText().isEmpty());
    }

    void hexToBytesLenient_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        // "abc" becomes "0abc", so the added zero goes to the front and the numeric value is kept.
        QTest::newRow("odd gets a leading zero") << "0xabc" << true << hex("0abc");
        QTest::newRow("payment hash")
            << "0x00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff" << true
            << hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        QTest::newRow("every 0x removed") << "0x0x12" << true << hex("12");
        QTest::newRow("0x in the middle") << "ab0xcdef" << true << hex("abcdef");
        QTest::newRow("empty") << "" << true << QByteArray();
        // The removal is case-sensitive, so "0X" stays in the text and forms a first pair whose
        // second character is no digit.
        QTest::newRow("upper-case prefix is not removed") << "0Xab" << false << QByteArray();
        QTest::newRow("non-hex pair") << "0xzz" << false << QByteArray();
    }
    void hexToBytesLenient()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const auto r = hexToBytes(text);
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(*r, bytes);
    }

    void quantities_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("decimal");
        QTest::newRow("zero") << "0x0" << true << "0";
        QTest::newRow("small") << "0x1a" << true << "26";
        QTest::newRow("upper digits") << "0xFF" << true << "255";
        // Leading zeros are skipped before the 64-digit limit is applied, so a long run of them
        // must not be taken for an overflow.
        QTest::newRow("leading zeros") << "0x0000000000000000000000000000000000000000000000000000000000000000001" << true << "1";
        QTest::newRow("max")
            << "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff" << true
            << "115792089237316195423570985008687907853269984665640564039457584007913129639935";
        // A 1 and 64 zeros is 2^256, one more than the row above. It has 65 significant digits and
        // must be refused rather than wrap to 0.
        QTest::newRow("257 bits")
            << "0x10000000000000000000000000000000000000000000000000000000000000000" << false << "";
        QTest::newRow("no digits") << "0x" << false << "";
        QTest::newRow("no prefix") << "1a" << false << "";
        QTest::newRow("not hex") << "0x1g" << false << "";
        // The first character has to be "0", so a sign fails at the prefix check and never reaches
        // the digits.
        QTest::newRow("negative") << "-0x1" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void quantities()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, decimal);
        const auto r = parseQuantity(text);
        QCOMPARE(r.ok(), ok);
        if (!ok)
            return;
        QCOMPARE(toDecimal(*r), decimal);
        // Written back in the shortest form, and read again to the same number.
        const QString back = toQuantity(*r);
        // A leading zero is allowed only when the number is zero itself. This catches a writer
        // that leaves the padding of a whole byte in place, such as "0x0f" for 15.
        QVERIFY2(back == u"0x0" || !back.startsWith(u"0x0"), qPrintable(back));
        QCOMPARE(*parseQuantity(back), *r);
    }

    void quantityForms()
    {
        QCOMPARE(toQuantity(0), QStringLiteral("0x0"));
        // One byte is written as "0f" and loses its zero, while 16 gives "10" and keeps both
        // digits.
        QCOMPARE(toQuantity(15), QStringLiteral("0xf"));
        QCOMPARE(toQuantity(16), QStringLiteral("0x10"));
        // The top bit makes the first of 32 bytes 0x80, so all 64 digits are significant and
        // nothing may be stripped.
        QCOMPARE(toQuantity(u256(1) << 255), QStringLiteral("0x8") + QString(63, u'0'));
    }

    void decimals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("max") << "115792089237316195423570985008687907853269984665640564039457584007913129639935" << true;
        // This is 2^256, the first value that 256 bits cannot hold.
        QTest::newRow("max + 1") << "115792089237316195423570985008687907853269984665640564039457584007913129639936" << false;
        QTest::newRow("sign") << "-1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "12a" << false;
    }
    void decimals()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const auto v = parseDecimal(text);
        QCOMPARE(v.has_value(), ok);
        // The accepted rows have no leading zeros, so the number written back can be compared with
        // the text it came from.
        if (ok)
            QCOMPARE(toDecimal(*v), text);
    }

    void words()
    {
        // Shifting by 192 puts the eight bytes at the top of the 32-byte word and 0xff stays at
        // the bottom, with 23 zero bytes between. A reversed byte order or a misplaced half would
        // show at once.
        const u256 v = (u256(0x0102030405060708ULL) << 192) | 0xff;
        const QByteArray w = toWord(v);
        QCOMPARE(w, hex("0102030405060708") + QByteArray(23, '\0') + hex("ff"));
        QCOMPARE(fromBigEndian(w), v);
        QCOMPARE(fromBigEndian(hex("0100")), u256(256));
        // Zero has no significant byte, so it gives empty bytes and not a single 00. toQuantity
        // treats zero apart for this reason, as there would be no digit to write.
        QCOMPARE(toMinimalBigEndian(0), QByteArray());
        QCOMPARE(toMinimalBigEndian(256), hex("0100"));
    }

    void checkedArithmetic()
    {
        const u256 max = ~u256(0);
        // An empty optional means that the true result needs more than 256 bits.
        struct Case { u256 a, b; std::optional<u256> product, sum; };
        // The rows sit on both sides of the limit. max / 2 is 2^255 - 1, so twice that is 2^256 -
        // 2, or max - 1, and still fits; with one more in the factor the product is 2^256 and must
        // be refused.
        const Case cases[] = {
            {0, max, u256(0), max},
            {1, max, max, std::nullopt},
            {2, max / 2, max - 1, max / 2 + 2},
            {2, max / 2 + 1, std::nullopt, max / 2 + 3},
            {max, max, std::nullopt, std::nullopt},
            {u256(1) << 128, u256(1) << 127, u256(1) << 255, (u256(1) << 128) + (u256(1) << 127)},
            {u256(1) << 128, u256(1) << 128, std::nullopt, u256(1) << 129},
            // A fee that wraps: 2^200 gas at 2^60 wei would read as a small number unchecked.
            {u256(1) << 200, u256(1) << 60, std::nullopt, (u256(1) << 200) + (u256(1) << 60)},
            {450000, 50000000000000ULL, u256(450000) * 50000000000000ULL, u256(50000000450000ULL)},
        };
        for (const Case &c : cases) {
            QCOMPARE(mulChecked(c.a, c.b), c.product);
            // The factors are swapped as well, so zero and the large operand each get tested on
            // either side of the product.
            QCOMPARE(mulChecked(c.b, c.a), c.product);
            QCOMPARE(addChecked(c.a, c.b), c.sum);
        }
    }

    void displayedAmounts_data()
    {
        // Wei travels as decimal text because some rows exceed 64 bits and could not be written as
        // integer literals.
        QTest::addColumn<QString>("wei");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("balance") << "1500000000000000000" << 4 << "1.5000";
        QTest::newRow("price") << "10000000000000000" << 3 << "0.010";
        // The sixth decimal is 6, so 0.123456 rounds up in the fifth place instead of being cut.
        QTest::newRow("gas need rounds") << "123456789012345678" << 5 << "0.12346";
        QTest::newRow("zero") << "0" << 4 << "0.0000";
        // The extra wei is far below what a double near 12 can hold, so it must vanish without
        // disturbing the whole part.
        QTest::newRow("whole and rest both count") << "12000000000000000001" << 4 << "12.0000";
        QTest::newRow("above 2^64 wei") << "123456000000000000000000" << 3 << "123456.000";
    }
    void displayedAmounts()
    {
        QFETCH(QString, wei);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(formatBnb(weiToBnb(*parseDecimal(wei)), decimals), text);
    }

    void refundAmounts_data()
    {
        QTest::addColumn<u256>("wei");
        QTest::addColumn<QString>("text");
        QTest::newRow("10^16") << pow10(16) << "0.01";
        QTest::newRow("10^18") << pow10(18) << "1";
        QTest::newRow("9 * 10^15") << 9 * pow10(15) << "0.009";
        // "10.000000" loses zeros only back to the point, and the point goes afterwards. Removing
        // the point first would join the digits and let the zero of 10 be stripped too.
        QTest::newRow("10 BNB keeps its zero") << 10 * pow10(18) << "10";
        QTest::newRow("100.5 BNB") << 1005 * pow10(17) << "100.5";
        // 4 * 10^11 wei is 0.0000004 BNB, which six decimals round to "0.000000"; the next row is
        // 0.0000006 and rounds up to the last shown place.
        QTest::newRow("under half a millionth") << 4 * pow10(11) << "0";
        QTest::newRow("over half a millionth") << 6 * pow10(11) << "0.000001";
        QTest::newRow("zero") << u256(0) << "0";
        QTest::newRow("six decimals kept") << u256(123456) * pow10(12) << "0.123456";
    }
    void refundAmounts()
    {
        QFETCH(u256, wei);
        QFETCH(QString, text);
        QCOMPARE(formatearBnb(wei), text);
    }

    void rlpEncoding_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        using namespace rlp;
        // Exactly 56 bytes, the shortest string that needs the long form; its first 55 bytes give
        // the longest short form.
        const QByteArray lorem("Lorem ipsum dolor sit amet, consectetur adipisicing elit");
        QTest::newRow("dog") << encodeBytes("dog") << hex("83646f67");
        QTest::newRow("cat dog") << encodeList({encodeBytes("cat"), encodeBytes("dog")}) << hex("c88363617483646f67");
        QTest::newRow("empty string") << encodeBytes("") << hex("80");
        QTest::newRow("empty list") << encodeList({}) << hex("c0");
        // The number zero is the empty string, 80, whereas the byte 00 in the next row is data and
        // stands for itself.
        QTest::newRow("zero") << encodeUint(0) << hex("80");
        QTest::newRow("byte 0x00") << encodeBytes(hex("00")) << hex("00");
        QTest::newRow("byte 0x7f") << encodeBytes(hex("7f")) << hex("7f");
        // From 0x80 on a byte would read as a header, so it needs the length prefix 81; 0x7f is
        // the last that encodes as itself.
        QTest::newRow("byte 0x80") << encodeBytes(hex("80")) << hex("8180");
        QTest::newRow("15") << encodeUint(15) << hex("0f");
        QTest::newRow("1024") << encodeUint(1024) << hex("820400");
        // b8 is b7 plus one length byte, and 0x38 is 56. In the next row the header holds the
        // length itself: 0x80 + 55 is b7.
        QTest::newRow("56 bytes take the long form") << encodeBytes(lorem) << hex("b838") + lorem;
        QTest::newRow("55 bytes keep the short form") << encodeBytes(lorem.first(55)) << hex("b7") + lorem.first(55);
        // The payload is c0, then c1c0, then c3c0c1c0: 1 + 2 + 4 bytes, hence c7 in front.
        QTest::newRow("set of three") << encodeList({encodeList({}), encodeList({encodeList({})}),
                                                     encodeList({encodeList({}), encodeList({encodeList({})})})})
                                      << hex("c7c0c1c0c3c0c1c0");
        QTest::newRow("long list") << encodeList(QList<QByteArray>(60, encodeBytes("a")))
                                   << hex("f83c") + QByteArray(60, 'a');
    }
    void rlpEncoding()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        QCOMPARE(encoded.toHex(), expected.toHex());
        // And it reads back to an item that encodes the same way.
        const auto item = rlp::decode(encoded);
        QVERIFY2(item.ok(), qPrintable(item.ok() ? QString() : item.errorText()));
        // A std::function because the lambda calls itself for nested lists, which it does through
        // the reference capture. Encoding the decoded tree again checks nesting and order as well
        // as the bytes of the leaves.
        std::function<QByteArray(const rlp::Item &)> reencode = [&](const rlp::Item &i) {
            if (!i.isList)
                return rlp::encodeBytes(i.bytes);
            QList<QByteArray> parts;
            for (const auto &c : i.items)
                parts.append(reencode(c));
            return rlp::encodeList(parts);
        };
        QCOMPARE(reencode(*item).toHex(), expected.toHex());
    }

    // Inputs that a strict decoder must refuse: lengths that do not match the data, and encodings
    // that are readable but not the shortest one.
    void rlpGarbage_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("string cut short") << hex("83646f");
        QTest::newRow("list cut short") << hex("c38080");
        QTest::newRow("trailing bytes") << hex("8080");
        // The byte 00 is below 0x80 and must stand alone, so a header in front gives it a second
        // spelling.
        QTest::newRow("single byte wrapped") << hex("8100");
        QTest::newRow("long form for a short length") << hex("b80100");
        // b9 announces two length bytes, 00 38. The value 56 would fit in one, so the leading zero
        // is not canonical.
        QTest::newRow("length with leading zero") << hex("b9003800");
        // The eight length bytes are all ff, or 2^64 - 1. An offset plus such a length wraps in
        // 64-bit arithmetic, which this row and the next exercise.
        QTest::newRow("absurd length") << hex("bfffffffffffffffff");
        QTest::newRow("absurd list length") << hex("ffffffffffffffffff");
        QTest::newRow("length-of-length past the end") << hex("bb0102");
        // The list declares two bytes of payload, but its child needs four with its header. The
        // bytes do exist in the input, so the child has to be bounded by its list and not by the
        // whole buffer.
        QTest::newRow("child longer than its list") << hex("c283646f67");
        QByteArray deep;
        // Each pass wraps the previous result in one more list. The bytes are well formed, so it
        // is the depth alone that must make decode fail.
        for (int i = 0; i < 100; ++i)
            deep = rlp::encodeList({deep.isEmpty() ? rlp::encodeList({}) : deep});
        QTest::newRow("100 nested lists") << deep;
    }
    void rlpGarbage()
    {
        QFETCH(QByteArray, data);
        const auto r = rlp::decode(data);
        QVERIFY(!r.ok());
        QVERIFY(r.errorText().startsWith(u"RLP no válido"));
    }

    void paymentHashOfTheContract()
    {
        // The contract's keccak256(abi.encode(this, chainid, payer, nido, request, nonce)),
        // reference value from an independent ABI encoder.
        const QString game = QStringLiteral("0x5FbDB2315678afecb367f032d93F642f64180aa3");
        const QString payer = QStringLiteral("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
        // 32 bytes of 0xab, the one size paymentHash accepts for a request hash.
        const QString request = QStringLiteral("0x") + QStringLiteral("ab").repeated(32);
        const auto h = paymentHash(game, 56, payer, 2, request, 7);
        QVERIFY(h.ok());
        QCOMPARE(*h, QStringLiteral("0x7d700b175fdaf852cd03adb067219860ecdcccbbe24ebc2d0b0e6d0fd45e635f"));
        // Chain and nonce take part: a sandbox payment never matches a mainnet one.
        QVERIFY(*paymentHash(game, 97, payer, 2, request, 7) != *h);
        QVERIFY(*paymentHash(game, 56, payer, 2, request, 8) != *h);
        // Valid hexadecimal but two bytes long, so it passes hexToBytes and is stopped by the size
        // check after it.
        QVERIFY(!paymentHash(game, 56, payer, 2, QStringLiteral("0xabcd"), 7).ok());
        QVERIFY(!paymentHash(QStringLiteral("0x1234"), 56, payer, 2, request, 7).ok());
    }

    void paymentRequestHash()
    {
        const QString address = QStringLiteral("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
        // Fixed bytes in place of random ones make the hash repeatable, so each comparison below
        // changes one input and nothing else.
        const QByteArray random(32, '\x5a');
        const auto a = generarHashPagoSeguro(address, 2, pow10(16), 5, random);
        QVERIFY(a.ok());
        QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{64}$")).match(*a).hasMatch());
        // Deterministic for given bytes; every input takes part.
        QCOMPARE(*generarHashPagoSeguro(address, 2, pow10(16), 5, random), *a);
        QVERIFY(*generarHashPagoSeguro(address, 3, pow10(16), 5, random) != *a);
        QVERIFY(*generarHashPagoSeguro(address, 2, pow10(16), 6, random) != *a);
        QVERIFY(*generarHashPagoSeguro(address, 2, pow10(16), 5, QByteArray(32, '\x5b')) != *a);
        // One byte under and one byte over, since the length must be exactly 32.
        QVERIFY(!generarHashPagoSeguro(address, 2, pow10(16), 5, QByteArray(31, '\0')).ok());
        QVERIFY(!generarHashPagoSeguro(address, 2, pow10(16), 5, QByteArray(33, '\0')).ok());
        // The random form draws fresh bytes each time.
        const QString r1 = generarHashPagoSeguro(address, 2, pow10(16), 5);
        const QString r2 = generarHashPagoSeguro(address, 2, pow10(16), 5);
        QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{64}$")).match(r1).hasMatch());
        // All arguments are equal, so only the random bytes can tell the two hashes apart.
        QVERIFY(r1 != r2);
    }
};

QTEST_GUILESS_MAIN(EncodingTest)
#include "encoding_test.moc"
