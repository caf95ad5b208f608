#include "session/wallet_model.h"

#include "game/hash_ledger.h"
#include "game/nido_logic.h"
#include "wallet/identity.h"
#include "wallet/mnemonic.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

namespace zumbelo::session {

using store::Keyring;

namespace {

const QString kMnemonic = QStringLiteral("mnemonic");
const QString kPrivateKey = QStringLiteral("privateKey");
const QString kPublicAddress = QStringLiteral("publicAddress");
const QString kUserId = QStringLiteral("userId");
const QString kUserIdSignature = QStringLiteral("userIdSignature");
const QStringList kRecordKeys{kMnemonic, kPrivateKey, kPublicAddress, kUserId, kUserIdSignature};
// Written before a wallet is made, so that a locked keyring asks to be unlocked before the
// stored phrase is looked for the second time.
const QString kCreationMarker = QStringLiteral("creacionBilletera");

const QString kMsgWalletExists = QStringLiteral(
    "⚠️ Ya hay una billetera guardada en este equipo y no se reemplazará. No se pudo cargar: "
    "revisa que el llavero del sistema esté desbloqueado y vuelve a abrir esta pantalla.");
constexpr int kKeyringMessageMs = 8000;
const QString kMsgRecordMismatch = QStringLiteral(
    "⚠️ La billetera guardada en este equipo no es coherente: su frase de recuperación no corresponde a la clave "
    "o a la dirección guardadas. No se mostrará ni se modificará; no envíes fondos a esa dirección.");
const QString kMsgKeyringLocked = QStringLiteral(
    "🔒 El llavero del sistema está bloqueado: no se creará una billetera nueva, porque podría "
    "haber una guardada que no se puede leer. Desbloquéalo y vuelve a abrir esta pantalla.");

// Writes `writes` in order, each finished before the next; stops at the first failure.
void writeInOrder(Keyring keyring, QList<std::pair<QString, QString>> writes, std::function<void(Result<void>)> done,
                  int i = 0)
{
    if (i == writes.size())
        return done({});
    const auto [key, value] = writes.at(i);
    keyring.write(key, value, [keyring, writes, done, i](const Keyring::Reply &r) {
        if (!r.ok())
            return done(makeError(r.message()));
        writeInOrder(keyring, writes, done, i + 1);
    });
}

} // namespace

WalletModel::WalletModel(Options options, QObject *parent)
    : QObject(parent),
      m_opt(std::move(options)),
      m_keyring(m_opt.keyringService),
      m_life(std::make_unique<Lifetime>()),
      m_ledger(std::make_shared<game::HashLedger>(m_keyring))
{
    m_life->close();   // no use before the first attach()
}

WalletModel::~WalletModel()
{
    detach(m_use);
}

Clock &WalletModel::clock() const
{
    Clock *c = m_opt.clock ? m_opt.clock() : nullptr;
    return c ? *c : Clock::system();
}

quint64 WalletModel::attach()
{
    detach(m_use);
    m_life = std::make_unique<Lifetime>();
    // The service as configured now (AppConfig may have changed since the last use).
    m_keyring = store::Keyring(m_opt.keyringService);
    m_ledger = std::make_shared<game::HashLedger>(m_keyring);
    m_fields = std::make_shared<Fields>();
    m_walletLoaded = false;
    m_isLoading = true;
    m_generating = false;
    emit recordChanged();
    emit busyChanged();
    emit ledgerChanged();
    return ++m_use;
}

void WalletModel::detach(quint64 use)
{
    if (use != m_use || !m_life->isOpen())
        return;
    m_life->close();
    if (m_clipboardTimer)
        m_clipboardTimer->cancel();
    clearSecretFromClipboard();
    const bool shown = m_showMnemonic || m_showPrivateKey;
    m_showMnemonic = m_showPrivateKey = false;
    m_shownMnemonic.clear();
    m_shownPrivateKey.clear();
    // A save under way keeps its own copy of the fields and still ends.
    m_fields = std::make_shared<Fields>();
    m_walletLoaded = false;
    m_generating = false;
    emit recordChanged();
    emit busyChanged();
    if (shown)
        emit secretsChanged();
}

void WalletModel::say(const QString &text, int ms)
{
    if (m_life->isOpen())
        emit message(text, ms);
}

// ---------------------------------------------------------------------------------------
// Load

void WalletModel::load(std::function<void(bool)> read)
{
    if (!m_life->isOpen())
        return;
    m_isLoading = true;
    emit busyChanged();
    readFrom(0, std::move(read));
}

void WalletModel::readFrom(int index, std::function<void(bool)> read)
{
    if (index == kRecordKeys.size())
        return readLedger(std::move(read));
    m_keyring.read(kRecordKeys.at(index), [this, alive = alive(), index, read](const Keyring::Reply &r) {
        if (!alive)
            return;
        std::optional<QString> *field[] = {&m_fields->mnemonic, &m_fields->privateKey, &m_fields->publicAddress,
                                           &m_fields->userId, &m_fields->userIdSignature};
        if (r.ok()) {
            *field[index] = r.value;
        } else if (r.status == Keyring::Status::NotFound) {
            field[index]->reset();
        } else {
            if (r.status == Keyring::Status::NoService)
                say(r.message(), kKeyringMessageMs);
            loadFailed();
            return read(false);
        }
        emit recordChanged();
        readFrom(index + 1, read);
    });
}

void WalletModel::readLedger(std::function<void(bool)> read)
{
    m_keyring.read(m_ledger->key(), [this, alive = alive(), read](const Keyring::Reply &r) {
        if (!alive)
            return;
        auto failed = [&] {
            loadFailed();
            read(false);
        };
        if (r.ok()) {
            auto entries = game::parsePaymentLedger(r.value);
            if (!entries)
                return failed();
            m_ledger->setEntries(*entries);
        } else if (r.status == Keyring::Status::NotFound) {
            m_ledger->clear();
        } else {
            return failed();
        }
        emit ledgerChanged();
        QFile abi(m_opt.abiPath);
        if (!abi.open(QIODevice::ReadOnly))
            return failed();
        m_contractAbi = QString::fromUtf8(abi.readAll());
        if (!recordMatchesPhrase()) {
            say(kMsgRecordMismatch, kKeyringMessageMs);
            return failed();
        }
        m_walletLoaded = m_fields->mnemonic.has_value();
        emit recordChanged();
        repairRecord([this, alive, read](Result<void> repaired) {
            if (!alive)
                return;
            if (!repaired) {
                loadFailed();
                return read(false);
            }
            // The checks and the repair were the last use of the phrase and the key: they
            // leave memory now, not when the caller's balance read ends the load.
            forgetSecrets();
            emit recordChanged();
            read(true);
        });
    });
}

void WalletModel::finishLoad()
{
    if (!m_life->isOpen())
        return;
    forgetSecrets();
    m_isLoading = false;
    emit busyChanged();
}

void WalletModel::clearRecord()
{
    *m_fields = Fields{};
    m_walletLoaded = false;
}

void WalletModel::loadFailed()
{
    // Nothing is deleted from the store. The values already read leave the state too, so a
    // half-loaded record is never shown (nor its secrets kept in memory).
    clearRecord();
    m_ledger->clear();
    m_isLoading = false;
    emit recordChanged();
    emit ledgerChanged();
    emit busyChanged();
}

// The stored key and address, when present, are those the stored phrase gives: a record whose
// phrase does not control the address shown would have the player fund an address they
// cannot recover.
bool WalletModel::recordMatchesPhrase() const
{
    const Fields &w = *m_fields;
    if (!w.mnemonic || (!w.privateKey && !w.publicAddress))
        return true;
    const auto derived = wallet::deriveAccount(*w.mnemonic);
    if (!derived)
        return true;   // an unusable phrase is handled by the repair, which refuses it
    if (w.privateKey && w.privateKey->trimmed().toLower() != derived->privateKey.toLower())
        return false;
    if (w.publicAddress
        && nido::readAddress(w.publicAddress->trimmed()) != std::optional<QString>(derived->publicAddress.toLower()))
        return false;
    return true;
}

// A record whose phrase is stored while other texts are missing (a creation interrupted
// between writes): derive what can be derived, make a new user id and signature when the id
// is missing, write back only those, never touch the phrase.
void WalletModel::repairRecord(std::function<void(Result<void>)> done)
{
    auto w = m_fields;
    if (!w->mnemonic || (w->privateKey && w->publicAddress && w->userId && w->userIdSignature))
        return done({});
    auto derived = wallet::deriveAccount(*w->mnemonic);
    if (!derived)
        return done(derived.error());
    QList<std::pair<QString, QString>> writes;
    if (!w->privateKey) {
        w->privateKey = derived->privateKey;
        writes.append({kPrivateKey, *w->privateKey});
    }
    if (!w->publicAddress) {
        w->publicAddress = derived->publicAddress;
        writes.append({kPublicAddress, *w->publicAddress});
    }
    if (!w->userId || !w->userIdSignature) {
        const bool newId = !w->userId;
        const QString userId = newId ? wallet::generateUserId() : *w->userId;
        auto sig = wallet::signUserId(userId, *w->privateKey);
        if (!sig)
            return done(sig.error());
        if (newId) {
            w->userId = userId;
            writes.append({kUserId, userId});
        }
        w->userIdSignature = *sig;
        writes.append({kUserIdSignature, *sig});
    }
    writeInOrder(m_keyring, writes, std::move(done));
}

void WalletModel::forgetSecrets()
{
    m_fields->mnemonic.reset();
    m_fields->privateKey.reset();
}

QByteArray WalletModel::abiJson() const
{
    if (m_contractAbi)
        return m_contractAbi->toUtf8();
    QFile file(m_opt.abiPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---------------------------------------------------------------------------------------
// Creation

void WalletModel::generate()
{
    createGuarded([] { return wallet::createWalletData(); });
}

wallet::RestorePhraseCheck WalletModel::restore(const QString &typed)
{
    wallet::RestorePhraseCheck check = wallet::checkRestorePhrase(typed);
    if (check.kind != wallet::RestorePhraseCheck::Kind::Ok || m_generating || !m_life->isOpen())
        return check;
    createGuarded(
        [phrase = check.phrase, this]() -> Result<wallet::WalletData> {
            auto account = wallet::deriveAccount(phrase);
            if (!account)
                return account.error();
            wallet::WalletData data;
            data.mnemonic = phrase;
            data.privateKey = account->privateKey;
            data.publicAddress = account->publicAddress;
            data.userId = wallet::generateUserId(clock());
            auto signature = wallet::signUserId(data.userId, data.privateKey);
            if (!signature)
                return signature.error();
            data.userIdSignature = *signature;
            return data;
        },
        true);
    return check;
}

void WalletModel::createGuarded(std::function<Result<wallet::WalletData>()> make, bool restoring)
{
    if (m_generating || !m_life->isOpen())
        return;
    m_generating = true;
    emit busyChanged();
    const auto alive = this->alive();
    auto fail = [this, alive, restoring](const QString &text) {
        if (!alive)
            return;
        clearRecord();
        m_generating = false;
        emit recordChanged();
        emit busyChanged();
        say((restoring ? QStringLiteral("Error al restaurar billetera: %1") : QStringLiteral("Error al generar billetera: %1"))
                .arg(text),
            4000);
    };
    // Ends the press without creating anything, with a message saying why.
    auto refuse = [this](const QString &text, int ms) {
        m_generating = false;
        emit busyChanged();
        say(text, ms);
    };
    // A stored phrase is never overwritten, whatever the load made of it.
    m_keyring.read(kMnemonic, [this, alive, fail, refuse, make, restoring](const Keyring::Reply &check) {
        if (!alive)
            return;
        if (check.ok())
            return refuse(kMsgWalletExists, 6000);
        if (check.status == Keyring::Status::NoService)
            return refuse(check.message(), kKeyringMessageMs);
        if (check.status != Keyring::Status::NotFound)
            return fail(check.message());
        // On a locked keyring "not found" proves nothing: a stored phrase may be behind it.
        auto lockQuery = m_opt.lockQuery ? m_opt.lockQuery : &Keyring::defaultCollectionLock;
        lockQuery([this, alive, fail, refuse, make, restoring](Keyring::Lock lock) {
            if (!alive)
                return;
            if (lock == Keyring::Lock::Locked)
                return refuse(kMsgKeyringLocked, kKeyringMessageMs);
            // Whatever the lock query said (it may fail or not know), a harmless write comes
            // first: it brings up any unlock prompt, and only a phrase still absent afterwards
            // lets a new wallet be made.
            m_keyring.write(kCreationMarker, QString::number(clock().nowMs()),
                            [this, alive, fail, refuse, make, restoring](const Keyring::Reply &marked) {
                if (!alive)
                    return;
                if (marked.status == Keyring::Status::AccessDenied)
                    return refuse(kMsgKeyringLocked, kKeyringMessageMs);
                if (!marked.ok())
                    return fail(marked.message());
                m_keyring.read(kMnemonic, [this, alive, fail, refuse, make, restoring](const Keyring::Reply &again) {
                    if (!alive)
                        return;
                    if (again.ok())
                        return refuse(kMsgWalletExists, 6000);
                    if (again.status != Keyring::Status::NotFound)
                        return fail(again.message());
                    createAndSave(make, fail, restoring);
                });
            });
        });
    });
}

void WalletModel::createAndSave(const std::function<Result<wallet::WalletData>()> &make,
                                const std::function<void(const QString &)> &fail, bool restoring)
{
    const auto alive = this->alive();
    auto data = make();
    if (!data) {
        const QString text = data.errorText();
        return fail(text.startsWith(QStringLiteral("Error al firmar el ID de usuario"))
                        ? QStringLiteral("Exception: ") + text
                        : text);
    }
    m_fields->mnemonic = data->mnemonic;
    m_fields->privateKey = data->privateKey;
    m_fields->publicAddress = data->publicAddress;
    m_fields->userId = data->userId;
    m_fields->userIdSignature = data->userIdSignature;
    save([this, alive, fail, restoring](Result<void> saved) {
        if (!alive)
            return;   // the record is stored; the next opening loads it
        if (!saved)
            return fail(saved.errorText());
        forgetSecrets();
        m_walletLoaded = true;
        m_generating = false;
        emit recordChanged();
        emit busyChanged();
        if (restoring)
            emit restored();
        else
            emit created();
    });
}

void WalletModel::save(std::function<void(Result<void>)> done)
{
    // Each value is taken from the state at the moment of its write: two creations that
    // overlap leave the one put into the state last.
    auto step = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakStep = step;
    *step = [w = m_fields, keyring = m_keyring, done, weakStep](int i) {
        if (i == kRecordKeys.size())
            return done({});
        const std::optional<QString> *field[] = {&w->mnemonic, &w->privateKey, &w->publicAddress, &w->userId,
                                                 &w->userIdSignature};
        if (!*field[i])
            return done(makeError(QStringLiteral("falta el dato %1 de la billetera").arg(kRecordKeys.at(i))));
        auto self = weakStep.lock();
        keyring.write(kRecordKeys.at(i), **field[i], [done, self, i](const Keyring::Reply &r) {
            if (!r.ok())
                return done(makeError(r.message()));
            (*self)(i + 1);
        });
    };
    (*step)(0);
}

// ---------------------------------------------------------------------------------------
// Secrets

void WalletModel::setShowMnemonic(bool show) { showSecret(kMnemonic, show, m_showMnemonic, m_shownMnemonic); }

void WalletModel::setShowPrivateKey(bool show) { showSecret(kPrivateKey, show, m_showPrivateKey, m_shownPrivateKey); }

void WalletModel::hideSecrets()
{
    setShowMnemonic(false);
    setShowPrivateKey(false);
}

void WalletModel::showSecret(const QString &key, bool show, bool &flag, QString &value)
{
    if (show == flag || !m_life->isOpen())
        return;
    flag = show;
    value.clear();
    emit secretsChanged();
    if (!show)
        return;
    m_keyring.read(key, [this, alive = alive(), &flag, &value](const Keyring::Reply &r) {
        if (!alive || !flag || !r.ok())
            return;
        value = r.value;
        emit secretsChanged();
    });
}

void WalletModel::copySecret(const QString &text)
{
    if (text.isEmpty() || !m_life->isOpen())
        return;
    auto *cb = QGuiApplication::clipboard();
    if (!cb)
        return;
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    cb->setMimeData(mime);
    m_secretOnClipboard = text;
    if (m_clipboardTimer)
        m_clipboardTimer->cancel();
    m_clipboardTimer = clock().singleShot(std::chrono::seconds(30), this, [this] { clearSecretFromClipboard(); });
    say(QStringLiteral("Copiado. Se borrará del portapapeles en 30 s."), 4000);
}

void WalletModel::clearSecretFromClipboard()
{
    if (m_secretOnClipboard.isEmpty())
        return;
    if (auto *cb = QGuiApplication::clipboard(); cb && cb->text() == m_secretOnClipboard)
        cb->clear();
    m_secretOnClipboard.clear();
}

} // namespace zumbelo::session
