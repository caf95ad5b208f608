#pragma once
// The nest screen's state: what NidoScreen.qml draws and the operations its controls call. The
// things themselves live below the screens: the wallet and the endpoints in the process's
// session models (session::WalletModel, session::EndpointModel), the nests' prices and the
// payment's dialogs in session::NestPayments, the balance in game::BalanceWatch. This object
// takes them when the screen opens, hands their changes on as grouped change signals, and lets
// them go when it closes: afterwards a late completion changes nothing.
//
// The operations keep their established names (a leading underscore marks those private to
// the screen). short() is shortText() here, "short" being a C++ keyword.

#include "chain/u256.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "game/hash_ledger.h"
#include "game/nido_logic.h"
#include "rpc/client.h"
#include "store/keyring.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbelo::game {
class BalanceWatch;
}
namespace zumbelo::session {
class Session;
class WalletModel;
class EndpointModel;
class NestPayments;
class DrawBook;
class MoneyOut;
class EarlierContracts;
}

namespace zumbelo::nido {

class NidoScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Wallet record (empty text = absent); the phrase and the key only while "Ver" shows them.
    Q_PROPERTY(QString publicAddress READ publicAddress NOTIFY walletChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY walletChanged)
    Q_PROPERTY(QString userIdSignature READ userIdSignature NOTIFY walletChanged)
    Q_PROPERTY(bool walletLoaded READ walletLoaded NOTIFY walletChanged)
    Q_PROPERTY(bool hasContractAbi READ hasContractAbi NOTIFY walletChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY busyChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY busyChanged)
    Q_PROPERTY(QString mnemonic READ mnemonic NOTIFY secretsChanged)
    Q_PROPERTY(QString privateKey READ privateKey NOTIFY secretsChanged)
    Q_PROPERTY(bool showMnemonic READ showMnemonic WRITE setShowMnemonic NOTIFY secretsChanged)
    Q_PROPERTY(bool showPrivateKey READ showPrivateKey WRITE setShowPrivateKey NOTIFY secretsChanged)
    Q_PROPERTY(QVariantMap paymentHashes READ paymentHashesMap NOTIFY ledgerChanged)
    Q_PROPERTY(QVariant balance READ balanceVariant NOTIFY balanceChanged)          // undefined until fetched
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY balanceChanged)
    Q_PROPERTY(bool balanceTimerActive READ balanceTimerActive NOTIFY balanceTimerChanged)
    // Endpoints.
    Q_PROPERTY(QVariantList rpcList READ rpcListVariant NOTIFY rpcListChanged)       // [{url, chainId}]
    Q_PROPERTY(QStringList rpcUrls READ rpcUrls NOTIFY rpcListChanged)
    Q_PROPERTY(QVariant selectedRpc READ selectedRpcVariant NOTIFY selectionChanged) // {url, chainId} or null
    Q_PROPERTY(QString selectedRpcUrl READ selectedRpcUrl NOTIFY selectionChanged)
    Q_PROPERTY(int selectedChainId READ selectedChainId NOTIFY selectionChanged)
    Q_PROPERTY(bool hasChainClient READ hasChainClient NOTIFY selectionChanged)
    Q_PROPERTY(int builtInCount READ builtInCount CONSTANT)
    Q_PROPERTY(QString addUrlText READ addUrlText WRITE setAddUrlText NOTIFY addFieldsChanged)
    Q_PROPERTY(QString addChainIdText READ addChainIdText WRITE setAddChainIdText NOTIFY addFieldsChanged)
    // Contract and nests.
    Q_PROPERTY(QString contractAddress READ contractAddress CONSTANT)
    // False without a game contract (an empty or zero address): the nests do nothing.
    Q_PROPERTY(bool contratoConfigurado READ contratoConfigurado CONSTANT)
    Q_PROPERTY(QVariantMap preciosVisuales READ preciosVisualesMap NOTIFY preciosChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
    // The progress dialog of the ledger check and of the payment (not dismissible).
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY progressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // The endpoint health hint: a built-in endpoint that answered lately, and its text (or empty).
    Q_PROPERTY(QString sugerenciaRpc READ sugerenciaRpc NOTIFY sugerenciaRpcChanged)
    Q_PROPERTY(QString mensajeSugerenciaRpc READ mensajeSugerenciaRpc NOTIFY sugerenciaRpcChanged)
    // Money out (session::MoneyOut): the credit to withdraw, "Retirar" and the refunds.
    Q_PROPERTY(QObject *moneyOut READ moneyOutObject CONSTANT)
    // The wallet's money left in earlier game contracts, with their exits
    // (session::EarlierContracts; no rows when none is configured).
    Q_PROPERTY(QObject *contratosAnteriores READ earlierContractsObject CONSTANT)
    // The nests' payments: a pending payment's speed-up or cancellation answers back to it.
    Q_PROPERTY(QObject *pagos READ paymentsObject CONSTANT)

public:
    // Where the state keeps things and how it reaches the chain. Without a session, the state
    // builds one of its own from the other fields (tests); the QML-made state uses the
    // process's session. Defaults come from AppConfig::current() and the shipped assets.
    struct Options {
        session::Session *session = nullptr;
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

    // "Restaurar billetera": checks a typed phrase ({ok, mensaje, posiciones, sugerencias}) and,
    // when it passes, restores the wallet from it (WalletModel::restore). The phrase is not kept.
    Q_INVOKABLE QVariantMap restaurarBilletera(const QString &frase);
    Q_INVOKABLE QVariantMap revisarFrase(const QString &frase) const;
    // The player's own switch to the suggested endpoint.
    Q_INVOKABLE void usarRpcSugerido();
    QString sugerenciaRpc() const;
    QString mensajeSugerenciaRpc() const;

    explicit NidoScreenState(QObject *parent = nullptr);
    QObject *moneyOutObject() const;
    QObject *earlierContractsObject() const;
    QObject *paymentsObject() const;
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

    // Nests (session::NestPayments): the ledger check, the entry options, the payment and the
    // entry with a hash. The view shows the dialogs these ask for (signals below) and calls
    // back with the choice.
    Q_INVOKABLE void _mostrarOpcionesNido(int nido, const QString &nombre);
    QCoro::Task<> mostrarOpcionesNido(int nido, QString nombre);
    QCoro::Task<> _verificarHashesDelNido(int nido);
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
    // The values "Mis sorteos" opens with: rpcUrl, contractAddress, contractAbi, walletAddress,
    // chainId, precios (nest -> wei as decimal text).
    Q_INVOKABLE QVariantMap valoresSorteos() const;
    bool progressVisible() const;
    QString progressTitle() const;
    QString progressText() const;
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
    QString mnemonic() const;
    QString privateKey() const;
    QString publicAddress() const;
    QString userId() const;
    QString userIdSignature() const;
    std::optional<double> balance() const;
    QVariant balanceVariant() const { return balance() ? QVariant(*balance()) : QVariant(); }
    QString balanceText() const;
    bool walletLoaded() const;
    bool isLoading() const;
    bool isGenerating() const;
    QString contractAbi() const;
    bool hasContractAbi() const;
    bool hasChainClient() const { return chainClient() != nullptr; }
    rpc::RpcClient *chainClient() const;
    bool balanceTimerActive() const;
    bool showMnemonic() const;
    void setShowMnemonic(bool v);
    bool showPrivateKey() const;
    void setShowPrivateKey(bool v);
    const game::PaymentLedger &paymentHashes() const;
    QVariantMap paymentHashesMap() const;
    std::optional<RpcEndpoint> selectedRpc() const;
    QVariant selectedRpcVariant() const;
    QString selectedRpcUrl() const;
    int selectedChainId() const;
    const QList<RpcEndpoint> &rpcList() const;
    QVariantList rpcListVariant() const;
    QStringList rpcUrls() const;
    int builtInCount() const { return kBuiltInCount; }
    QString addUrlText() const { return m_addUrl; }
    void setAddUrlText(const QString &v);
    QString addChainIdText() const { return m_addChainId; }
    void setAddChainIdText(const QString &v);
    QString contractAddress() const;
    bool contratoConfigurado() const;
    std::optional<double> precioVisual(int nido) const;
    QVariantMap preciosVisualesMap() const;
    bool isOpen() const { return m_life.isOpen(); }
    bool rpcListLoaded() const;

signals:
    void walletChanged();
    void busyChanged();
    void secretsChanged();
    void ledgerChanged();
    void balanceChanged();
    void balanceTimerChanged();
    void rpcListChanged();
    void selectionChanged();
    void addFieldsChanged();
    void preciosChanged();
    void openChanged();
    void progressChanged();
    // A message bar: the text and how long it stays, in milliseconds.
    void message(const QString &text, int durationMs);
    void sugerenciaRpcChanged();
    // Dialogs the view shows.
    void opcionesNido(int nido, const QString &nombre, const QString &texto, const QString &hash);
    void confirmarPago(int nido, const QString &nombre, const QString &texto);
    void ingresarHash(int nido, const QString &initial);
    void pagoConfirmado(int nido, const QString &hash);
    // Opens the baskets screen with these values.
    void abrirCanastas(const QVariantMap &valores);

private:
    void connectModels();
    void showMessage(const QString &text, int ms);
    void openDrawsAgain();
    void finishLoad();

    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    std::unique_ptr<session::Session> m_ownSession;   // without Options::session only
    session::WalletModel &m_wallet;
    session::EndpointModel &m_endpoints;
    quint64 m_walletUse = 0;
    quint64 m_endpointUse = 0;
    session::NestPayments *m_nests = nullptr;
    session::MoneyOut *m_moneyOut = nullptr;
    session::EarlierContracts *m_earlier = nullptr;
    bool m_drawsAgain = false;   // open the draws once more when the running opening ends
    session::DrawBook *m_draws = nullptr;   // the wallet's draws and paid hashes read back at opening
    game::BalanceWatch *m_balanceWatch = nullptr;
    bool m_started = false;
    QString m_addUrl;
    QString m_addChainId;
};

} // namespace zumbelo::nido
