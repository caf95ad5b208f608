/*
 * Converts between random entropy, BIP-39 recovery phrases and the seed derived from them, and
 * explains to a user what is wrong with a typed phrase. Encoding appends checksum bits to the
 * entropy and reads the result 11 bits at a time as word positions; decoding reverses this and
 * compares the checksum. Normalising a phrase is a decode followed by an encode. The word list and
 * its reverse index are built on first use and then shared. Working copies of phrases are wiped
 * once they have been used.
 */
#include "wallet/mnemonic.h"

#include "wallet/os_random.h"

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <cstdlib>

namespace zumbelo::wallet {

namespace {

constexpr int kWordCount = 2048;

// Maps a word to its position in the list, which is the 11-bit number the word stands for.
const QHash<QString, int> &wordIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const QStringList &words = englishWordList();
        for (int i = 0; i < words.size(); ++i)
            h.insert(words[i], i);
        return h;
    }();
    return index;
}

QString phraseError(const QString &why) { return QStringLiteral("Frase de recuperación inválida: ") + why; }

// Bits are numbered from the top of the first byte: bit 0 is 0x80 of byte 0, and bit 9 is byte 1
// shifted right by 6.
bool bitAt(const unsigned char *bytes, int bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

} // namespace

const QStringList &englishWordList()
{
    static const QStringList words = [] {
        QFile f(QStringLiteral(":/zumbelo/wallet/english.txt"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("BIP-39 word list missing from the resources");
        // Skipping empty parts keeps a final newline from counting as a word.
        QStringList list = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // 2048 is 2 to the power 11, so each 11-bit number has a word and the encoder can index
        // the list without a bounds check. A wrong list would turn phrases into other keys, so the
        // process stops here.
        if (list.size() != kWordCount)
            qFatal("BIP-39 word list has %lld words", static_cast<long long>(list.size()));
        return list;
    }();
    return words;
}

Result<QString> mnemonicFromEntropy(QByteArrayView entropy)
{
    const int bytes = int(entropy.size());
    // The checksum has one bit per 32 bits of entropy, hence the steps of 4 bytes.
    if (bytes < 16 || bytes > 32 || bytes % 4 != 0)
        return makeError(QStringLiteral("La entropía debe tener 16, 20, 24, 28 o 32 bytes"));
    const QByteArray hash = QCryptographicHash::hash(entropy, QCryptographicHash::Sha256);
    // entropy || first (bits/32) bits of its SHA-256, read 11 bits per word.
    SecureBytes data = toSecureBytes(entropy);
    // One hash byte is enough, since the longest checksum is 256 / 32 = 8 bits. For shorter
    // entropy its low bits are never read.
    data.push_back(static_cast<unsigned char>(hash[0]));
    const int entropyBits = bytes * 8;
    // 16 bytes give (128 + 4) / 11 = 12 words and 32 bytes give (256 + 8) / 11 = 24; the division
    // leaves no remainder for any accepted size.
    const int words = (entropyBits + entropyBits / 32) / 11;
    const QStringList &list = englishWordList();
    QString phrase;
    for (int w = 0; w < words; ++w) {
        int index = 0;
        // Builds the number from its top bit down. Word w starts at bit w * 11, so most words span
        // two or three bytes.
        for (int b = 0; b < 11; ++b)
            index = (index << 1) | int(bitAt(data.data(), w * 11 + b));
        if (w)
            phrase += QLatin1Char(' ');
        phrase += list[index];
    }
    return phrase;
}

QString generateMnemonic()
{
    std::array<unsigned char, 16> entropy{};
    fillOsRandom(entropy.data(), entropy.size());
    auto phrase = mnemonicFromEntropy(QByteArrayView(reinterpret_cast<const char *>(entropy.data()), 16));
    // The phrase has been built by now, so the raw entropy can go.
    OPENSSL_cleanse(entropy.data(), sizeof(entropy));
    return std::move(phrase).value(); // 16 bytes always make a phrase
}

Result<SecureBytes> mnemonicToEntropy(const QString &phrase)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Compatibility decomposition, lower case and trimming let a phrase match the list whatever
    // its letter case or spacing.
    QString normal = phrase.normalized(QString::NormalizationForm_KD).toLower().trimmed();
    QStringList words = normal.split(spaces, Qt::SkipEmptyParts);
    wipe(normal);
    // The destructor wipes the words on every way out, including the early error returns. It holds
    // a reference, so the list must be declared before it.
    struct WipeWords {
        QStringList &list;
        ~WipeWords()
        {
            for (QString &w : list)
                wipe(w);
        }
    } wipeWords{words};
    if (words.isEmpty())
        return makeError(phraseError(QStringLiteral("está vacía")));
    const int n = int(words.size());
    // Each group of three words carries 33 bits: 32 of entropy and 1 of checksum.
    if (n < 12 || n > 24 || n % 3 != 0)
        return makeError(phraseError(QStringLiteral("tiene %1 palabras y debe tener 12, 15, 18, 21 o 24").arg(n)));

    const int totalBits = n * 11;
    // 12 words are 132 bits: 132 / 33 = 4 checksum bits and 128 / 8 = 16 bytes of entropy.
    const int checksumBits = totalBits / 33;
    const int entropyBytes = (totalBits - checksumBits) / 8;
    // Rounded up to whole bytes: 132 bits need 17. It must start as zeros, because the loop only
    // ever sets bits.
    SecureBytes bits((totalBits + 7) / 8, 0);
    const auto &index = wordIndex();
    for (int w = 0; w < n; ++w) {
        const auto it = index.constFind(words[w]);
        if (it == index.constEnd())
            return makeError(phraseError(QStringLiteral("la palabra %1 no está en la lista de palabras BIP-39").arg(w + 1)));
        for (int b = 0; b < 11; ++b) {
            if ((it.value() >> (10 - b)) & 1) {
                const int pos = w * 11 + b;
                // The top bit of the second word has pos 11, which is byte 1 and mask 0x80 >> 3 =
                // 0x10.
                bits[pos / 8] |= static_cast<unsigned char>(0x80 >> (pos % 8));
            }
        }
    }
    // The entropy ends on a byte boundary, so it can be copied whole; the checksum starts at the
    // next bit.
    SecureBytes entropy(bits.begin(), bits.begin() + entropyBytes);
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(entropy.data()), entropyBytes), QCryptographicHash::Sha256);
    for (int b = 0; b < checksumBits; ++b) {
        // The hash is recomputed from the decoded entropy and its leading bits are compared with
        // those in the phrase. A swapped or mistaken word usually fails here, but a 4-bit checksum
        // still lets about 1 in 16 through.
        if (bitAt(bits.data(), entropyBytes * 8 + b) != bitAt(reinterpret_cast<const unsigned char *>(hash.data()), b))
            return makeError(phraseError(QStringLiteral("la suma de verificación no coincide")));
    }
    return entropy;
}

