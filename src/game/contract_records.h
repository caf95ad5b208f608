#pragma once
// The game contract's player records, read with eth_call: the calls' data and their answers
// decoded from the raw ABI words, with every value checked against the range the contract can
// give (an endpoint may answer anything). No interface description is needed: the signatures
// are fixed here.
//
//   pagosDe(address wallet, uint256 desde, uint256 maximo)    -> (uint256 total, PagoRegistrado[])
//   entradasDe(address wallet, uint256 desde, uint256 maximo) -> (uint256 total, EntradaRegistro[])
//   resultadoRonda(uint256 nido, uint256 canasta, uint256 ronda) -> ResultadoRonda (15 words)
//   historialDe(address wallet, uint256 desde, uint256 maximo)   -> (uint256 total, EntradaHistorial[]):
//       each entry (6 words), its block's time, and its round's ResultadoRonda (22 words an item)
//   estadoCanasta(uint256 nido, uint256 canasta) -> (uint256 cantidad, bool finalizada, uint256 ronda)
//   precioNido(uint256 nido) -> uint256
//
// A page holds items [desde, min(desde + min(maximo, 50), total)); desde >= total gives an
// empty page. The decoders also check that a page holds no more items than that.

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

namespace zumbelo::game::records {

inline constexpr int kMaximoPagina = 50;

// What became of one number's money in a round (ResultadoRonda::destinos).
enum class Destino {
    Nada = 0,                 // still open, or a losing number of a drawn round
    PremioPagado = 1,
    PremioPerdido = 2,        // the winner's wallet refused the prize
    ReembolsoPagado = 3,
    ReembolsoAcreditado = 4,  // a refund of a refused prize, credited in pagosPendientes
    EntradaAcreditada = 5,    // a voided round: the entry credited in pagosPendientes
};

enum class EstadoRonda {
    Llenando = 0,    // filling (also a round not opened yet)
    Sorteando = 1,   // full, its draw asked for (or refused) and not decided
    Sorteada = 2,
    Anulada = 3,
};

struct PagoRegistrado {
    QString hashPago;     // "0x" + 64 lower-case hex digits
    int nido = 0;
    qint64 pagadoEn = 0;  // seconds since the epoch
    int estado = 0;       // 0 unused, 1 used, 2 refunded
    int canasta = 0;      // estado 1: where it entered (0 otherwise)
    quint64 ronda = 0;
    bool operator==(const PagoRegistrado &) const = default;
};

struct EntradaRegistro {
    int nido = 0;
    int canasta = 0;
    quint64 ronda = 0;
    int numero = 0;       // 1..10
    quint64 bloque = 0;   // the entry's block
    QString hashPago;     // "0x" + 64 lower-case hex digits
    bool operator==(const EntradaRegistro &) const = default;
};

template <typename T>
struct Pagina {
    quint64 total = 0;
    QList<T> items;
};
using PaginaPagos = Pagina<PagoRegistrado>;
using PaginaEntradas = Pagina<EntradaRegistro>;

struct ResultadoRonda {
    EstadoRonda estado = EstadoRonda::Llenando;
    int jugadores = 0;          // 0..10
    QString ganador;            // drawn: "0x" + 40 lower-case digits; else empty
    int numero = 0;             // drawn: 1..10; else 0
    quint64 bloque = 0;
    std::array<Destino, 10> destinos{};   // index 0 = number 1

    // The code of number `n` (1..10); Nada outside that range.
    Destino destinoDe(int n) const { return n >= 1 && n <= 10 ? destinos[size_t(n - 1)] : Destino::Nada; }
    bool decidida() const { return estado == EstadoRonda::Sorteada || estado == EstadoRonda::Anulada; }
    bool operator==(const ResultadoRonda &) const = default;
};

// An entry with its time and its round's result, as historialDe gives them.
struct EntradaHistorial {
    EntradaRegistro entrada;
    qint64 tiempo = 0;          // the entry's block time, seconds since the epoch
    ResultadoRonda resultado;
    bool operator==(const EntradaHistorial &) const = default;
};
using PaginaHistorial = Pagina<EntradaHistorial>;

struct EstadoCanasta {
    int cantidad = 0;
    bool finalizada = false;
    quint64 ronda = 0;
};

// Call data (selector and arguments). `wallet` is "0x" + 40 hex digits; a bad one fails.
Result<QByteArray> pagosDeCall(const QString &wallet, quint64 desde, quint64 maximo);
Result<QByteArray> entradasDeCall(const QString &wallet, quint64 desde, quint64 maximo);
Result<QByteArray> historialDeCall(const QString &wallet, quint64 desde, quint64 maximo);
QByteArray resultadoRondaCall(int nido, int canasta, quint64 ronda);
QByteArray estadoCanastaCall(int nido, int canasta);
QByteArray precioNidoCall(int nido);

// Answers. `desde` and `maximo` are those of the call: the page must fit them and its total.
Result<PaginaPagos> decodePagosDe(QByteArrayView data, quint64 desde, quint64 maximo);
Result<PaginaEntradas> decodeEntradasDe(QByteArrayView data, quint64 desde, quint64 maximo);
Result<ResultadoRonda> decodeResultadoRonda(QByteArrayView data);
Result<PaginaHistorial> decodeHistorialDe(QByteArrayView data, quint64 desde, quint64 maximo);
Result<EstadoCanasta> decodeEstadoCanasta(QByteArrayView data);
// One uint256 (precioNido).
Result<chain::u256> decodeUint(QByteArrayView data);

// The first index of the page that ends at `total` (the newest items), at most kMaximoPagina long.
inline quint64 ultimaPaginaDesde(quint64 total) { return total > kMaximoPagina ? total - kMaximoPagina : 0; }

} // namespace zumbelo::game::records
