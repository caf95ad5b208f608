// Test-only command-line front of the wallet library, driven by the ethers cross-checks.
// Every command prints one JSON object per line on stdout.
//
//   generate N                      N new wallet records
//   derive PHRASE [PASSPHRASE]      first account of a phrase
//   seed PHRASE PASSPHRASE          BIP-39 seed (hex)
//   entropy-to-phrase HEX           phrase of the given entropy
//   personal-sign KEYHEX MSGHEX     65-byte personal-message signature (hex)
//   sign-user-id USERID KEYHEX      user identifier signature

#include "wallet/identity.h"
#include "wallet/mnemonic.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using namespace zumbelo::wallet;

namespace {

int print(const QJsonObject &o)
{
    QTextStream(stdout) << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

int fail(const QString &text)
{
    return print({{"error", text}}), 1;
}

QByteArray hexArg(QString text)
{
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    return QByteArray::fromHex(text.toLatin1());
}

QString hexOf(const SecureBytes &b)
{
    return toPrefixedHex(QByteArrayView(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString cmd = args.value(0);

    if (cmd == QLatin1String("generate") && args.size() == 2) {
        for (int i = 0; i < args[1].toInt(); ++i) {
            auto d = createWalletData();
            if (!d)
                return fail(d.errorText());
            print({{"mnemonic", d->mnemonic},
                   {"privateKey", d->privateKey},
                   {"publicAddress", d->publicAddress},
                   {"userId", d->userId},
                   {"userIdSignature", d->userIdSignature}});
        }
        return 0;
    }
    if (cmd == QLatin1String("derive") && (args.size() == 2 || args.size() == 3)) {
        auto a = deriveAccount(args[1], args.value(2));
        if (!a)
            return fail(a.errorText());
        return print({{"privateKey", a->privateKey}, {"publicAddress", a->publicAddress}});
    }
    if (cmd == QLatin1String("seed") && args.size() == 3) {
        auto s = mnemonicToSeed(args[1], args[2]);
        if (!s)
            return fail(s.errorText());
        return print({{"seed", hexOf(*s)}});
    }
    if (cmd == QLatin1String("entropy-to-phrase") && args.size() == 2) {
        auto p = mnemonicFromEntropy(hexArg(args[1]));
        if (!p)
            return fail(p.errorText());
        return print({{"phrase", *p}});
    }
    if (cmd == QLatin1String("personal-sign") && args.size() == 3) {
        auto key = PrivateKey::fromHex(args[1]);
        if (!key)
            return fail(key.errorText());
        auto sig = personalSign(*key, hexArg(args[2]));
        if (!sig)
            return fail(sig.errorText());
        return print({{"signature", toPrefixedHex(*sig)}, {"address", key->address()}});
    }
    if (cmd == QLatin1String("sign-user-id") && args.size() == 3) {
        auto sig = signUserId(args[1], args[2]);
        if (!sig)
            return fail(sig.errorText());
        return print({{"signature", *sig}});
    }
    return fail(QStringLiteral("usage: generate N | derive PHRASE [PASS] | seed PHRASE PASS | entropy-to-phrase HEX | "
                               "personal-sign KEY MSGHEX | sign-user-id USERID KEY"));
}
