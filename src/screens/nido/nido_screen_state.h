#pragma once
// The nest screen's state: the wallet in the OS keyring, the endpoint list with the selected
// endpoint and its chain client, the balance with its refresh timer, and the nests' prices.
// NidoScreen.qml draws itself from these properties alone; every change emits changed().
//
// Everything runs on the UI thread. Every asynchronous completion checks the screen's
// Lifetime first: after close() (or destruction) a late completion changes nothing, with one
// exception by design: a wallet save that is under way finishes writing the record.
//
// The operations keep their established names (a leading underscore marks those private to
// the screen). short() is shortText() here, "short" being a C++ keyword.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/balance_watch.h"
#include "game/payment_run.h"
#include "rpc/client.h"
#include "game/nido_logic.h"
#include "store/keyring.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {
class HashLedger;
struct PaymentOutcome;
}

namespace zumbelo::nido {

class NidoScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Wallet record (empty text = absent).
    Q_PROPERTY(QString mnemonic READ mnemonic NOTIFY changed)
    Q_PROPERTY(QString privateKey READ privateKey NOTIFY changed)
    Q_PROPERTY(QString publicAddress READ publicAddress NOTIFY changed)
    Q_PROPERTY(QString userId READ userId NOTIFY changed)
    Q_PROPERTY(QString userIdSignature READ userIdSignature NOTIFY changed)
    Q_PROPERTY(QVariant balance READ balanceVariant NOTIFY changed)          // undefined until fetched
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(bool walletLoaded READ walletLoaded NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool hasContractAbi READ hasContractAbi NOTIFY changed)
    Q_PROPERTY(bool hasChainClient READ hasChainClient NOTIFY changed)
    Q_PROPERTY(bool balanceTimerActive READ balanceTimerActive NOTIFY changed)
    Q_PROPERTY(bool showMnemonic READ showMnemonic WRITE setShowMnemonic NOTIFY changed)
    Q_PROPERTY(bool showPrivateKey READ showPrivateKey WRITE setShowPrivateKey NOTIFY changed)
    Q_PROPERTY(QVariantMap paymentHashes READ paymentHashesMap NOTIFY changed)
    // Endpoints.
    Q_PROPERTY(QVariant selectedRpc READ selectedRpcVariant NOTIFY changed)   // {url, chainId} or null
    Q_PROPERTY(QString selectedRpcUrl READ selectedRpcUrl NOTIFY changed)
    Q_PROPERTY(int selectedChainId READ selectedChainId NOTIFY changed)
    Q_PROPERTY(QVariantList rpcList READ rpcListVariant NOTIFY changed)       // [{url, chainId}]
    Q_PROPERTY(QStringList rpcUrls READ rpcUrls NOTIFY changed)
    Q_PROPERTY(int builtInCount READ builtInCount CONSTANT)
    Q_PROPERTY(QString addUrlText READ addUrlText WRITE setAddUrlText NOTIFY changed)
    Q_PROPERTY(QString addChainIdText READ addChainIdText WRITE setAddChainIdText NOTIFY changed)
    // Contract and nests.
    Q_PROPERTY(QString contractAddress READ contractAddress CONSTANT)
    Q_PROPERTY(QVariantMap preciosVisuales READ preciosVisualesMap NOTIFY changed)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    // The progress dialog of the ledger check and of the payment (not dismissible).
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY progressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)

