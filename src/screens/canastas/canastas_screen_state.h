#pragma once
// The baskets screen's state: its own chain client on the endpoint it was opened with, its own
// contract handle, the signing key read from the keyring by the screen itself, the welcome
// notice and its keyring flag, the balance (the shared game::BalanceWatch) and the counts of
// the ten baskets, and the basket entry (game::EntryRun). CanastasScreen.qml draws itself from
// these properties and shows the dialogs these signals ask for.
//
// Everything runs on the UI thread. Every completion checks the screen's Lifetime first: after
// close() (or destruction) a late completion changes nothing, shows nothing and navigates
// nowhere.
//
// One entry at a time: a tap on a tile while an entry is under way is ignored (a second run
// with the same payment hash would only reach the chain to revert there, at the player's cost).

#include "core/clock.h"
#include "core/lifetime.h"
#include "game/contract_records.h"
#include "game/entry_run.h"
#include "game/replacement.h"
#include "rpc/client.h"
#include "rpc/contract.h"
#include "store/keyring.h"
#include "wallet/keys.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zumbelo::game {
class BalanceWatch;
}

namespace zumbelo::canastas {

class CanastasScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The nine values the screen opens with (set before start()).
    Q_PROPERTY(QString rpcUrl MEMBER m_rpcUrl NOTIFY paramsChanged)
    Q_PROPERTY(QString contractAddress MEMBER m_contractAddressParam NOTIFY paramsChanged)
    Q_PROPERTY(QString contractAbi MEMBER m_contractAbi NOTIFY paramsChanged)
    Q_PROPERTY(QString walletAddress MEMBER m_walletAddress NOTIFY paramsChanged)
    Q_PROPERTY(int nido MEMBER m_nido NOTIFY paramsChanged)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY paramsChanged)
    Q_PROPERTY(QString userIdSignature MEMBER m_userIdSignature NOTIFY paramsChanged)
    Q_PROPERTY(QString hashPago MEMBER m_hashPago NOTIFY paramsChanged)
    Q_PROPERTY(int chainId MEMBER m_chainId NOTIFY paramsChanged)

    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(bool balanceTimerActive READ balanceTimerActive NOTIFY changed)
    // The ten counts, basket 1 first (0 for a basket never read).
    Q_PROPERTY(QVariantList conteos READ conteos NOTIFY changed)
    Q_PROPERTY(bool mostrarMensajeBienvenida READ mostrarMensajeBienvenida NOTIFY changed)
    Q_PROPERTY(bool noVolverAMostrar READ noVolverAMostrar WRITE setNoVolverAMostrar NOTIFY changed)
    // An entry is under way (tiles ignore taps), and the basket it is for (0: none).
    Q_PROPERTY(bool entrando READ entrando NOTIFY changed)
    Q_PROPERTY(int canastaEnCurso READ canastaEnCurso NOTIFY changed)
    Q_PROPERTY(bool hasCredentials READ hasCredentials NOTIFY changed)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    // The entry's two dialogs that the player cannot dismiss.
    Q_PROPERTY(bool statusVisible READ statusVisible NOTIFY dialogsChanged)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY dialogsChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle CONSTANT)
    Q_PROPERTY(QString statusText READ statusText CONSTANT)
    Q_PROPERTY(QString progressTitle READ progressTitle CONSTANT)
    Q_PROPERTY(QString progressText READ progressText CONSTANT)

