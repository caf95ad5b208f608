/*
 * Checks wallet derivation from two sides: against known phrase, path, key and address vectors,
 * and by rebuilding a freshly created record from its own fields. The slots share no state, so
 * each can run alone. Bad input must come back as a failed result whose Spanish text names the
 * cause, so rewording those messages breaks the test.
 */
#include "wallet/identity.h"
#include "wallet/keccak.h"
#include "wallet/mnemonic.h"
#include "wallet/test_vectors.h"
#include "wallet/wallet_data.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace zumbelo;
using namespace zumbelo::wallet;
using namespace zumbelo::wallet::testing;

class WalletDataTest : public QObject {
    Q_OBJECT
private slots:
    void firstAccountOfKnownPhrases()
    {
        const QJsonArray accounts = loadVectors("ethereum.json")["bip44_first_account"].toArray();
        // A missing file key gives an empty array, and the loop would then pass without checking
        // anything.
        QVERIFY(accounts.size() >= 2);
        for (const auto &a : accounts) {
            const QJsonObject o = a.toObject();
            auto account = deriveAccount(o["phrase"].toString(), QString(), o["path"].toString());
            WALLET_VERIFY_OK(account);
            QCOMPARE(account->privateKey, o["privateKey"].toString());
            QCOMPARE(account->publicAddress, o["address"].toString());
            // The default path is the first Ethereum account.
            QCOMPARE(deriveAccount(o["phrase"].toString())->publicAddress, o["address"].toString());
        }
    }

    void deriveAccountRefusesBadPhrases()
    {
        // Twelve listed words, but the checksum is wrong: all-zero entropy needs "about" as its
        // last word.
        auto bad = deriveAccount(QStringLiteral("abandon ").repeated(12));
        QVERIFY(!bad.ok());
        QVERIFY(bad.errorText().contains(QStringLiteral("suma de verificación")));
        // The phrase is freshly generated and valid, so the path alone can cause the refusal.
        auto badPath = deriveAccount(generateMnemonic(), QString(), QStringLiteral("m/44'/x"));
        QVERIFY(!badPath.ok());
        QVERIFY(badPath.errorText().startsWith(QStringLiteral("Ruta de derivación inválida")));
    }

    void newRecordIsConsistent()
    {
        ManualClock clock(1700000000000);
        QSet<QString> phrases;
        for (int i = 0; i < 5; ++i) {
            auto data = createWalletData(clock);
            WALLET_VERIFY_OK(data);
            QVERIFY(QRegularExpression("^[a-z]+( [a-z]+){11}$").match(data->mnemonic).hasMatch());
            QCOMPARE(*normalizeMnemonic(data->mnemonic), data->mnemonic);
            QVERIFY(QRegularExpression("^0x[0-9a-f]{64}$").match(data->privateKey).hasMatch());
            QVERIFY(QRegularExpression("^0x[0-9a-f]{40}$").match(data->publicAddress).hasMatch());
            // The suffix is the clock's 1700000000000 in base 36, so changing the start time
            // changes this pattern.
            QVERIFY(QRegularExpression("^[0-9a-f]{12}loyw3v28$").match(data->userId).hasMatch());
            QVERIFY(QRegularExpression("^0x[0-9a-f]{130}$").match(data->userIdSignature).hasMatch());

            // Key from phrase, address from key, signature from identifier and key.
            auto again = deriveAccount(data->mnemonic);
            WALLET_VERIFY_OK(again);
            QCOMPARE(again->privateKey, data->privateKey);
            QCOMPARE(again->publicAddress, data->publicAddress);
            QCOMPARE(PrivateKey::fromHex(data->privateKey)->address(), data->publicAddress);
            // Compares whole signatures, so signing must be deterministic; a random nonce would
            // fail here.
            QCOMPARE(*signUserId(data->userId, data->privateKey), data->userIdSignature);
            // The signed message is the Keccak-256 digest of the identifier, not its text.
            auto signer = recoverPersonalSigner(keccak256(data->userId.toUtf8()), hexBytes(data->userIdSignature));
            WALLET_VERIFY_OK(signer);
            QCOMPARE(toPrefixedHex(*signer), data->publicAddress);
            phrases.insert(data->mnemonic);
        }
        // The set drops duplicates, so 5 means no phrase repeated although the test never moves
        // the clock.
        QCOMPARE(phrases.size(), 5);
    }
};

QTEST_GUILESS_MAIN(WalletDataTest)
#include "wallet_data_test.moc"