public:
    // Where the state keeps things and how it reaches the chain. Defaults come from
    // AppConfig::current() and the shipped assets.
    struct Options {
        QString keyringService;                  // empty: AppConfig
        QString preferencesFile;                 // empty: AppConfig / default location
        QString abiPath = QStringLiteral(":/assets/contract_abi.json");
        QString contractAddress;                 // empty: AppConfig
        Clock *clock = nullptr;                  // null: uiClock()
        std::chrono::milliseconds rpcTimeout{20000};
        // Asks whether the keyring's default collection is locked; null: the Secret Service's
        // answer (Keyring::defaultCollectionLock).
        std::function<void(std::function<void(store::Keyring::Lock)>)> lockQuery;
    };

    explicit NidoScreenState(QObject *parent = nullptr);
    NidoScreenState(Options options, QObject *parent = nullptr);
    ~NidoScreenState() override;

    // Start order of the screen: wallet load, endpoint resolution (which waits for the list
    // load), balance refresh timer, endpoint list load. Runs once.
    Q_INVOKABLE void start();
    // The screen closes: timer cancelled, client closed; later completions change nothing.
    Q_INVOKABLE void close();

    // Wallet.
    Q_INVOKABLE void _loadWalletData();
    Q_INVOKABLE void generateWallet();
    void _saveWalletData(std::function<void(Result<void>)> done);

    // Endpoints.
    Q_INVOKABLE void _loadRpcList();
    Q_INVOKABLE void _saveRpcList();
    static QList<RpcEndpoint> _eliminarRpcDuplicados(const QList<RpcEndpoint> &list) { return eliminarRpcDuplicados(list); }
    Q_INVOKABLE QString _normalizarRpcUrl(const QString &url) const { return normalizarRpcUrl(url); }
    Q_INVOKABLE void _initializeRpcAndClient();
    Q_INVOKABLE void _updateRpc(const QString &url, const QString &chainId);
    // The drop-down: the first entry with that URL.
    Q_INVOKABLE void elegirRpc(const QString &url);
    // "Guardar" of the add dialog: runs the checks on the two field texts. True when the
    // endpoint was added and the dialog should close.
    Q_INVOKABLE bool guardarRpc();
    // "Cancelar" of the add dialog: empties both fields.
    Q_INVOKABLE void cancelarAgregarRpc();
    // After the confirmation: deletes the added entry at `index` of rpcList (10th or later).
    Q_INVOKABLE void eliminarRpc(int index);

    // Balance.
    Q_INVOKABLE void _fetchBalance(const QString &address = QString());
    void _fetchBalance(const QString &address, std::function<void()> done);
    Q_INVOKABLE void _startBalanceAutoRefresh();

    // Prices.
    Q_INVOKABLE void _fetchPreciosVisuales();
    Q_INVOKABLE QString nestLabel(const QString &name, int nido) const;

    // Nests: the ledger check, the entry options, the payment and the entry with a hash. The
    // view shows the dialogs these ask for (signals below) and calls back with the choice.
    Q_INVOKABLE void _mostrarOpcionesNido(int nido, const QString &nombre);
    QCoro::Task<> mostrarOpcionesNido(int nido, QString nombre);
    QCoro::Task<> _verificarHashesDelNido(int nido);
    // Reads the gas price first: the confirmation shows the highest network fee at that price,
    // and the payment pays no more.
    Q_INVOKABLE void _mostrarDialogoConfirmarPago(int nido, const QString &nombre);
    Q_INVOKABLE void _mostrarDialogoIngresarHash(int nido, const QString &initial);
    // "Entrar" of the enter-hash dialog: true when the hash is valid and the baskets screen opens.
    Q_INVOKABLE bool entrarConHash(int nido, const QString &text);
    Q_INVOKABLE void _procesarPagoYMostrarHash(int nido);
    QCoro::Task<> procesarPagoYMostrarHash(int nido);
    // The success dialog's buttons: opens the baskets screen, copying the hash first if asked.
    Q_INVOKABLE void continuarConHash(int nido, const QString &hash, bool copiar);
    // The nine values the baskets screen opens with.
    QVariantMap valoresCanastas(int nido, const QString &hashPago) const;
    bool progressVisible() const { return m_progressVisible; }
    QString progressTitle() const { return m_progressTitle; }
    QString progressText() const { return m_progressText; }
    // The nest's price in wei as last read (the built-in one until the contract answers).
    chain::u256 precioWei(int nido) const;

    // Display helpers.
    Q_INVOKABLE QString shortText(const QString &text) const { return nido::shortText(text); }
    Q_INVOKABLE void _copyToClipboard(const QString &text);
    // The phrase or the key, shown after "Ver": marked as a secret for clipboard managers and
    // cleared from the clipboard after 30 s (or when the screen closes) if still there.
    Q_INVOKABLE void copiarSecreto(const QString &text);
    Q_INVOKABLE void copyContract();
    // Hides the phrase and the key (another screen covers this one).
    Q_INVOKABLE void ocultarSecretos();

    // Property readers.
    // The phrase and the key are in memory only while "Ver" shows them (read from the keyring
    // when it is turned on, dropped when it is turned off); empty otherwise.
    QString mnemonic() const { return m_showMnemonic ? m_shownMnemonic : QString(); }
    QString privateKey() const { return m_showPrivateKey ? m_shownPrivateKey : QString(); }
    QString publicAddress() const { return m_wallet->publicAddress.value_or(QString()); }
    QString userId() const { return m_wallet->userId.value_or(QString()); }
    QString userIdSignature() const { return m_wallet->userIdSignature.value_or(QString()); }
    std::optional<double> balance() const { return m_balanceWatch->balance(); }
    QVariant balanceVariant() const { return balance() ? QVariant(*balance()) : QVariant(); }
    QString balanceText() const { return m_balanceWatch->text(); }
    bool walletLoaded() const { return m_walletLoaded; }
    bool isLoading() const { return m_isLoading; }
    bool isGenerating() const { return m_generating; }
    QString contractAbi() const { return m_contractAbi.value_or(QString()); }
    bool hasContractAbi() const { return m_contractAbi.has_value(); }
    bool hasChainClient() const { return m_chainClient != nullptr; }
    rpc::RpcClient *chainClient() const { return m_chainClient; }
    bool balanceTimerActive() const { return m_balanceWatch->timerActive(); }
    bool showMnemonic() const { return m_showMnemonic; }
    void setShowMnemonic(bool v);
    bool showPrivateKey() const { return m_showPrivateKey; }
    void setShowPrivateKey(bool v);
    const PaymentLedger &paymentHashes() const;
    QVariantMap paymentHashesMap() const;
    std::optional<RpcEndpoint> selectedRpc() const { return m_selectedRpc; }
    QVariant selectedRpcVariant() const;
    QString selectedRpcUrl() const { return m_selectedRpcUrl; }
    int selectedChainId() const { return m_selectedChainId; }
    const QList<RpcEndpoint> &rpcList() const { return m_rpcList; }
    QVariantList rpcListVariant() const;
    QStringList rpcUrls() const;
    int builtInCount() const { return kBuiltInCount; }
    QString addUrlText() const { return m_addUrl; }
    void setAddUrlText(const QString &v);
    QString addChainIdText() const { return m_addChainId; }
    void setAddChainIdText(const QString &v);
    QString contractAddress() const { return m_contractAddress; }
    std::optional<double> precioVisual(int nido) const;
    QVariantMap preciosVisualesMap() const;
    bool isOpen() const { return m_life.isOpen(); }
    bool rpcListLoaded() const { return m_rpcListLoaded; }