public:
    struct Options {
        QString keyringService;                 // empty: AppConfig
        Clock *clock = nullptr;                 // null: uiClock()
        std::chrono::milliseconds rpcTimeout{20000};
        // Applied to each entry's timings (tests shorten nothing; they move a manual clock).
        std::function<void(game::EntrySetup &)> tuneEntry;
        // Where the wallet's read logs are kept (empty: AppConfig / default location).
        QString preferencesFile;
    };

    // The wallet's entry of a basket, as the contract's records keep it.
    struct EntradaPropia {
        int numero = 0;
        quint64 bloque = 0;
        quint64 ronda = 0;
    };
    // The wallet's entry of the newest round of nest `nido`, basket `canasta` among `entradas`.
    static std::optional<EntradaPropia> ultimaEntrada(const QList<game::records::EntradaRegistro> &entradas, int nido,
                                                      int canasta);

    explicit CanastasScreenState(QObject *parent = nullptr);
    CanastasScreenState(Options options, QObject *parent = nullptr);
    ~CanastasScreenState() override;

    // Opening, in order and without waiting: the client, the contract handle, the key, the
    // welcome flag, the balance and its 60 s refresh. Runs once.
    Q_INVOKABLE void start();
    // The screen closes: timer cancelled, client closed, a pending confirmation answered no.
    Q_INVOKABLE void close();

    Q_INVOKABLE void _fetchBalance();
    // "Entendido" of the welcome notice.
    Q_INVOKABLE void entendido();
    QCoro::Task<> entendidoTask();
    // A tap on tile `canasta` (1..10).
    Q_INVOKABLE void _entrarCanasta(int canasta);
    QCoro::Task<> entrarCanasta(int canasta);
    // The confirmation dialog's answer (true: "Entrar").
    Q_INVOKABLE void responderConfirmacion(bool entrar);
    // An entry still unconfirmed after its wait, or found so at a tap (entradaPendiente): sped up
    // (the same entry at its nonce, at a higher gas price) or cancelled (0 BNB to the wallet
    // itself at that nonce). Reads the ceiling and the price and asks confirmarReemplazo with the
    // fee line; the answer comes back through responderReemplazo.
    Q_INVOKABLE void reemplazarEntrada(bool cancelar);
    Q_INVOKABLE void responderReemplazo(bool ok);
    QCoro::Task<> replacementTask(int canasta, bool cancelar);

    // Colours of the message dialogs.
    static QString azul() { return QStringLiteral("#1565C0"); }
    static QString azulClaro() { return QStringLiteral("#2979FF"); }

    QString balanceText() const;
    std::optional<double> balance() const;
    bool balanceTimerActive() const;
    QVariantList conteos() const;
    // The count the screen holds for basket `canasta`, none for a basket never read.
    std::optional<int> jugadoresPorCanasta(int canasta) const;
    bool mostrarMensajeBienvenida() const { return m_mostrarBienvenida; }
    bool noVolverAMostrar() const { return m_noVolverAMostrar; }
    void setNoVolverAMostrar(bool v);
    bool entrando() const { return m_entrando; }
    int canastaEnCurso() const { return m_canastaEnCurso; }
    bool hasCredentials() const { return !m_credentialAddress.isEmpty(); }
    bool hasContract() const { return m_contract != nullptr; }
    rpc::RpcClient *client() const { return m_client; }
    bool isOpen() const { return m_life.isOpen(); }
    bool statusVisible() const { return m_statusVisible; }
    bool progressVisible() const { return m_progressVisible; }
    static QString statusTitle() { return QStringLiteral("⏳ Verificando estado de Canasta..."); }
    static QString statusText()
    {
        return QStringLiteral("Después de ver el estado, si vas a entrar espera unos 5 segundos para no saturar el Nodo.");
    }
    static QString progressTitle() { return QStringLiteral("⏳ Procesando tu entrada..."); }
    static QString progressText()
    {
        return QStringLiteral("La transacción está siendo enviada a la Blockchain. No cierres la aplicación.");
    }
    // "Participantes: {k}/10\n¿Deseas entrar a esta canasta?"
    static QString textoConfirmacion(int count);
    // The confirmation's text with its fee line under it.
    static QString textoConfirmacion(int count, const chain::u256 &maxFeeWei);

signals:
    void paramsChanged();
    void changed();
    void dialogsChanged();
    // The confirmation: title "Canasta {n}" and its text; answer with responderConfirmacion().
    void confirmar(int canasta, const QString &titulo, const QString &texto);
    // _mostrarDialogo: a message dialog with one "Aceptar", white text on `color`.
    void dialogo(const QString &titulo, const QString &mensaje, const QString &color);
    // The incubator opens with these eight values.
    void abrirIncubadora(const QVariantMap &valores);
    // A message bar.
    void message(const QString &text, int durationMs);
    // The entry into `canasta` is still unconfirmed: wait, speed it up or cancel it.
    void entradaPendiente(int canasta, const QString &titulo, const QString &texto);
    // The replacement's confirmation: title, text with its fee line, the accepting button.
    void confirmarReemplazo(const QString &titulo, const QString &texto, const QString &aceptar);

private:
    QCoro::Task<> _loadCredentials();
    QCoro::Task<> _cargarPreferenciaMensajeBienvenida();
    void _initContract();
    // The incubator's values of the wallet's own entry in `canasta` (read from the wallet's logs),
    // or none when it is not found.
    QCoro::Task<std::optional<QVariantMap>> entradaPropia(int canasta);
    void setStatus(bool visible);
    void setProgress(bool visible);
    void redraw() { emit changed(); }

    Options m_opt;
    Clock *m_clock;
    Lifetime m_life;
    store::Keyring m_keyring;
    bool m_started = false;

    QString m_rpcUrl;
    QString m_contractAddressParam;
    QString m_contractAbi;
    QString m_walletAddress;
    int m_nido = 0;
    QString m_userId;
    QString m_userIdSignature;
    QString m_hashPago;
    int m_chainId = 56;

    QPointer<rpc::RpcClient> m_client;
    std::shared_ptr<rpc::Contract> m_contract;
    // The address of the stored key, read when the screen opens; the key itself is read again
    // just before signing and not kept.
    QString m_credentialAddress;
    bool m_credentialsPending = false;
    std::vector<std::function<void()>> m_credentialWaiters;
    game::BalanceWatch *m_balance = nullptr;
    QMap<int, int> m_jugadores;
    bool m_mostrarBienvenida = true;
    bool m_noVolverAMostrar = false;
    bool m_savingFlag = false;
    bool m_entrando = false;
    int m_canastaEnCurso = 0;
    bool m_statusVisible = false;
    bool m_progressVisible = false;
    std::function<void(bool)> m_pendingAnswer;
    // The basket whose entry was last found unconfirmed, and the replacement waiting for the
    // player's answer.
    int m_canastaPendiente = 0;
    std::optional<game::ReadyReplacement> m_replacement;
    QCoro::Task<> sendReplacementTask();
};

} // namespace zumbelo::canastas
