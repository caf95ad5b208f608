#pragma once
// The chain reads the incubator makes while it follows one round: the round's record
// (resultadoRonda: its state, its players, its winner and what became of each number's money),
// the wallet's entries (entradasDe), to find the round of an entry handed over without it, and
// the nest's price (the amount of a refund).
// Both are eth_call on the latest block, so an endpoint that refuses logs and filters serves
// them. DrawTracker talks only to this interface; RpcDrawChain serves it over a JSON-RPC client
// of its own, and the tests give it a scripted fake.
//
// Completions run on the UI thread. After close() (or the object's destruction) none runs.

#include "core/clock.h"
#include "core/result.h"
#include "game/contract_records.h"
#include "rpc/client.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

namespace zumbelo::game {

class DrawChain : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DrawChain() override = default;

    // resultadoRonda(nido, canasta, ronda), decoded and checked.
    virtual void resultadoRonda(int nido, int canasta, quint64 ronda,
                                std::function<void(Result<records::ResultadoRonda>)> done) = 0;
    // entradasDe(wallet, desde, maximo), decoded and checked against the call.
    virtual void entradasDe(const QString &wallet, quint64 desde, quint64 maximo,
                            std::function<void(Result<records::PaginaEntradas>)> done) = 0;
    // historialDe(wallet, desde, maximo): entries with their block's time and their round's
    // record, decoded and checked against the call.
    virtual void historialDe(const QString &wallet, quint64 desde, quint64 maximo,
                             std::function<void(Result<records::PaginaHistorial>)> done) = 0;
    // precioNido(nido): what an entry of the nest cost, and so what a refund gives back.
    virtual void precioNido(int nido, std::function<void(Result<chain::u256>)> done) = 0;
    // The timestamp of block `block` (eth_getBlockByNumber), seconds since the epoch.
    virtual void blockTime(quint64 block, std::function<void(Result<qint64>)> done) = 0;
    // Cancels everything under way; nothing calls back afterwards.
    virtual void close() = 0;
};

// The chain over a JSON-RPC client of `rpcUrl` built with the app's trust rules
// (game::makeChainClient), calling the game contract at `contractAddress`. An address that
// cannot be read makes every call fail.
class RpcDrawChain final : public DrawChain {
    Q_OBJECT
public:
    RpcDrawChain(const QString &rpcUrl, const QString &contractAddress, Clock *clock, std::chrono::milliseconds timeout,
                 QObject *parent = nullptr);
    // Over a client someone else owns (close() then leaves the client open).
    RpcDrawChain(rpc::RpcClient *client, const QString &contractAddress, QObject *parent = nullptr);
    ~RpcDrawChain() override;

    rpc::RpcClient *client() const { return m_client; }

    void resultadoRonda(int nido, int canasta, quint64 ronda,
                        std::function<void(Result<records::ResultadoRonda>)> done) override;
    void entradasDe(const QString &wallet, quint64 desde, quint64 maximo,
                    std::function<void(Result<records::PaginaEntradas>)> done) override;
    void historialDe(const QString &wallet, quint64 desde, quint64 maximo,
                     std::function<void(Result<records::PaginaHistorial>)> done) override;
    void precioNido(int nido, std::function<void(Result<chain::u256>)> done) override;
    void blockTime(quint64 block, std::function<void(Result<qint64>)> done) override;
    void close() override;

private:
    // eth_call of `data` on the contract, then `decode` of its answer.
    template <typename T, typename Decode>
    void llamar(Result<QByteArray> data, std::function<void(Result<T>)> done, Decode decode);

    void setContract(const QString &contractAddress);

    QPointer<rpc::RpcClient> m_client;
    bool m_ownsClient = true;
    QString m_contract;   // "0x" + 40 lower-case digits; empty: unreadable
    QString m_contractError;
    bool m_closed = false;
};

} // namespace zumbelo::game
