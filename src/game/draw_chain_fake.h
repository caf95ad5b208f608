#pragma once
// A scripted DrawChain for tests. A call is answered at once from its script (oldest first),
// else from the standing answer when one is set, else it waits until the test answers it
// (answerRonda(), answerEntradas()). After close() nothing is answered.

#include "game/draw_chain.h"

#include <QHash>

#include <deque>
#include <optional>

namespace zumbelo::game::testing {

// A round's record as the contract gives it.
inline records::ResultadoRonda ronda(records::EstadoRonda estado, int jugadores, const QString &ganador = {},
                                     int numero = 0, std::array<int, 10> destinos = {})
{
    records::ResultadoRonda r;
    r.estado = estado;
    r.jugadores = jugadores;
    r.ganador = ganador.toLower();
    r.numero = numero;
    r.bloque = estado == records::EstadoRonda::Llenando ? 0 : 100;
    for (size_t i = 0; i < 10; ++i)
        r.destinos[i] = records::Destino(destinos[i]);
    return r;
}
inline records::ResultadoRonda llenando(int jugadores) { return ronda(records::EstadoRonda::Llenando, jugadores); }
inline records::ResultadoRonda sorteando() { return ronda(records::EstadoRonda::Sorteando, 10); }

class FakeDrawChain final : public DrawChain {
public:
    struct RondaCall {
        int nido = 0;
        int canasta = 0;
        quint64 ronda = 0;
        std::function<void(Result<records::ResultadoRonda>)> done;
    };
    struct EntradasCall {
        QString wallet;
        quint64 desde = 0;
        quint64 maximo = 0;
        std::function<void(Result<records::PaginaEntradas>)> done;
    };

    using DrawChain::DrawChain;

    std::deque<Result<records::ResultadoRonda>> rondaScript;
    std::optional<Result<records::ResultadoRonda>> rondaSiempre;   // once the script is spent
    // The wallet's entries: pages are cut from this list as the contract would.
    std::optional<QList<records::EntradaRegistro>> entradas;
    std::deque<Error> entradasFallos;                                // answered before the list

    QList<RondaCall> rondaSeen;   // `done` left empty
    QList<EntradasCall> entradasSeen;
    std::deque<RondaCall> rondaWaiting;
    std::deque<EntradasCall> entradasWaiting;
    bool closed = false;

    void resultadoRonda(int nido, int canasta, quint64 r, std::function<void(Result<records::ResultadoRonda>)> done) override
    {
        if (closed)
            return;
        rondaSeen << RondaCall{nido, canasta, r, {}};
        if (!rondaScript.empty()) {
            auto answer = rondaScript.front();
            rondaScript.pop_front();
            done(answer);
            return;
        }
        if (rondaSiempre) {
            done(*rondaSiempre);
            return;
        }
        rondaWaiting.push_back(RondaCall{nido, canasta, r, std::move(done)});
    }

    void entradasDe(const QString &wallet, quint64 desde, quint64 maximo,
                    std::function<void(Result<records::PaginaEntradas>)> done) override
    {
        if (closed)
            return;
        entradasSeen << EntradasCall{wallet, desde, maximo, {}};
        if (!entradasFallos.empty()) {
            auto e = entradasFallos.front();
            entradasFallos.pop_front();
            done(e);
            return;
        }
        if (entradas) {
            done(pagina(*entradas, desde, maximo));
            return;
        }
        entradasWaiting.push_back(EntradasCall{wallet, desde, maximo, std::move(done)});
    }

    // historialDe: pages cut from `entradas`, each entry with its block's time (`tiempos`, else
    // `tiempoPorDefecto`, else 0) and its round from `resultadoDe` (filling with 3 players when
    // unset). Failures in `entradasFallos` are answered first.
    std::function<records::ResultadoRonda(int, int, quint64)> resultadoDe;
    QList<EntradasCall> historialSeen;
    void historialDe(const QString &wallet, quint64 desde, quint64 maximo,
                     std::function<void(Result<records::PaginaHistorial>)> done) override
    {
        if (closed)
            return;
        historialSeen << EntradasCall{wallet, desde, maximo, {}};
        if (!entradasFallos.empty()) {
            auto e = entradasFallos.front();
            entradasFallos.pop_front();
            done(e);
            return;
        }
        const auto p = pagina(entradas.value_or(QList<records::EntradaRegistro>{}), desde, maximo);
        records::PaginaHistorial h;
        h.total = p.total;
        for (const auto &e : p.items)
            h.items << records::EntradaHistorial{e, tiempos.value(e.bloque, tiempoPorDefecto.value_or(0)),
                                                 resultadoDe ? resultadoDe(e.nido, e.canasta, e.ronda) : llenando(3)};
        done(h);
    }

    // The nest's price: answered from `precio` (an error when unset).
    std::optional<Result<chain::u256>> precio;
    int precioCalls = 0;
    void precioNido(int, std::function<void(Result<chain::u256>)> done) override
    {
        if (closed)
            return;
        ++precioCalls;
        done(precio.value_or(Result<chain::u256>(makeError(QStringLiteral("sin precio")))));
    }

    // Block times: `tiempos` (block -> seconds), else `tiempoPorDefecto`; a failure when neither.
    QHash<quint64, qint64> tiempos;
    std::optional<qint64> tiempoPorDefecto;
    QList<quint64> blockTimeSeen;
    void blockTime(quint64 block, std::function<void(Result<qint64>)> done) override
    {
        if (closed)
            return;
        blockTimeSeen << block;
        if (tiempos.contains(block))
            done(tiempos.value(block));
        else if (tiempoPorDefecto)
            done(*tiempoPorDefecto);
        else
            done(makeError(QStringLiteral("sin bloque")));
    }

    void close() override { closed = true; }

    static records::PaginaEntradas pagina(const QList<records::EntradaRegistro> &all, quint64 desde, quint64 maximo)
    {
        records::PaginaEntradas p;
        p.total = quint64(all.size());
        const quint64 fin = std::min<quint64>(p.total, desde + std::min<quint64>(maximo, records::kMaximoPagina));
        for (quint64 i = desde; i < fin; ++i)
            p.items << all[qsizetype(i)];
        return p;
    }

    // Answers the oldest waiting call; false when none waits.
    bool answerRonda(Result<records::ResultadoRonda> r)
    {
        if (rondaWaiting.empty())
            return false;
        auto call = std::move(rondaWaiting.front());
        rondaWaiting.pop_front();
        call.done(std::move(r));
        return true;
    }
    bool answerEntradas(Result<records::PaginaEntradas> r)
    {
        if (entradasWaiting.empty())
            return false;
        auto call = std::move(entradasWaiting.front());
        entradasWaiting.pop_front();
        call.done(std::move(r));
        return true;
    }
};

} // namespace zumbelo::game::testing