Result<QString> normalizeMnemonic(const QString &phrase)
{
    // Decoding and encoding again gives the list's own spelling with single spaces, and it refuses
    // an invalid phrase on the way.
    auto entropy = mnemonicToEntropy(phrase);
    if (!entropy)
        return entropy.error();
    return mnemonicFromEntropy(QByteArrayView(reinterpret_cast<const char *>(entropy->data()), qsizetype(entropy->size())));
}

namespace {

// Levenshtein distance with adjacent transpositions, stopping early above 1.
bool withinOneEdit(const QString &a, const QString &b)
{
    const qsizetype la = a.size(), lb = b.size();
    // A single edit changes the length by at most one.
    if (std::abs(la - lb) > 1)
        return false;
    // i stops at the first difference. What follows it must match after one edit, so no distance
    // table is needed.
    qsizetype i = 0;
    while (i < la && i < lb && a[i] == b[i])
        ++i;
    if (i == la && i == lb)
        return true;
    if (la == lb) {
        // "abondon" and "abandon" differ at index 2 and agree from index 3 on.
        if (QStringView(a).mid(i + 1) == QStringView(b).mid(i + 1))
            return true;   // one substitution
        // Two neighbouring letters swapped: "abuot" and "about" cross at indexes 2 and 3, and the
        // rest is equal.
        return i + 1 < la && a[i] == b[i + 1] && a[i + 1] == b[i] && QStringView(a).mid(i + 2) == QStringView(b).mid(i + 2);
    }
    // The longer word skips its extra letter: "zooo" against "zoo" leaves two empty rests.
    return la > lb ? QStringView(a).mid(i + 1) == QStringView(b).mid(i) : QStringView(a).mid(i) == QStringView(b).mid(i + 1);
}

QStringList closeWords(const QString &typed)
{
    // The list's words differ in their first four letters, so a word with the same four comes
    // first; then words one edit away, in list order.
    QStringList out;
    if (typed.size() >= 4) {
        for (const QString &w : englishWordList()) {
            if (w.startsWith(typed.left(4)))
                out << w;
        }
    }
    for (const QString &w : englishWordList()) {
        if (out.size() >= 4)
            break;
        // Words already found by their prefix are not added a second time.
        if (!out.contains(w) && withinOneEdit(typed, w))
            out << w;
    }
    return out.mid(0, 4);
}

QString positionsText(const QList<int> &positions)
{
    QStringList parts;
    for (int p : positions)
        parts << QString::number(p);
    if (parts.size() == 1)
        return parts.first();
    // 2, 5 and 9 become "2, 5 y 9". The list must not be empty, or there would be no last element
    // to take.
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" y ") + last;
}

} // namespace

