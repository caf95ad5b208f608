#include "screens/nido/nido_screen_state.h"

#include "app/shell/ui_clock.h"
#include "chain/abi.h"
#include "chain/amount.h"
#include "core/config.h"
#include "game/balance_watch.h"
#include "game/hash_ledger.h"
#include "game/ledger_check.h"
#include "game/payment_run.h"
#include "game/await.h"
#include "game/fees.h"
#include "game/tx_journal.h"
#include "rpc/classify.h"
#include "rpc/app_client.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "store/preferences.h"
#include "wallet/identity.h"
#include "wallet/wallet_data.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QtDebug>

namespace zumbelo::nido {

using store::Keyring;

namespace {

const QString kMnemonic = QStringLiteral("mnemonic");
const QString kPrivateKey = QStringLiteral("privateKey");
const QString kPublicAddress = QStringLiteral("publicAddress");
const QString kUserId = QStringLiteral("userId");
const QString kUserIdSignature = QStringLiteral("userIdSignature");
const QString kPaymentHashes = QStringLiteral("paymentHashes");
const QString kSelectedRpcUrl = QStringLiteral("selectedRpcUrl");
const QString kSelectedRpcChainId = QStringLiteral("selectedRpcChainId");
const QString kRpcList = QStringLiteral("rpcList");
// Written before a wallet is made, so that a locked keyring asks to be unlocked before the
// stored phrase is looked for the second time.
const QString kCreationMarker = QStringLiteral("creacionBilletera");

const QString kMsgDatosIncorrectos = QStringLiteral(
    "❌ Datos incorrectos, no te funcionarán. Asegúrate de incluir \"https://\" y un ChainId válidos.");
const QString kMsgErrorNodo = QStringLiteral("❌ Error al conectar con el nodo RPC.");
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

void logPriceError(const QString &error)
{
    qInfo().noquote() << QStringLiteral("Error al sincronizar precios: %1").arg(error);
}

} // namespace

NidoScreenState::NidoScreenState(QObject *parent) : NidoScreenState(Options{}, parent) {}

NidoScreenState::NidoScreenState(Options options, QObject *parent)
    : QObject(parent),
      m_opt(std::move(options)),
      m_clock(m_opt.clock ? m_opt.clock : &uiClock()),
      m_keyring(m_opt.keyringService),
      m_ledger(std::make_shared<game::HashLedger>(m_keyring))
{
    game::BalanceWatch::Options balance;
    balance.client = [this] { return m_chainClient.data(); };
    balance.address = [this] { return publicAddress(); };
    balance.clock = m_clock;
    balance.stopWithoutAddress = true;   // no wallet yet: nothing starts it again on this screen
    m_balanceWatch = new game::BalanceWatch(std::move(balance), this);
    connect(m_balanceWatch, &game::BalanceWatch::balanceChanged, this, &NidoScreenState::changed);
    connect(m_balanceWatch, &game::BalanceWatch::timerChanged, this, &NidoScreenState::changed);
    for (int n = 1; n <= 3; ++n)
        m_preciosWei.append({n, chain::u256(n) * chain::u256(10'000'000'000'000'000ULL)});
    const AppConfig &cfg = AppConfig::current();
    m_contractAddress = (m_opt.contractAddress.isEmpty() ? cfg.contractAddress : m_opt.contractAddress).toLower();
    for (const QString &url : cfg.defaultRpcUrls)
        m_rpcList.append({url, QStringLiteral("56")});
    if (!m_rpcList.isEmpty())
        m_selectedRpcUrl = m_rpcList.first().url;
}

NidoScreenState::~NidoScreenState() { close(); }

void NidoScreenState::showMessage(const QString &text, int ms)
{
    if (m_life.isOpen())
        emit message(text, ms);
}

void NidoScreenState::start()
{
    if (m_started || !m_life.isOpen())
        return;
    m_started = true;
    _loadWalletData();
    _initializeRpcAndClient();
    _startBalanceAutoRefresh();
    _loadRpcList();
}

void NidoScreenState::close()
{
    if (!m_life.isOpen())
        return;
    m_life.close();
    if (m_clipboardTimer)
        m_clipboardTimer->cancel();
    clearSecretFromClipboard();
    m_balanceWatch->close();
    if (m_chainClient) {
        m_chainClient->close();
        m_chainClient->deleteLater();
        m_chainClient = nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Wallet

void NidoScreenState::_loadWalletData()
{
    m_isLoading = true;
    redraw();
    const auto alive = m_life.token();
    const QStringList keys{kMnemonic, kPrivateKey, kPublicAddress, kUserId, kUserIdSignature};
    auto step = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakStep = step;
    *step = [this, alive, keys, weakStep](int i) {
        auto self = weakStep.lock();
        if (i < keys.size()) {
            m_keyring.read(keys[i], [this, alive, keys, i, self](const Keyring::Reply &r) {
                if (!alive)
                    return;
                auto &fields = *m_wallet;
                std::optional<QString> *fieldPtr[] = {&fields.mnemonic, &fields.privateKey, &fields.publicAddress,
                                                   &fields.userId, &fields.userIdSignature};
                if (r.ok()) {
                    *fieldPtr[i] = r.value;
                } else if (r.status == Keyring::Status::NotFound) {
                    fieldPtr[i]->reset();
                } else {
                    if (r.status == Keyring::Status::NoService) {
                        m_keyringUnavailable = true;
                        showMessage(r.message(), kKeyringMessageMs);
                    }
                    loadFailed();
                    return;
                }
                redraw();
                (*self)(i + 1);
            });
            return;
        }
        m_keyring.read(kPaymentHashes, [this, alive, self](const Keyring::Reply &r) {
            if (!alive)
                return;
            if (r.ok()) {
                auto ledger = parsePaymentLedger(r.value);
                if (!ledger)
                    return loadFailed();
                m_ledger->setEntries(*ledger);
            } else if (r.status == Keyring::Status::NotFound) {
                m_ledger->clear();
            } else {
                return loadFailed();
            }
            QFile abi(m_opt.abiPath);
            if (!abi.open(QIODevice::ReadOnly))
                return loadFailed();
            m_contractAbi = QString::fromUtf8(abi.readAll());
            if (!recordMatchesPhrase()) {
                showMessage(kMsgRecordMismatch, kKeyringMessageMs);
                return loadFailed();
            }
            m_walletLoaded = m_wallet->mnemonic.has_value();
            redraw();
            repairRecord([this, alive](Result<void> repaired) {
                if (!alive)
                    return;
                if (!repaired)
                    return loadFailed();
                redraw();
                if (m_wallet->publicAddress)
                    _fetchBalance(*m_wallet->publicAddress, [this, alive] {
                        if (alive)
                            finishLoad();
                    });
                else
                    finishLoad();
            });
        });
    };
    (*step)(0);
    // The chain keeps itself alive through the copies captured by pending reads.
    Q_UNUSED(step);
}

// The stored key and address, when present, are those the stored phrase gives: a record whose
// phrase does not control the address shown would have the player fund an address they
// cannot recover.
bool NidoScreenState::recordMatchesPhrase() const
{
    const auto &w = *m_wallet;
    if (!w.mnemonic || (!w.privateKey && !w.publicAddress))
        return true;
    const auto derived = wallet::deriveAccount(*w.mnemonic);
    if (!derived)
        return true;   // an unusable phrase is handled by the repair, which refuses it
    if (w.privateKey && w.privateKey->trimmed().toLower() != derived->privateKey.toLower())
        return false;
    if (w.publicAddress && readAddress(w.publicAddress->trimmed()) != std::optional<QString>(derived->publicAddress.toLower()))
        return false;
    return true;
}

void NidoScreenState::forgetSecrets()
{
    m_wallet->mnemonic.reset();
    m_wallet->privateKey.reset();
}

void NidoScreenState::finishLoad()
{
    forgetSecrets();
    m_isLoading = false;
    redraw();
    if (m_chainClient)
        recuperarPagos();
}

void NidoScreenState::loadFailed()
{
    // Nothing is deleted from the store. The values already read leave the screen too, so a
    // half-loaded record is never shown (nor its secrets kept in memory).
    m_wallet->clear();
    m_walletLoaded = false;
    m_ledger->clear();
    m_isLoading = false;
    redraw();
}

// A record whose phrase is stored while other texts are missing (a creation interrupted
// between writes): derive what can be derived, make a new user id and signature when the id
// is missing, write back only those, never touch the phrase.
void NidoScreenState::repairRecord(std::function<void(Result<void>)> done)
{
    auto w = m_wallet;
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
    auto step = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakStep = step;
    *step = [keyring = m_keyring, writes, done, weakStep](int i) {
        if (i == writes.size())
            return done({});
        auto self = weakStep.lock();
        keyring.write(writes[i].first, writes[i].second, [done, self, i](const Keyring::Reply &r) {
            if (!r.ok())
                return done(makeError(r.message()));
            (*self)(i + 1);
        });
    };
    (*step)(0);
}

void NidoScreenState::generateWallet()
{
    if (m_generating || !m_life.isOpen())
        return;
    m_generating = true;
    redraw();
    const auto alive = m_life.token();
    auto fail = [this, alive](const QString &text) {
        if (!alive)
            return;
        m_wallet->clear();
        m_walletLoaded = false;
        m_generating = false;
        redraw();
        showMessage(QStringLiteral("Error al generar billetera: %1").arg(text), 4000);
    };
    // Ends the press without creating anything, with a message saying why.
    auto refuse = [this](const QString &text, int ms) {
        m_generating = false;
        redraw();
        showMessage(text, ms);
    };
    // A stored phrase is never overwritten, whatever the load made of it.
    m_keyring.read(kMnemonic, [this, alive, fail, refuse](const Keyring::Reply &check) {
        if (!alive)
            return;
        if (check.ok())
            return refuse(kMsgWalletExists, 6000);
        if (check.status == Keyring::Status::NoService) {
            m_keyringUnavailable = true;
            return refuse(check.message(), kKeyringMessageMs);
        }
        if (check.status != Keyring::Status::NotFound)
            return fail(check.message());
        // On a locked keyring "not found" proves nothing: a stored phrase may be behind it.
        auto lockQuery = m_opt.lockQuery ? m_opt.lockQuery : &Keyring::defaultCollectionLock;
        lockQuery([this, alive, fail, refuse](Keyring::Lock lock) {
            if (!alive)
                return;
            if (lock == Keyring::Lock::Locked)
                return refuse(kMsgKeyringLocked, kKeyringMessageMs);
            // Whatever the lock query said (it may fail or not know), a harmless write comes
            // first: it brings up any unlock prompt, and only a phrase still absent afterwards
            // lets a new wallet be made.
            m_keyring.write(kCreationMarker, QString::number(m_clock->nowMs()),
                            [this, alive, fail, refuse](const Keyring::Reply &marked) {
                if (!alive)
                    return;
                if (marked.status == Keyring::Status::AccessDenied)
                    return refuse(kMsgKeyringLocked, kKeyringMessageMs);
                if (!marked.ok())
                    return fail(marked.message());
                m_keyring.read(kMnemonic, [this, alive, fail, refuse](const Keyring::Reply &again) {
                    if (!alive)
                        return;
                    if (again.ok())
                        return refuse(kMsgWalletExists, 6000);
                    if (again.status != Keyring::Status::NotFound)
                        return fail(again.message());
                    createAndSaveWallet(fail);
                });
            });
        });
    });
}

void NidoScreenState::createAndSaveWallet(const std::function<void(const QString &)> &fail)
{
    const auto alive = m_life.token();
    auto data = wallet::createWalletData();
    if (!data) {
        const QString text = data.errorText();
        return fail(text.startsWith(QStringLiteral("Error al firmar el ID de usuario"))
                        ? QStringLiteral("Exception: ") + text
                        : text);
    }
    m_wallet->mnemonic = data->mnemonic;
    m_wallet->privateKey = data->privateKey;
    m_wallet->publicAddress = data->publicAddress;
    m_wallet->userId = data->userId;
    m_wallet->userIdSignature = data->userIdSignature;
    _saveWalletData([this, alive, fail](Result<void> saved) {
        if (!alive)
            return;   // the record is stored; the next opening loads it
        if (!saved)
            return fail(saved.errorText());
        forgetSecrets();
        m_walletLoaded = true;
        m_generating = false;
        redraw();
        _fetchBalance(publicAddress());
    });
}

void NidoScreenState::_saveWalletData(std::function<void(Result<void>)> done)
{
    // Runs to its end even when the screen closes meanwhile; each value is taken from the
    // state at the moment of its write.
    const QStringList keys{kMnemonic, kPrivateKey, kPublicAddress, kUserId, kUserIdSignature};
    auto step = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakStep = step;
    *step = [w = m_wallet, keyring = m_keyring, keys, done, weakStep](int i) {
        if (i == keys.size())
            return done({});
        const std::optional<QString> *fieldPtr[] = {&w->mnemonic, &w->privateKey, &w->publicAddress, &w->userId,
                                                 &w->userIdSignature};
        if (!*fieldPtr[i])
            return done(makeError(QStringLiteral("falta el dato %1 de la billetera").arg(keys[i])));
        auto self = weakStep.lock();
        keyring.write(keys[i], **fieldPtr[i], [done, self, i](const Keyring::Reply &r) {
            if (!r.ok())
                return done(makeError(r.message()));
            (*self)(i + 1);
        });
    };
    (*step)(0);
}

// ---------------------------------------------------------------------------------------
// Endpoints

void NidoScreenState::_loadRpcList()
{
    store::Preferences prefs(m_opt.preferencesFile);
    const auto stored = prefs.stringList(kRpcList);
    if (stored) {
        QList<RpcEndpoint> entries;
        for (const QString &text : *stored) {
            if (auto e = endpointFromJson(text))
                entries.append(*e);
        }
        entries = eliminarRpcDuplicados(entries);
        if (m_life.isOpen()) {
            m_rpcList = entries;
            redraw();
            _saveRpcList();
        }
    }
    m_rpcListLoaded = true;
    auto waiters = std::move(m_rpcListWaiters);
    m_rpcListWaiters.clear();
    for (auto &fn : waiters)
        fn();
}

void NidoScreenState::_saveRpcList()
{
    QStringList texts;
    for (const RpcEndpoint &e : m_rpcList)
        texts.append(endpointToJson(e));
    store::Preferences prefs(m_opt.preferencesFile);
    if (auto r = prefs.setStringList(kRpcList, texts); !r)
        qWarning().noquote() << r.errorText();
}

void NidoScreenState::whenRpcListLoaded(std::function<void()> fn)
{
    if (m_rpcListLoaded)
        fn();
    else
        m_rpcListWaiters.push_back(std::move(fn));
}

void NidoScreenState::_initializeRpcAndClient()
{
    const auto alive = m_life.token();
    m_keyring.read(kSelectedRpcUrl, [this, alive](const Keyring::Reply &urlReply) {
        if (!alive)
            return;
        m_keyring.read(kSelectedRpcChainId, [this, alive, urlReply](const Keyring::Reply &idReply) {
            if (!alive)
                return;
            const QString url = urlReply.ok() ? urlReply.value : m_selectedRpcUrl;
            const QString chainId = idReply.ok() ? idReply.value : QStringLiteral("56");
            whenRpcListLoaded([this, alive, url, chainId] {
                if (!alive)
                    return;
                const RpcEndpoint *pick = nullptr;
                for (const RpcEndpoint &e : std::as_const(m_rpcList)) {
                    if (e.url == url && e.chainId == chainId) {
                        pick = &e;
                        break;
                    }
                }
                if (!pick) {
                    for (const RpcEndpoint &e : std::as_const(m_rpcList)) {
                        if (e.url == m_selectedRpcUrl) {
                            pick = &e;
                            break;
                        }
                    }
                }
                if (!pick && !m_rpcList.isEmpty())
                    pick = &m_rpcList.first();
                if (!pick) {
                    m_selectedRpc.reset();
                    redraw();
                    return;
                }
                const RpcEndpoint chosen = *pick;
                m_selectedRpcUrl = chosen.url;
                m_selectedRpc = chosen;
                replaceClient(makeClient(chosen.url));
                redraw();
                _fetchPreciosVisuales();
                recuperarPagos();
            });
        });
    });
}

rpc::RpcClient *NidoScreenState::makeClient(const QString &url)
{
    rpc::ClientOptions options;
    options.timeout = m_opt.rpcTimeout;
    options.clock = m_clock;
    // The sandbox's own certificate authority alone, for the sandbox endpoint alone.
    return rpc::makeAppClient(QUrl(url), options, this);
}

void NidoScreenState::replaceClient(rpc::RpcClient *client)
{
    QPointer<rpc::RpcClient> old = m_chainClient;
    m_chainClient = client;
    if (old) {
        old->close();
        old->deleteLater();
    }
}

void NidoScreenState::_updateRpc(const QString &url, const QString &chainId)
{
    if (!isUsableRpcUrl(url)) {
        // "RPC debe usar HTTPS y tener un host válido": the player gets the message bar.
        showMessage(kMsgDatosIncorrectos, 5000);
        return;
    }
    rpc::RpcClient *client = makeClient(url);
    if (!m_life.isOpen()) {
        delete client;
        return;
    }
    const auto parsedId = parseChainId(chainId.trimmed());
    m_selectedRpcUrl = url;
    m_selectedChainId = parsedId && *parsedId > 0 && *parsedId <= std::numeric_limits<int>::max()
                            ? static_cast<int>(*parsedId)
                            : 56;
    m_selectedRpc = RpcEndpoint{url, chainId};
    replaceClient(client);
    redraw();

    const auto alive = m_life.token();
    auto failed = [this, alive](const Keyring::Reply &r) {
        if (!alive)
            return;
        if (r.status == Keyring::Status::NoService) {
            m_keyringUnavailable = true;
            showMessage(r.message(), kKeyringMessageMs);
        } else {
            showMessage(kMsgErrorNodo, 5000);
        }
    };
    m_keyring.write(kSelectedRpcUrl, url, [this, alive, url, chainId, failed, keyring = m_keyring](const Keyring::Reply &r1) {
        if (!r1.ok())
            return failed(r1);
        keyring.write(kSelectedRpcChainId, chainId, [this, alive, url, failed](const Keyring::Reply &r2) {
            if (!r2.ok())
                return failed(r2);
            if (alive)
                showMessage(QStringLiteral("✅ RPC actualizado a: %1").arg(url), 2000);
        });
    });
}

void NidoScreenState::elegirRpc(const QString &url)
{
    for (const RpcEndpoint &e : std::as_const(m_rpcList)) {
        if (e.url == url) {
            const RpcEndpoint chosen = e;
            _updateRpc(chosen.url, chosen.chainId);
            return;
        }
    }
}

bool NidoScreenState::guardarRpc()
{
    const AddCheck check = checkNewRpc(m_addUrl, m_addChainId, m_rpcList);
    if (!check.ok()) {
        showMessage(check.message, check.durationMs);
        return false;
    }
    if (!m_life.isOpen())
        return false;
    const RpcEndpoint entry{normalizarRpcUrl(m_addUrl), m_addChainId.trimmed()};
    m_rpcList.append(entry);
    redraw();
    _saveRpcList();
    _updateRpc(entry.url, entry.chainId);
    m_addUrl.clear();
    m_addChainId.clear();
    redraw();
    showMessage(QStringLiteral("✅ RPC agregado correctamente: %1").arg(entry.url), 2000);
    return true;
}

void NidoScreenState::cancelarAgregarRpc()
{
    m_addUrl.clear();
    m_addChainId.clear();
    redraw();
}

void NidoScreenState::eliminarRpc(int index)
{
    if (index < kBuiltInCount || index >= m_rpcList.size() || !m_life.isOpen())
        return;
    const RpcEndpoint removed = m_rpcList.at(index);
    if (m_selectedRpc && m_selectedRpc->url == removed.url)
        m_selectedRpc.reset();
    m_rpcList.removeAt(index);
    if (removed.url == m_selectedRpcUrl && !m_rpcList.isEmpty()) {
        const RpcEndpoint first = m_rpcList.first();
        _updateRpc(first.url, first.chainId);
    }
    redraw();
    _saveRpcList();
    showMessage(QStringLiteral("RPC eliminado correctamente"), 2000);
}

void NidoScreenState::setAddUrlText(const QString &v)
{
    if (v == m_addUrl)
        return;
    m_addUrl = v;
    redraw();
}

void NidoScreenState::setAddChainIdText(const QString &v)
{
    if (v == m_addChainId)
        return;
    m_addChainId = v;
    redraw();
}

// ---------------------------------------------------------------------------------------
// Balance

void NidoScreenState::_fetchBalance(const QString &address) { _fetchBalance(address, [] {}); }

void NidoScreenState::_fetchBalance(const QString &address, std::function<void()> done)
{
    if (!m_life.isOpen())
        return done ? done() : void();
    m_balanceWatch->fetch(address, std::move(done));
}

void NidoScreenState::_startBalanceAutoRefresh()
{
    if (m_life.isOpen())
        m_balanceWatch->start();
}

// ---------------------------------------------------------------------------------------
// Prices

void NidoScreenState::_fetchPreciosVisuales()
{
    QFile file(m_opt.abiPath);
    if (!file.open(QIODevice::ReadOnly))
        return logPriceError(QStringLiteral("no se pudo leer %1").arg(m_opt.abiPath));
    auto abi = chain::Abi::fromJson(file.readAll());
    if (!abi)
        return logPriceError(abi.errorText());
    if (!m_chainClient)
        return logPriceError(QStringLiteral("sin cliente RPC"));
    auto contract = std::make_shared<rpc::Contract>(std::move(*abi), m_contractAddress, m_chainClient);
    fetchPrecio(1, contract);
}

void NidoScreenState::fetchPrecio(int nido, std::shared_ptr<void> handle)
{
    auto contract = std::static_pointer_cast<rpc::Contract>(handle);
    const auto alive = m_life.token();
    contract->callView(QStringLiteral("precioNido"), {chain::AbiValue::number(nido)},
                       [this, alive, nido, handle](Result<QList<chain::AbiValue>> r) {
                           if (!alive)
                               return;
                           if (!r)
                               return logPriceError(r.errorText());
                           if (r->isEmpty() || r->first().kind() != chain::AbiValue::Kind::Number)
                               return logPriceError(QStringLiteral("respuesta inesperada de precioNido"));
                           setPrecio(nido, r->first().toNumber());
                           if (nido < 3)
                               fetchPrecio(nido + 1, handle);
                       });
}

void NidoScreenState::setPrecio(int nido, const chain::u256 &wei)
{
    for (auto &p : m_precios) {
        if (p.first == nido)
            p.second = chain::weiToBnb(wei);
    }
    for (auto &p : m_preciosWei) {
        if (p.first == nido)
            p.second = wei;
    }
    redraw();
}

chain::u256 NidoScreenState::precioWei(int nido) const
{
    for (const auto &p : m_preciosWei) {
        if (p.first == nido)
            return p.second;
    }
    return 0;
}

std::optional<double> NidoScreenState::precioVisual(int nido) const
{
    for (const auto &p : m_precios) {
        if (p.first == nido)
            return p.second;
    }
    return std::nullopt;
}

QString NidoScreenState::nestLabel(const QString &name, int nido) const { return nido::nestLabel(name, precioVisual(nido)); }

QVariantMap NidoScreenState::preciosVisualesMap() const
{
    QVariantMap m;
    for (const auto &p : m_precios)
        m.insert(QString::number(p.first), p.second);
    return m;
}

// ---------------------------------------------------------------------------------------
// Display

void NidoScreenState::_copyToClipboard(const QString &text)
{
    if (auto *cb = QGuiApplication::clipboard())
        cb->setText(text);
    showMessage(QStringLiteral("Copiado al portapapeles"), 4000);
}

void NidoScreenState::copiarSecreto(const QString &text)
{
    if (text.isEmpty() || !m_life.isOpen())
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
    m_clipboardTimer = m_clock->singleShot(std::chrono::seconds(30), this, [this] { clearSecretFromClipboard(); });
    showMessage(QStringLiteral("Copiado. Se borrará del portapapeles en 30 s."), 4000);
}

void NidoScreenState::clearSecretFromClipboard()
{
    if (m_secretOnClipboard.isEmpty())
        return;
    if (auto *cb = QGuiApplication::clipboard(); cb && cb->text() == m_secretOnClipboard)
        cb->clear();
    m_secretOnClipboard.clear();
}

void NidoScreenState::copyContract()
{
    if (auto *cb = QGuiApplication::clipboard())
        cb->setText(m_contractAddress);
    showMessage(QStringLiteral("Contrato copiado al portapapeles"), 4000);
}

void NidoScreenState::ocultarSecretos()
{
    setShowMnemonic(false);
    setShowPrivateKey(false);
}

void NidoScreenState::setShowMnemonic(bool v) { showSecret(kMnemonic, v, m_showMnemonic, m_shownMnemonic); }

void NidoScreenState::setShowPrivateKey(bool v) { showSecret(kPrivateKey, v, m_showPrivateKey, m_shownPrivateKey); }

void NidoScreenState::showSecret(const QString &key, bool show, bool &flag, QString &value)
{
    if (show == flag || !m_life.isOpen())
        return;
    flag = show;
    value.clear();
    redraw();
    if (!show)
        return;
    const auto alive = m_life.token();
    m_keyring.read(key, [this, alive, &flag, &value](const Keyring::Reply &r) {
        if (!alive || !flag || !r.ok())
            return;
        value = r.value;
        redraw();
    });
}

const PaymentLedger &NidoScreenState::paymentHashes() const { return m_ledger->entries(); }

QVariantMap NidoScreenState::paymentHashesMap() const
{
    QVariantMap m;
    for (const auto &[nest, hashes] : m_ledger->entries())
        m.insert(QString::number(nest), hashes);
    return m;
}

QVariant NidoScreenState::selectedRpcVariant() const
{
    if (!m_selectedRpc)
        return QVariant();
    return QVariantMap{{QStringLiteral("url"), m_selectedRpc->url}, {QStringLiteral("chainId"), m_selectedRpc->chainId}};
}

QVariantList NidoScreenState::rpcListVariant() const
{
    QVariantList out;
    for (const RpcEndpoint &e : m_rpcList)
        out.append(QVariantMap{{QStringLiteral("url"), e.url}, {QStringLiteral("chainId"), e.chainId}});
    return out;
}

QStringList NidoScreenState::rpcUrls() const
{
    QStringList out;
    for (const RpcEndpoint &e : m_rpcList)
        out.append(e.url);
    return out;
}

// ---------------------------------------------------------------------------------------
// Nests: ledger check, entry options, payment

namespace {

const QString kMsgHashInvalido = QStringLiteral("⚠️ Hash inválido. Debes introducir un HashPago válido de 32 bytes.");
const QString kMsgVerificacionFallida =
    QStringLiteral("⚠️ No se pudo verificar el Hash con la Blockchain. El RPC puede estar ocupado. Intenta nuevamente.");
const QString kTextoPagoEnProceso = QStringLiteral(
    "⏳ Procesando pago en el contrato...\n\nEspera mientras la red confirma tu pago. No cierres la aplicación "
    "durante este proceso.");

void logLedgerCheckError(const QString &error)
{
    qInfo().noquote() << QStringLiteral("❌ Error verificando Hashes del Nido: %1").arg(error);
}

} // namespace

void NidoScreenState::setProgress(bool visible, const QString &title, const QString &text)
{
    if (!m_life.isOpen())
        return;
    m_progressVisible = visible;
    m_progressTitle = title;
    m_progressText = text;
    emit progressChanged();
}

QByteArray NidoScreenState::abiJson() const
{
    if (m_contractAbi)
        return m_contractAbi->toUtf8();
    QFile file(m_opt.abiPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void NidoScreenState::_mostrarOpcionesNido(int nido, const QString &nombre)
{
    // A press while a check or a payment runs is ignored (its dialog is modal anyway).
    if (m_flowRunning || !m_life.isOpen())
        return;
    mostrarOpcionesNido(nido, nombre);
}

QCoro::Task<> NidoScreenState::mostrarOpcionesNido(int nido, QString nombre)
{
    const auto alive = m_life.token();
    m_flowRunning = true;
    // An earlier payment of this nest still in the journal is settled first; while it is
    // unconfirmed nothing new is offered.
    auto journal = game::TxJournal::shared(m_keyring);
    co_await journal->load();
    if (!alive)
        co_return;
    bool abiertos = false;
    for (const auto &r : journal->open(game::JournalRecord::Kind::Payment, nido))
        abiertos = abiertos || r.from == publicAddress().toLower();
    if (abiertos) {
        setProgress(true, QStringLiteral("⏳ Verificando Hash"),
                    QStringLiteral("Verificando si hay un Hash no usado disponible..."));
        const auto recovery = co_await game::recoverPayments(paymentSetup(alive), nido, this);
        if (!alive)
            co_return;
        setProgress(false);
        redraw();
        if (recovery.pending > 0) {
            m_flowRunning = false;
            showMessage(QStringLiteral("⏳ Tu pago anterior del %1 todavía se está confirmando en la red.\n\n⚠️ No "
                                       "vuelvas a pagar: espera unos momentos y vuelve a pulsar el nido.")
                            .arg(nombre),
                        10000);
            co_return;
        }
    }
    co_await _verificarHashesDelNido(nido);
    if (!alive)
        co_return;
    m_flowRunning = false;
    const QStringList hashes = m_ledger->hashes(nido);
    const QString texto = hashes.isEmpty()
                              ? QStringLiteral("Selecciona una opción para continuar.")
                              : QStringLiteral("🎉 Hemos detectado un Hash no usado en tu App. ¿Qué deseas hacer?");
    emit opcionesNido(nido, nombre, texto, hashes.isEmpty() ? QString() : hashes.last());
}

QCoro::Task<> NidoScreenState::_verificarHashesDelNido(int nido)
{
    const auto alive = m_life.token();
    if (publicAddress().isEmpty() || !alive)
        co_return;
    setProgress(true, QStringLiteral("⏳ Verificando Hash"),
                QStringLiteral("Verificando si hay un Hash no usado disponible..."));
    const QStringList stored = m_ledger->hashes(nido);
    if (stored.isEmpty()) {
        setProgress(false);
        co_return;
    }
    game::LedgerCheckSetup setup;
    setup.client = m_chainClient;
    setup.abiJson = abiJson();
    setup.contractAddress = m_contractAddress;
    setup.expectedChainId = static_cast<quint64>(m_selectedChainId);   // the chain payments are signed for
    setup.walletAddress = publicAddress();
    setup.clock = m_clock;
    setup.alive = alive;
    auto *check = new game::LedgerCheck(std::move(setup), this);
    const auto outcome = co_await check->run(stored);
    if (!alive)
        co_return;
    check->deleteLater();
    if (outcome.kind == game::LedgerCheckOutcome::Kind::Failed) {
        logLedgerCheckError(outcome.error);
        showMessage(kMsgVerificacionFallida, 4000);
        setProgress(false);
        co_return;
    }
    if (outcome.kind == game::LedgerCheckOutcome::Kind::Cancelled) {
        setProgress(false);
        co_return;
    }
    // Dropped hashes reach the archive before the ledger loses them; without it, nothing goes.
    auto ledger = m_ledger;
    const auto saved = co_await ledger->prune(nido, outcome.kept, outcome.dropped, m_clock->nowMs());
    if (!alive)
        co_return;
    redraw();
    if (!saved) {
        logLedgerCheckError(saved.errorText());
        showMessage(kMsgVerificacionFallida, 4000);
    }
    setProgress(false);
}

void NidoScreenState::_mostrarDialogoConfirmarPago(int nido, const QString &nombre)
{
    if (!m_life.isOpen() || m_flowRunning)
        return;
    confirmarPagoTask(nido, nombre);
}

QCoro::Task<> NidoScreenState::confirmarPagoTask(int nido, QString nombre)
{
    const auto alive = m_life.token();
    // The price the player is shown is the price the payment must find.
    const chain::u256 wei = precioWei(nido);
    QPointer<rpc::RpcClient> client = m_chainClient;
    if (!client) {
        showMessage(game::paymentRuleMessage(6), 4000);
        co_return;
    }
    m_flowRunning = true;
    const auto gasPrice = co_await game::callback<Result<chain::u256>>(client, [&](auto done) { client->gasPrice(done); });
    if (!alive)
        co_return;
    m_flowRunning = false;
    if (!gasPrice) {
        showMessage(game::paymentRuleMessage(rpc::classifyPaymentFailure(gasPrice.errorText(), false)), 4000);
        co_return;
    }
    const auto fees = game::FeePolicy::forChain(static_cast<quint64>(m_selectedChainId));
    if (auto ok = game::checkGasPrice(fees, *gasPrice); !ok) {
        showMessage(ok.errorText(), 8000);
        co_return;
    }
    const auto maxFee = chain::mulChecked(fees.maxPaymentGas, *gasPrice);
    if (!maxFee) {
        showMessage(game::feeOverflowText(), 8000);
        co_return;
    }
    auto remember = [](QList<std::pair<int, chain::u256>> &list, int n, const chain::u256 &v) {
        list.removeIf([n](const auto &p) { return p.first == n; });
        list.append({n, v});
    };
    remember(m_confirmedPrices, nido, wei);
    remember(m_confirmedGasPrices, nido, *gasPrice);
    const QString precio = chain::formatBnb(precioVisual(nido).value_or(0.0), 3);
    const QString texto =
        QStringLiteral("🔑 Paga %1 BNB para entrar a %2\n\n❗️ Tu billetera paga monto y gas siempre; excepto cuando "
                       "se elige el ganador.\n")
            .arg(precio, nombre)
        + QStringLiteral("⚠️ Blockchain es IRREVERSIBLE\n\n⚠️ No hay reclamos de ningún tipo.")
        + QStringLiteral("\n\n") + game::maxFeeLine(*maxFee);
    emit confirmarPago(nido, nombre, texto);
}

void NidoScreenState::_mostrarDialogoIngresarHash(int nido, const QString &initial)
{
    if (m_life.isOpen())
        emit ingresarHash(nido, initial);
}

bool NidoScreenState::entrarConHash(int nido, const QString &text)
{
    if (!m_life.isOpen())
        return false;
    if (!isHashPago(text)) {
        showMessage(kMsgHashInvalido, 4000);
        return false;
    }
    emit abrirCanastas(valoresCanastas(nido, text.trimmed()));
    return true;
}

QVariantMap NidoScreenState::valoresCanastas(int nido, const QString &hashPago) const
{
    return QVariantMap{
        {QStringLiteral("rpcUrl"), m_selectedRpcUrl},
        {QStringLiteral("contractAddress"), m_contractAddress},
        {QStringLiteral("contractAbi"), contractAbi()},
        {QStringLiteral("walletAddress"), publicAddress()},
        {QStringLiteral("nido"), nido},
        {QStringLiteral("userId"), userId()},
        {QStringLiteral("userIdSignature"), userIdSignature()},
        {QStringLiteral("hashPago"), hashPago},
        {QStringLiteral("chainId"), m_selectedChainId},
    };
}

void NidoScreenState::_procesarPagoYMostrarHash(int nido)
{
    if (m_flowRunning || !m_life.isOpen())
        return;
    procesarPagoYMostrarHash(nido);
}

game::PaymentSetup NidoScreenState::paymentSetup(const Lifetime::Token &alive) const
{
    game::PaymentSetup setup;
    setup.client = m_chainClient;
    setup.abiJson = abiJson();
    setup.contractAddress = m_contractAddress;
    setup.publicAddress = publicAddress();
    setup.chainId = static_cast<quint64>(m_selectedChainId);
    setup.keyring = m_keyring;
    setup.ledger = m_ledger;
    setup.journal = game::TxJournal::shared(m_keyring);
    setup.fees = game::FeePolicy::forChain(setup.chainId);
    setup.clock = m_clock;
    setup.alive = alive;
    return setup;
}

QCoro::Task<> NidoScreenState::recuperarPagos()
{
    // Every open payment of the journal, in the background: a mined one's hash enters the
    // ledger; nothing is shown unless one is recovered.
    const auto alive = m_life.token();
    if (publicAddress().isEmpty() || !m_chainClient || m_recuperacionIniciada)
        co_return;
    m_recuperacionIniciada = true;
    const auto recovery = co_await game::recoverPayments(paymentSetup(alive), 0, this);
    if (!alive)
        co_return;
    // Entries too: reverted and dead ones leave the journal; a mined one waits for its basket.
    co_await game::settleEntries(m_chainClient, game::TxJournal::shared(m_keyring), publicAddress(),
                                 static_cast<quint64>(m_selectedChainId), this);
    if (!alive)
        co_return;
    if (!recovery.recovered.isEmpty()) {
        redraw();
        showMessage(QStringLiteral("✅ Se recuperó un Hash de pago que quedó pendiente. Pulsa su nido para entrar con él."),
                    8000);
    }
}

QCoro::Task<> NidoScreenState::procesarPagoYMostrarHash(int nido)
{
    const auto alive = m_life.token();
    m_flowRunning = true;
    setProgress(true, QString(), kTextoPagoEnProceso);

    game::PaymentSetup setup = paymentSetup(alive);
    setup.confirmedPrice.reset();
    for (const auto &p : std::as_const(m_confirmedPrices)) {
        if (p.first == nido)
            setup.confirmedPrice = p.second;
    }
    for (const auto &p : std::as_const(m_confirmedGasPrices)) {
        if (p.first == nido)
            setup.confirmedGasPrice = p.second;
    }
    auto *run = new game::PaymentRun(std::move(setup), this);
    const game::PaymentOutcome outcome = co_await run->run(nido);
    if (!alive)
        co_return;
    run->deleteLater();
    m_flowRunning = false;
    setProgress(false);
    redraw();   // the ledger may have grown
    using Kind = game::PaymentOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Paid:
        emit pagoConfirmado(nido, outcome.hash);
        break;
    case Kind::Pending:
        showMessage(outcome.message, 10000);
        break;
    case Kind::PaidUnconfirmed:
        showMessage(QStringLiteral("⏳ Tu pago todavía se está confirmando en la red. Tu Hash quedó guardado: vuelve a "
                                   "pulsar el nido en unos momentos para entrar con él. No vuelvas a pagar."),
                    10000);
        break;
    case Kind::PriceChanged:
        setPrecio(nido, outcome.price);
        showMessage(QStringLiteral("⚠️ El precio del Nido Cripto %1 cambió a %2 BNB y no se envió ningún pago. Revisa "
                                   "el nuevo precio y confirma otra vez si deseas pagar.")
                        .arg(nido)
                        .arg(chain::formatBnb(chain::weiToBnb(outcome.price), 3)),
                    8000);
        break;
    case Kind::Failed: {
        QString text = outcome.message;
        if (text.startsWith(QStringLiteral("Exception: ")))
            text = text.mid(11);
        showMessage(text, 4000);
        break;
    }
    case Kind::Cancelled:
        break;
    }
}

void NidoScreenState::continuarConHash(int nido, const QString &hash, bool copiar)
{
    if (!m_life.isOpen())
        return;
    if (copiar)
        _copyToClipboard(hash);
    emit abrirCanastas(valoresCanastas(nido, hash));
}

} // namespace zumbelo::nido
