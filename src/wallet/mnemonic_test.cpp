/*
 * Exercises the phrase functions from the word list up: the shipped list first, then encoding,
 * decoding and seeds against published vectors, then refusals, normalisation, entropy sizes, fresh
 * phrases and the restore form's check. Methods ending in _data build the rows that Qt Test feeds
 * one by one to the method of the same name without the suffix. A failed QCOMPARE or QVERIFY
 * returns from the method, so later lines may rely on what earlier ones established. The Spanish
 * fragments are expected message text, so rewording a message means changing the rows too.
 */
#include "wallet/mnemonic.h"
#include "wallet/test_vectors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QRegularExpression>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::wallet;
using namespace zumbelo::wallet::testing;

namespace {
// Copies the secret into a QByteArray so that it can be compared with expected bytes and printed
// as hex.
QByteArray bytesOf(const SecureBytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }
// Already in canonical form, so normalising a variant of it must give back exactly this text. Its
// last word carries the four checksum bits after seven bits of entropy.
const QString kValid12 = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
} // namespace

class MnemonicTest : public QObject {
    Q_OBJECT
private slots:
    // A phrase stores word positions, so one moved or altered word would decode old phrases to
    // other entropy. The hash pins the content and order of the file, and the later checks pin
    // what the library loads from it.
    void shippedWordListIsTheStandardOne()
    {
        QFile f(QStringLiteral(":/zumbelo/wallet/english.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex(),
                 QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));
        const QStringList &words = englishWordList();
        QCOMPARE(words.size(), 2048);
        // The set drops duplicates, so 2048 here means every 11-bit index has its own word and
        // decoding is unambiguous.
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 2048);
    }

    // Each vector holds entropy, phrase and seed in that order. All are checked in both directions
    // where one exists: entropy to phrase, phrase back to entropy, and phrase to seed, which is
    // one way.
    void referenceVectors()
    {
        const QJsonObject file = loadVectors("bip39-english.json");
        const QString passphrase = file["passphrase"].toString();
        const QJsonArray cases = file["english"].toArray();
        // A missing or misspelled key would give an empty array and a loop that checks nothing, so
        // the count is fixed first.
        QCOMPARE(cases.size(), 24);
        for (const auto &c : cases) {
            const QJsonArray v = c.toArray();
            const QByteArray entropy = hexBytes(v[0].toString());
            const QString phrase = v[1].toString();
            const QByteArray seed = hexBytes(v[2].toString());

            auto fromEntropy = mnemonicFromEntropy(entropy);
            WALLET_VERIFY_OK(fromEntropy);
            QCOMPARE(*fromEntropy, phrase);

            auto back = mnemonicToEntropy(phrase);
            WALLET_VERIFY_OK(back);
            QCOMPARE(bytesOf(*back), entropy);

            // The reference phrases are canonical already, so normalising must leave them
            // unchanged.
            auto normal = normalizeMnemonic(phrase);
            WALLET_VERIFY_OK(normal);
            QCOMPARE(*normal, phrase);

            auto computed = mnemonicToSeed(phrase, passphrase);
            WALLET_VERIFY_OK(computed);
            QCOMPARE(bytesOf(*computed).toHex(), seed.toHex());
        }
    }

    // The reason is a fragment that the error text must contain, not the whole message.
    void badPhrases_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("reason");
        // Trimmed so that the suffixes below, which begin with a space, join with a single one.
        const QString abandon11 = QStringLiteral("abandon ").repeated(11).trimmed();
        QTest::newRow("empty") << QString() << "vacía";
        QTest::newRow("only spaces") << " \t\n " << "vacía";
        QTest::newRow("11 words") << abandon11 << "tiene 11 palabras";
        QTest::newRow("13 words") << abandon11 + " about about" << "tiene 13 palabras";
        // The trailing space is kept here and must not count as a 26th word.
        QTest::newRow("25 words") << QStringLiteral("abandon ").repeated(25) << "tiene 25 palabras";
        QTest::newRow("unknown word") << "legal winner thank year wave sausage worth useful legal winnerx thank yellow"
                                      << "palabra 10 no está";
        // NFKD splits the accented letter into e and a combining accent. The accent stays, so the
        // word must be refused rather than quietly read as "legal".
        QTest::newRow("word with accent") << "legal winner thank year wave sausage worth useful légal winner thank yellow"
                                          << "palabra 9 no está";
        QTest::newRow("bad checksum") << abandon11 + " abandon" << "suma de verificación";
        // Only the last checksum bit wrong. All-zero entropy: SHA-256 of 16 zero bytes starts
        // 0x37, so 12 words end in "about" (checksum 0011); "able" carries 0010. SHA-256 of
        // 32 zero bytes starts 0x66, so 24 words end in "art" (word 102: 000 01100110);
        // "artefact" (103) carries 01100111.
        QTest::newRow("12 words, last checksum bit wrong") << abandon11 + " able" << "suma de verificación";
        QTest::newRow("24 words, last checksum bit wrong")
            << QStringLiteral("abandon ").repeated(23) + "artefact" << "suma de verificación";
        // Every word is known and the count is right, so only the checksum can reveal the changed
        // order.
        QTest::newRow("two words swapped") << "winner legal thank year wave sausage worth useful legal winner thank yellow"
                                           << "suma de verificación";
        // The last word of the list has index 2047, eleven one bits, so this phrase claims 256 one
        // bits of entropy and a checksum of 0xff.
        QTest::newRow("24 words, last changed")
            << "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo"
            << "suma de verificación";
    }
    void badPhrases()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, reason);
        auto entropy = mnemonicToEntropy(phrase);
        auto normal = normalizeMnemonic(phrase);
        QVERIFY(!entropy.ok());
        QVERIFY(!normal.ok());
        // Both entry points must refuse for the same reason in the same words, so a caller may use
        // either.
        QCOMPARE(normal.errorText(), entropy.errorText());
        QVERIFY2(normal.errorText().contains(reason), qPrintable(normal.errorText()));
        QVERIFY(normal.errorText().startsWith(QStringLiteral("Frase de recuperación inválida: ")));
        // The unknown word itself is not repeated in the message.
        QVERIFY(!normalizeMnemonic(phrase).errorText().contains(QStringLiteral("winnerx")));
    }

    void spacingAndCaseAreNormalised()
    {
        // Covers leading and doubled spaces, a tab, a final newline and capitals in one input.
        auto normal = normalizeMnemonic(QStringLiteral("  Legal WINNER\tthank year  wave sausage worth useful legal winner thank yellow\n"));
        WALLET_VERIFY_OK(normal);
        QCOMPARE(*normal, kValid12);
    }

    // Composed and decomposed forms of the same text must give one seed (NFKD on both inputs).
    void seedInputsAreNfkdNormalised()
    {
        const QString composed = QStringLiteral("contrase\u00f1a");
        const QString decomposed = QStringLiteral("contrasen\u0303a");
        // QString compares code units without normalising, so this confirms that the two inputs
        // really differ before their seeds are expected to match.
        QVERIFY(composed != decomposed);
        auto a = mnemonicToSeed(kValid12, composed);
        auto b = mnemonicToSeed(kValid12, decomposed);
        auto plain = mnemonicToSeed(kValid12);
        QVERIFY(a.ok() && b.ok() && plain.ok());
        QCOMPARE(bytesOf(*a), bytesOf(*b));
        // Without this, a function that ignored the passphrase would pass the comparison above.
        QVERIFY(bytesOf(*a) != bytesOf(*plain));
        QCOMPARE(int(plain->size()), 64);
        // The full-width letters of the phrase fold to ASCII under NFKD.
        auto wide = mnemonicToSeed(QStringLiteral("\uff4c\uff45\uff47\uff41\uff4c") + kValid12.mid(5));
        // Dropping the first five characters removes the ASCII "legal", whose place the five
        // full-width letters take.
        QVERIFY(wide.ok());
        QCOMPARE(bytesOf(*wide), bytesOf(*plain));
    }

    void entropySizes_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("words");
        // Zero words marks a size that must be refused. 15, 17 and 33 lie next to valid sizes,
        // while 12 and 36 are multiples of four outside the range.
        for (int b : {0, 4, 12, 15, 17, 33, 36})
            QTest::addRow("%d bytes refused", b) << b << 0;
        // The checksum adds one bit per four bytes and a word holds 11 bits. For 20 bytes that is
        // 160 + 5 = 165 bits, or 15 words, the same as 20 * 3 / 4.
        for (int b : {16, 20, 24, 28, 32})
            QTest::addRow("%d bytes", b) << b << b * 3 / 4;
    }
    void entropySizes()
    {
        QFETCH(int, bytes);
        QFETCH(int, words);
        QByteArray entropy(bytes, 0);
        // The values wrap at 256, so index 7 gives 270, stored as 14. No value repeats within 32
        // bytes, so a lost or misplaced byte shows up in the round trip.
        for (int i = 0; i < bytes; ++i)
            entropy[i] = char(i * 37 + 11);
        auto phrase = mnemonicFromEntropy(entropy);
        QCOMPARE(phrase.ok(), words > 0);
        // Refused sizes are done here, as there is no phrase to read.
        if (!phrase)
            return;
        QCOMPARE(int(phrase->split(' ').size()), words);
        auto back = mnemonicToEntropy(*phrase);
        WALLET_VERIFY_OK(back);
        QCOMPARE(bytesOf(*back), entropy);
    }

    void generatedPhrasesAreValidAndFresh()
    {
        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            const QString phrase = generateMnemonic();
            // Splitting on one space keeps empty parts, so a doubled space would raise the count
            // above 12.
            QCOMPARE(int(phrase.split(' ').size()), 12);
            auto normal = normalizeMnemonic(phrase);
            WALLET_VERIFY_OK(normal);
            QCOMPARE(*normal, phrase);
            seen.insert(phrase);
        }
        // The set keeps one copy of equal phrases, so any repeat would leave fewer than 20.
        QCOMPARE(seen.size(), 20);
    }

    // The restore form's check: exactly 12 words; what is wrong named by position.
    void restoreCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<int>>("unknown");
        // Only the leading suggestions are listed; more may follow them, up to the limit of four.
        QTest::addColumn<QStringList>("firstSuggestions");   // of the first unknown word
        QTest::addColumn<QString>("message");
        using K = RestorePhraseCheck::Kind;
        const QString abandon11 = QStringLiteral("abandon ").repeated(11).trimmed();
        QTest::newRow("valid, spaced and in capitals") << "  LEGAL winner\tthank year wave sausage worth useful legal "
                                                          "winner thank  Yellow\n"
                                                       << int(K::Ok) << QList<int>{} << QStringList{} << "";
        QTest::newRow("empty") << " " << int(K::Empty) << QList<int>{} << QStringList{}
                               << "Escribe las 12 palabras de tu frase de recuperación.";
        QTest::newRow("11 words") << abandon11 << int(K::WrongCount) << QList<int>{} << QStringList{}
                                  << "La frase tiene 11 palabras; debe tener 12.";
        // The checksum is valid and mnemonicToEntropy takes 24 words, but the restore check stops
        // at the count.
        QTest::newRow("a valid 24-word phrase is not a wallet of ours")
            << QStringLiteral("abandon ").repeated(23) + "art" << int(K::WrongCount) << QList<int>{} << QStringList{}
            << "La frase tiene 24 palabras; debe tener 12.";
        QTest::newRow("a letter missing") << "legal winnr thank year wave sausage worth useful legal winner thank yellow"
                                          << int(K::UnknownWords) << QList<int>{2} << QStringList{"winner"}
                                          << "La palabra 2 no está en la lista de palabras BIP-39. Revisa cómo la escribiste.";
        QTest::newRow("two letters swapped") << "legal winner thnak year wave sausage worth useful legal winner thank yellow"
                                             << int(K::UnknownWords) << QList<int>{3} << QStringList{"thank"}
                                             << "La palabra 3 no está en la lista de palabras BIP-39. Revisa cómo la escribiste.";
        // The first four letters identify a word in the BIP-39 English list, so an abbreviated
        // word should bring up its full form.
        QTest::newRow("only the first four letters") << "legal winner thank year wave sausage worth usef legal winner thank yellow"
                                                     << int(K::UnknownWords) << QList<int>{8} << QStringList{"useful"}
                                                     << "La palabra 8 no está en la lista de palabras BIP-39. Revisa cómo la escribiste.";
        // The mid call leaves just "year", the suggestion for position 4. Two positions also
        // switch the message to its plural form.
        QTest::newRow("two unknown") << "legal winner thank yearz wave sausage worth useful legal winner thank yelow"
                                     << int(K::UnknownWords) << QList<int>{4, 12} << QStringList{"year", "yearz"}.mid(0, 1)
                                     << "Las palabras 4 y 12 no están en la lista de palabras BIP-39. Revisa cómo las escribiste.";
        // The same unknown word is reported at each of its positions, and three positions are
        // joined by a comma and a final "y".
        QTest::newRow("three unknown, nothing close") << "legal qqqq thank year qqqq sausage worth useful qqqq winner thank yellow"
                                                      << int(K::UnknownWords) << QList<int>{2, 5, 9} << QStringList{}
                                                      << "Las palabras 2, 5 y 9 no están en la lista de palabras BIP-39. Revisa "
                                                         "cómo las escribiste.";
        const QString checksum = "Las 12 palabras existen, pero la suma de verificación no coincide: alguna está cambiada o "
                                 "fuera de orden.";
        // Twelve times index 0 gives all-zero entropy with checksum 0000, where 0011 is needed.
        QTest::newRow("a known word in the wrong place") << abandon11 + " abandon" << int(K::BadChecksum) << QList<int>{}
                                                         << QStringList{} << checksum;
        QTest::newRow("two words swapped") << "winner legal thank year wave sausage worth useful legal winner thank yellow"
                                           << int(K::BadChecksum) << QList<int>{} << QStringList{} << checksum;
    }

    void restoreCheck()
    {
        QFETCH(QString, typed);
        QFETCH(int, kind);
        QFETCH(QList<int>, unknown);
        QFETCH(QStringList, firstSuggestions);
        QFETCH(QString, message);
        const RestorePhraseCheck c = checkRestorePhrase(typed);
        QCOMPARE(int(c.kind), kind);
        QCOMPARE(c.unknownWords, unknown);
        // The two lists run in parallel, with an empty entry where no word is close, so the form
        // can pair them by index. It also guarantees a first entry for the next check.
        QCOMPARE(c.suggestions.size(), unknown.size());
        if (!unknown.isEmpty())
            QCOMPARE(c.suggestions.first().mid(0, firstSuggestions.size()), firstSuggestions);
        // Holds for the suggestions of every unknown word, not just the first: few enough to show,
        // and each one a word that the list accepts.
        for (const QStringList &s : c.suggestions) {
            QVERIFY(s.size() <= 4);
            for (const QString &w : s)
                QVERIFY(englishWordList().contains(w));
        }
        QCOMPARE(c.message, message);
        // The canonical phrase is handed out for an accepted input alone; on any other kind the
        // field must stay empty.
        if (kind == int(RestorePhraseCheck::Kind::Ok))
            QCOMPARE(c.phrase, kValid12);
        else
            QVERIFY(c.phrase.isEmpty());
        // No word of the phrase in the message.
        for (const QString &w : typed.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            QVERIFY2(!c.message.contains(QLatin1Char(' ') + w.toLower() + QLatin1Char(' ')), qPrintable(w));
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc include has to follow the
// class, since it holds the meta-object code for a Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(MnemonicTest)
#include "mnemonic_test.moc"