signals:
    void changed();
    // A message bar: the text and how long it stays, in milliseconds.
    void message(const QString &text, int durationMs);
    void progressChanged();
    // Dialogs the view shows.
    void opcionesNido(int nido, const QString &nombre, const QString &texto, const QString &hash);
    void confirmarPago(int nido, const QString &nombre, const QString &texto);
    void ingresarHash(int nido, const QString &initial);
    void pagoConfirmado(int nido, const QString &hash);
    // Opens the baskets screen with these values.
    void abrirCanastas(const QVariantMap &valores);

private:
    // The creation itself, once no stored phrase can be behind a "not found".
    void createAndSaveWallet(const std::function<void(const QString &)> &fail);
    struct WalletFields {
        std::optional<QString> mnemonic, privateKey, publicAddress, userId, userIdSignature;
        void clear() { *this = WalletFields{}; }
    };

    void redraw() { emit changed(); }
    void showMessage(const QString &text, int ms);
    void loadFailed();
    void finishLoad();
    void repairRecord(std::function<void(Result<void>)> done);
    void whenRpcListLoaded(std::function<void()> fn);
    rpc::RpcClient *makeClient(const QString &url);
    void replaceClient(rpc::RpcClient *client);
    void fetchPrecio(int nido, std::shared_ptr<void> contract);
    void clearSecretFromClipboard();
    bool recordMatchesPhrase() const;
    // Once a record is loaded or saved, the phrase and the key leave memory.
    void forgetSecrets();
    void showSecret(const QString &key, bool show, bool &flag, QString &value);
    void setProgress(bool visible, const QString &title = {}, const QString &text = {});
    void setPrecio(int nido, const chain::u256 &wei);
    QByteArray abiJson() const;

    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    store::Keyring m_keyring;
    bool m_started = false;

    std::shared_ptr<WalletFields> m_wallet = std::make_shared<WalletFields>();
    bool m_walletLoaded = false;
    bool m_isLoading = true;
    bool m_generating = false;
    std::optional<QString> m_contractAbi;
    bool m_keyringUnavailable = false;
    QPointer<rpc::RpcClient> m_chainClient;
    game::BalanceWatch *m_balanceWatch = nullptr;
    bool m_showMnemonic = false;
    bool m_showPrivateKey = false;
    QString m_shownMnemonic;
    QString m_shownPrivateKey;
    std::shared_ptr<game::HashLedger> m_ledger;
    QString m_secretOnClipboard;
    std::shared_ptr<Timer> m_clipboardTimer;
    bool m_progressVisible = false;
    QString m_progressTitle;
    QString m_progressText;
    bool m_flowRunning = false;
    QList<std::pair<int, chain::u256>> m_confirmedPrices;
    QList<std::pair<int, chain::u256>> m_confirmedGasPrices;
    QCoro::Task<> confirmarPagoTask(int nido, QString nombre);
    QCoro::Task<> recuperarPagos();
    bool m_recuperacionIniciada = false;
    game::PaymentSetup paymentSetup(const Lifetime::Token &alive) const;

    std::optional<RpcEndpoint> m_selectedRpc;
    QString m_selectedRpcUrl;
    int m_selectedChainId = 56;
    QList<RpcEndpoint> m_rpcList;
    QString m_addUrl;
    QString m_addChainId;
    bool m_rpcListLoaded = false;
    std::vector<std::function<void()>> m_rpcListWaiters;

    QString m_contractAddress;
    QList<std::pair<int, double>> m_precios{{1, 0.01}, {2, 0.02}, {3, 0.03}};
    QList<std::pair<int, chain::u256>> m_preciosWei;
};

} // namespace zumbelo::nido
