#pragma once
// The wallet as the screens share it: the record in the OS keyring (five texts), its load,
// its checks (one wallet per account, a record whose texts agree) and its repair, the wallet's
// creation, the payment-hash ledger read with it, and the phrase and the key, which stay in
// memory only while "Ver" shows them. A secret copied to the clipboard is marked as such for
// clipboard managers and cleared after 30 s, or when the screen lets the model go.
//
// One instance per process (Session); a screen takes it with attach() and lets it go with
// detach(). A screen that attaches ends every earlier screen's use: the completions that
// earlier use started change nothing (a wallet save under way still writes the whole record).
// Nothing here touches the keyring, the clipboard or the crypto until an operation is asked.

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/result.h"
#include "store/keyring.h"
#include "wallet/mnemonic.h"
#include "wallet/wallet_data.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {
class HashLedger;
}

namespace zumbelo::session {

class WalletModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString keyringService;                                   // empty: AppConfig
        QString abiPath = QStringLiteral(":/assets/contract_abi.json");
        std::function<Clock *()> clock;                           // null: Clock::system()
        // Asks whether the keyring's default collection is locked; null: the Secret Service's
        // answer (Keyring::defaultCollectionLock).
        std::function<void(std::function<void(store::Keyring::Lock)>)> lockQuery;
    };

    explicit WalletModel(Options options, QObject *parent = nullptr);
    ~WalletModel() override;

    // A screen's use of the model: the state starts afresh (nothing loaded, loading), and the
    // completions of any earlier use are dropped. Returns the use's id for detach().
    quint64 attach();
    // Ends `use` if it is still the current one: pending completions change nothing, the
    // shown secrets leave memory and the clipboard, the record leaves the state.
    void detach(quint64 use);
    bool isCurrent(quint64 use) const { return use == m_use && m_life && m_life->isOpen(); }

    // The load: the five texts in order, the ledger, the contract description, the consistency
    // check and the repair. `read(true)` once the record is in the state (the caller then
    // fetches the balance and calls finishLoad()); `read(false)` after a failed load, which
    // has already ended it (nothing deleted, nothing shown unless the keyring is missing or
    // the record is incoherent).
    void load(std::function<void(bool)> read);
    // The load's end: isLoading() turns false. The phrase and the key read by the load have
    // already left memory when read(true) is called.
    void finishLoad();

    // "Generar Billetera Blockchain": a new record, only once the keyring proves that none is
    // stored. created() follows a save; a refusal or a failure ends in message().
    void generate();
    // "Restaurar billetera": the record made from a typed 12-word phrase exactly as a created
    // one is made from its own (the first account's key and address, a new user id and its
    // signature), through the same keyring guards: a stored phrase is never overwritten.
    // Returns the phrase's check; when it fails nothing is asked of the keyring. restored()
    // follows a save; a refusal or a failure ends in message(). The phrase is kept nowhere
    // but in the record written.
    wallet::RestorePhraseCheck restore(const QString &typed);
    // Writes the five texts of the state in order, each taken at the moment of its write. It
    // runs to its end even when the use ends meanwhile.
    void save(std::function<void(Result<void>)> done);

    // "Ver": reads the phrase or the key from the keyring while shown, drops it when hidden.
    void setShowMnemonic(bool show);
    void setShowPrivateKey(bool show);
    void hideSecrets();
    // Copies a shown secret: marked for clipboard managers, cleared after 30 s if still there.
    void copySecret(const QString &text);

    QString mnemonic() const { return m_showMnemonic ? m_shownMnemonic : QString(); }
    QString privateKey() const { return m_showPrivateKey ? m_shownPrivateKey : QString(); }
    QString publicAddress() const { return m_fields->publicAddress.value_or(QString()); }
    QString userId() const { return m_fields->userId.value_or(QString()); }
    QString userIdSignature() const { return m_fields->userIdSignature.value_or(QString()); }
    bool walletLoaded() const { return m_walletLoaded; }
    bool isLoading() const { return m_isLoading; }
    bool isGenerating() const { return m_generating; }
    bool showMnemonic() const { return m_showMnemonic; }
    bool showPrivateKey() const { return m_showPrivateKey; }
    // Whether the record's phrase or key is held in memory (apart from a secret "Ver" shows):
    // only between the load's reads and its checks, or during a creation's save.
    bool holdsRecordSecrets() const { return m_fields->mnemonic.has_value() || m_fields->privateKey.has_value(); }
    std::optional<QString> contractAbi() const { return m_contractAbi; }
    // The contract description as read by the load, or read now from the asset.
    QByteArray abiJson() const;
    const std::shared_ptr<game::HashLedger> &ledger() const { return m_ledger; }
    const store::Keyring &keyring() const { return m_keyring; }

signals:
    // Address, user id, signature or walletLoaded.
    void recordChanged();
    // isLoading or isGenerating.
    void busyChanged();
    void secretsChanged();
    void ledgerChanged();
    // A new wallet is stored and shown.
    void created();
    // A wallet restored from its phrase is stored and shown.
    void restored();
    void message(const QString &text, int durationMs);

private:
    struct Fields {
        std::optional<QString> mnemonic, privateKey, publicAddress, userId, userIdSignature;
    };
    Clock &clock() const;
    Lifetime::Token alive() const { return m_life->token(); }
    void say(const QString &text, int ms);
    void readFrom(int index, std::function<void(bool)> read);
    void readLedger(std::function<void(bool)> read);
    void loadFailed();
    void clearRecord();
    bool recordMatchesPhrase() const;
    void repairRecord(std::function<void(Result<void>)> done);
    void forgetSecrets();
    // The keyring guards every new record goes through: no stored phrase, whether the
    // keyring is locked, a harmless write that brings up an unlock prompt, no stored phrase
    // once more. Then `make` gives the record, which is saved and shown. A wallet restored
    // from its 12 words will come in here with a maker of its own.
    void createGuarded(std::function<Result<wallet::WalletData>()> make, bool restoring = false);
    void createAndSave(const std::function<Result<wallet::WalletData>()> &make,
                       const std::function<void(const QString &)> &fail, bool restoring);
    void showSecret(const QString &key, bool show, bool &flag, QString &value);
    void clearSecretFromClipboard();

    Options m_opt;
    store::Keyring m_keyring;
    quint64 m_use = 0;
    std::unique_ptr<Lifetime> m_life;
    std::shared_ptr<Fields> m_fields = std::make_shared<Fields>();
    std::shared_ptr<game::HashLedger> m_ledger;
    std::optional<QString> m_contractAbi;
    bool m_walletLoaded = false;
    bool m_isLoading = true;
    bool m_generating = false;
    bool m_showMnemonic = false;
    bool m_showPrivateKey = false;
    QString m_shownMnemonic;
    QString m_shownPrivateKey;
    QString m_secretOnClipboard;
    std::shared_ptr<Timer> m_clipboardTimer;
};

} // namespace zumbelo::session