// The checks run from the coarsest to the finest, and the first that fails sets the kind and
// message. The checksum is therefore tested only once the count and every word are known to be
// right.
RestorePhraseCheck checkRestorePhrase(const QString &typed)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    RestorePhraseCheck out;
    QString normal = typed.normalized(QString::NormalizationForm_KD).toLower().trimmed();
    QStringList words = normal.split(spaces, Qt::SkipEmptyParts);
    wipe(normal);
    struct WipeWords {
        QStringList &list;
        ~WipeWords()
        {
            for (QString &w : list)
                wipe(w);
        }
    } wipeWords{words};
    out.wordCount = int(words.size());
    if (words.isEmpty()) {
        out.kind = RestorePhraseCheck::Kind::Empty;
        out.message = QStringLiteral("Escribe las 12 palabras de tu frase de recuperación.");
        return out;
    }
    // Stricter than the decoder, which also takes 15 to 24 words.
    if (words.size() != 12) {
        out.kind = RestorePhraseCheck::Kind::WrongCount;
        out.message = QStringLiteral("La frase tiene %1 palabras; debe tener 12.").arg(words.size());
        return out;
    }
    const auto &index = wordIndex();
    for (int i = 0; i < words.size(); ++i) {
        if (!index.contains(words[i])) {
            // Positions count from 1, as the user sees them. The loop goes on after a miss, so
            // that all wrong words are reported together.
            out.unknownWords << i + 1;
            out.suggestions << closeWords(words[i]);
        }
    }
    if (!out.unknownWords.isEmpty()) {
        out.kind = RestorePhraseCheck::Kind::UnknownWords;
        out.message = out.unknownWords.size() == 1
                          ? QStringLiteral("La palabra %1 no está en la lista de palabras BIP-39. Revisa cómo la escribiste.")
                                .arg(out.unknownWords.first())
                          : QStringLiteral("Las palabras %1 no están en la lista de palabras BIP-39. Revisa cómo las escribiste.")
                                .arg(positionsText(out.unknownWords));
        return out;
    }
    QString joined = words.join(QLatin1Char(' '));
    // The count and the words have passed already, so an error here can only come from the
    // checksum.
    auto canonical = normalizeMnemonic(joined);
    wipe(joined);
    if (!canonical) {
        out.kind = RestorePhraseCheck::Kind::BadChecksum;
        out.message = QStringLiteral("Las 12 palabras existen, pero la suma de verificación no coincide: alguna está "
                                     "cambiada o fuera de orden.");
        return out;
    }
    out.kind = RestorePhraseCheck::Kind::Ok;
    // The phrase is filled in only on this path, and in canonical form rather than as typed.
    out.phrase = *canonical;
    return out;
}

Result<SecureBytes> mnemonicToSeed(const QString &phrase, const QString &passphrase)
{
    // The words and checksum are not checked here, and case and spacing are kept. Since a
    // different spelling gives a different seed, callers should pass the canonical phrase.
    QString p = phrase.normalized(QString::NormalizationForm_KD);
    // With an empty passphrase the salt is just "mnemonic". Any other passphrase gives another
    // valid seed and no error, so a mistyped one cannot be detected here.
    QString s = QStringLiteral("mnemonic") + passphrase.normalized(QString::NormalizationForm_KD);
    QByteArray password = p.toUtf8();
    QByteArray salt = s.toUtf8();
    wipe(p);
    wipe(s);
    SecureBytes seed(64);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                     2048, EVP_sha512(), int(seed.size()), seed.data());
    // Wiped before the result is looked at, so the failure path leaves no copy behind either.
    wipe(password);
    wipe(salt);
    if (!ok)
        return makeError(QStringLiteral("No se pudo calcular la semilla de la frase de recuperación"));
    return seed;
}

} // namespace zumbelo::wallet
