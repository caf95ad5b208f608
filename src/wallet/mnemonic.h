#pragma once
// BIP-39 recovery phrases (English word list) and their seeds.

#include "core/result.h"
#include "wallet/secure_bytes.h"

#include <QString>
#include <QStringList>

namespace zumbelo::wallet {

// The 2048 words of the BIP-39 English list, in order (shipped with the library).
const QStringList &englishWordList();

// A new 12-word phrase from 128 bits of the kernel's random source (getrandom).
QString generateMnemonic();

// The phrase of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words).
Result<QString> mnemonicFromEntropy(QByteArrayView entropy);

// Checks a phrase (12, 15, 18, 21 or 24 known words with a matching checksum) and returns
// it in its canonical form: NFKD, lower case, words separated by single spaces. Error texts
// name the position of a bad word, never the word itself.
Result<QString> normalizeMnemonic(const QString &phrase);

// The entropy a valid phrase encodes.
Result<SecureBytes> mnemonicToEntropy(const QString &phrase);

// 64-byte seed: PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic" + NFKD passphrase,
// 2048 rounds. Like the standard, it does not check the phrase: call normalizeMnemonic first.
Result<SecureBytes> mnemonicToSeed(const QString &phrase, const QString &passphrase = QString());

// The check of a phrase typed to restore a wallet: exactly 12 words of the English list with a
// matching BIP-39 checksum. It names what is wrong: the positions (1 to 12) of the words that
// are not in the list, with close words of the list for each, or a checksum that does not match
// (every word known, but one is changed or out of place). `message` names positions only, never
// a word, so it may be shown or logged; `suggestions` are for the restore form alone.
struct RestorePhraseCheck {
    enum class Kind { Ok, Empty, WrongCount, UnknownWords, BadChecksum };
    Kind kind = Kind::Empty;
    QString phrase;                   // Ok: the canonical form (single spaces, lower case)
    int wordCount = 0;
    QList<int> unknownWords;          // UnknownWords: positions, 1-based, in order
    QList<QStringList> suggestions;   // one list per unknown word (at most 4 words, list order)
    QString message;                  // empty when Ok
};
RestorePhraseCheck checkRestorePhrase(const QString &typed);

} // namespace zumbelo::wallet
