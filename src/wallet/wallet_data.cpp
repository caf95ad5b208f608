/*
 * Derives an account from a recovery phrase and builds new wallet records through that same
 * derivation. Each step returns its error at once, so a caller gets a complete record or none.
 */
#include "wallet/wallet_data.h"

#include "wallet/hd_key.h"
#include "wallet/identity.h"
#include "wallet/mnemonic.h"

namespace zumbelo::wallet {

Result<DerivedAccount> deriveAccount(const QString &mnemonic, const QString &passphrase, const QString &path)
{
    // Must come first, because mnemonicToSeed accepts any text without checking it.
    auto phrase = normalizeMnemonic(mnemonic);
    if (!phrase)
        return phrase.error();
    auto seed = mnemonicToSeed(*phrase, passphrase);
    // Wiped before the seed is checked, so the failure path clears it too.
    wipe(*phrase);
    if (!seed)
        return seed.error();
    auto master = ExtendedPrivateKey::fromSeed(
        QByteArrayView(reinterpret_cast<const char *>(seed->data()), qsizetype(seed->size())));
    if (!master)
        return master.error();
    auto account = master->derive(path);
    if (!account)
        return account.error();
    return DerivedAccount{account->key().toHex(), account->key().address()};
}

Result<WalletData> createWalletData(const Clock &clock)
{
    WalletData data;
    data.mnemonic = generateMnemonic();
    auto account = deriveAccount(data.mnemonic);
    if (!account)
        return account.error();
    data.privateKey = account->privateKey;
    data.publicAddress = account->publicAddress;
    data.userId = generateUserId(clock);
    // Needs both the identifier and the private key, so it follows their assignment.
    auto signature = signUserId(data.userId, data.privateKey);
    if (!signature)
        return signature.error();
    data.userIdSignature = *signature;
    return data;
}

} // namespace zumbelo::wallet
