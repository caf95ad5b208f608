/*
 * Turns the game contract's read calls into ABI call data and their raw answers into typed
 * records. The call builders put a four-byte selector in front of 32-byte argument words, and the
 * decoders read the answer by word index through a few bounded readers that give nothing when a
 * word is absent or out of range. Paged answers first pass one shared header check, which needs
 * the same `desde` and `maximo` as the call, and then their items are read at a fixed stride. A
 * single bad value fails the whole answer, so callers never get a partly decoded page.
 */
#include "game/contract_records.h"

#include "chain/hex.h"
#include "wallet/keccak.h"

#include <limits>

namespace zumbelo::game::records {

using chain::u256;

namespace {

constexpr qsizetype kWord = 32;
// Words per item, used both as the stride between items and in the length check of a page. A
// change here must go together with the word offsets in the matching reader.
constexpr int kPalabrasPago = 6;
constexpr int kPalabrasEntrada = 6;
// Five leading words (state, players, winner, number, block) and then ten destinations, one for
// each number.
constexpr int kPalabrasResultado = 15;

// The ABI selector is the first four bytes of the signature's Keccak-256 hash, so the text must be
// exact: full type names such as uint256, no spaces and no parameter names.
QByteArray selector(const char *signature) { return wallet::keccak256(QByteArray(signature)).left(4); }

Error malformada(const char *function, const QString &why)
{
    // The two-argument form of arg() fills both places in one pass, so a percent sign inside the
    // first text is not taken for a placeholder.
    return makeError(QStringLiteral("Respuesta inesperada de %1: %2").arg(QLatin1String(function), why));
}

// Word `i` of `data` as a number; none past the end.
std::optional<u256> numero(QByteArrayView data, qsizetype i)
{
    if (i < 0 || (i + 1) * kWord > data.size())
        return std::nullopt;
    // The test above keeps sliced() within the data, which is its precondition.
    return chain::fromBigEndian(data.sliced(i * kWord, kWord));
}

// A number that must lie in [0, max].
std::optional<quint64> acotado(QByteArrayView data, qsizetype i, quint64 max)
{
    // Compared at full width before narrowing: 2^64 + 1 is refused here, whereas a bare cast to
    // quint64 would turn it into 1. An absent word and one that is too large both give none.
    const auto v = numero(data, i);
    if (!v || *v > u256(max))
        return std::nullopt;
    return quint64(*v);
}

std::optional<QString> bytes32(QByteArrayView data, qsizetype i)
{
    if (i < 0 || (i + 1) * kWord > data.size())
        return std::nullopt;
    return chain::toHex(data.sliced(i * kWord, kWord)).toLower();
}

// An address word: twelve zero bytes, then the address. The zero address reads as "".
std::optional<QString> direccion(QByteArrayView data, qsizetype i)
{
    // Two kinds of emptiness must stay apart: none means a missing or badly padded word, while an
    // empty string is a valid zero address, which leerResultado takes as "no winner".
    if (i < 0 || (i + 1) * kWord > data.size())
        return std::nullopt;
    const QByteArrayView w = data.sliced(i * kWord, kWord);
    for (qsizetype b = 0; b < 12; ++b)
        if (w[b] != 0)
            return std::nullopt;
    const QByteArrayView a = w.sliced(12);
    bool cero = true;
    for (char c : a)
        cero = cero && c == 0;
    return cero ? QString() : chain::toHex(a).toLower();
}

constexpr quint64 kMaxU64 = std::numeric_limits<quint64>::max();
constexpr quint64 kMaxInt = quint64(std::numeric_limits<int>::max());

// (total, T[]) with `palabras` static words per item: the total, and the items' first word index.
struct Cabecera {
    quint64 total = 0;
    // Counted in words from the start of the answer, not in bytes and not from the array's own
    // offset.
    qsizetype primero = 0;
    qsizetype cuantos = 0;
};

Result<Cabecera> leerPagina(const char *function, QByteArrayView data, int palabras, quint64 desde, quint64 maximo)
{
    // The shortest valid answer is an empty page: total, array offset and array length, 96 bytes.
    if (data.size() % kWord != 0 || data.size() < 3 * kWord)
        return malformada(function, QStringLiteral("%1 bytes").arg(data.size()));
    const auto total = acotado(data, 0, kMaxU64);
    const auto offset = acotado(data, 1, quint64(data.size()));
    if (!total)
        return malformada(function, QStringLiteral("total fuera de rango"));
    // The offset is in bytes from the start of the answer. It must fall on a word boundary and
    // past the two head words, so 64 is the least accepted.
    if (!offset || *offset % kWord != 0 || *offset < 2 * kWord)
        return malformada(function, QStringLiteral("desplazamiento inválido"));
    const qsizetype base = qsizetype(*offset / kWord);
    // The length word sits at the offset. Bounding it by kMaximoPagina also keeps the
    // multiplication below small. An offset equal to the data's size ends here too, as there is no
    // word to read.
    const auto cuantos = acotado(data, base, kMaximoPagina);
    if (!cuantos)
        return malformada(function, QStringLiteral("página de más de %1").arg(kMaximoPagina));
    if ((base + 1 + qsizetype(*cuantos) * palabras) * kWord > data.size())
        return malformada(function, QStringLiteral("página cortada"));
    // The page the call asked for: [desde, min(desde + min(maximo, 50), total)).
    const quint64 pedidos = std::min<quint64>(maximo, kMaximoPagina);
    // With total 130, desde 100 and maximo 80, the request is cut to 50 and the 30 items left are
    // expected. Testing desde against the total first keeps the unsigned subtraction from
    // wrapping.
    const quint64 esperados = desde >= *total ? 0 : std::min<quint64>(pedidos, *total - desde);
    if (*cuantos != esperados)
        return malformada(function, QStringLiteral("%1 elementos donde se esperaban %2").arg(*cuantos).arg(esperados));
    // With the usual offset of 64, base is 2, the length is word 2 and the first item starts at
    // word 3.
    return Cabecera{*total, base + 1, qsizetype(*cuantos)};
}

Result<QByteArray> llamadaDeBilletera(const char *signature, const QString &wallet, quint64 desde, quint64 maximo)
{
    const auto address = chain::parseAddress(wallet.trimmed());
    if (!address)
        return address.error();
    // An address argument is left-padded with twelve zero bytes to fill its word. `maximo` is sent
    // as given; the cut to 50 is applied when the answer is checked.
    QByteArray out = selector(signature);
    out += QByteArray(12, '\0') + *address;
    out += chain::toWord(u256(desde));
    out += chain::toWord(u256(maximo));
    return out;
}

} // namespace

Result<QByteArray> pagosDeCall(const QString &wallet, quint64 desde, quint64 maximo)
{
    return llamadaDeBilletera("pagosDe(address,uint256,uint256)", wallet, desde, maximo);
}

Result<QByteArray> entradasDeCall(const QString &wallet, quint64 desde, quint64 maximo)
{
    return llamadaDeBilletera("entradasDe(address,uint256,uint256)", wallet, desde, maximo);
}

Result<QByteArray> historialDeCall(const QString &wallet, quint64 desde, quint64 maximo)
{
    return llamadaDeBilletera("historialDe(address,uint256,uint256)", wallet, desde, maximo);
}

QByteArray resultadoRondaCall(int nido, int canasta, quint64 ronda)
{
    // A negative index is sent as 0, since the arguments are unsigned.
    return selector("resultadoRonda(uint256,uint256,uint256)") + chain::toWord(u256(std::max(0, nido)))
           + chain::toWord(u256(std::max(0, canasta))) + chain::toWord(u256(ronda));
}

QByteArray estadoCanastaCall(int nido, int canasta)
{
    return selector("estadoCanasta(uint256,uint256)") + chain::toWord(u256(std::max(0, nido)))
           + chain::toWord(u256(std::max(0, canasta)));
}

QByteArray precioNidoCall(int nido) { return selector("precioNido(uint256)") + chain::toWord(u256(std::max(0, nido))); }

Result<u256> decodeUint(QByteArrayView data)
{
    // Exactly one word is required, and then every bit pattern is a valid number, so no range
    // check follows.
    if (data.size() != kWord)
        return makeError(QStringLiteral("Respuesta inesperada: %1 bytes donde se esperaba un número").arg(data.size()));
    return chain::fromBigEndian(data);
}

Result<PaginaPagos> decodePagosDe(QByteArrayView data, quint64 desde, quint64 maximo)
{
    const auto c = leerPagina("pagosDe", data, kPalabrasPago, desde, maximo);
    if (!c)
        return c.error();
    PaginaPagos out;
    out.total = c->total;
    for (qsizetype k = 0; k < c->cuantos; ++k) {
        // For a first item at word 3, item 1 starts at word 9.
        const qsizetype w = c->primero + k * kPalabrasPago;
        const auto hash = bytes32(data, w);
        const auto nido = acotado(data, w + 1, kMaxInt);
        const auto pagadoEn = acotado(data, w + 2, quint64(std::numeric_limits<qint64>::max()));
        const auto estado = acotado(data, w + 3, 2);
        const auto canasta = acotado(data, w + 4, kMaxInt);
        const auto ronda = acotado(data, w + 5, kMaxU64);
        // The optionals are read only after this test, and the bounds above make the narrowing
        // casts below exact. The error gives the item's index in the full list: with desde 50, the
        // third item is reported as 52.
        if (!hash || !nido || !pagadoEn || !estado || !canasta || !ronda)
            return malformada("pagosDe", QStringLiteral("pago %1 fuera de rango").arg(desde + k));
        out.items << PagoRegistrado{*hash, int(*nido), qint64(*pagadoEn), int(*estado), int(*canasta), *ronda};
    }
    return out;
}

namespace {

// The six words of an entry from word `w`.
std::optional<EntradaRegistro> leerEntrada(QByteArrayView data, qsizetype w)
{
    const auto nido = acotado(data, w, kMaxInt);
    const auto canasta = acotado(data, w + 1, kMaxInt);
    const auto ronda = acotado(data, w + 2, kMaxU64);
    const auto num = acotado(data, w + 3, 10);
    const auto bloque = acotado(data, w + 4, kMaxU64);
    const auto hash = bytes32(data, w + 5);
    // acotado only sets an upper bound, so a number of 0 has to be refused here.
    if (!nido || !canasta || !ronda || !num || *num < 1 || !bloque || !hash)
        return std::nullopt;
    return EntradaRegistro{int(*nido), int(*canasta), *ronda, int(*num), *bloque, *hash};
}

// The fifteen words of a round's result from word `w`; `function` names the call in errors.
Result<ResultadoRonda> leerResultado(const char *function, QByteArrayView data, qsizetype w)
{
    const auto estado = acotado(data, w, 3);
    const auto jugadores = acotado(data, w + 1, 10);
    const auto ganador = direccion(data, w + 2);
    const auto num = acotado(data, w + 3, 10);
    const auto bloque = acotado(data, w + 4, kMaxU64);
    if (!estado || !jugadores || !ganador || !num || !bloque)
        return malformada(function, QStringLiteral("valor fuera de rango"));
    ResultadoRonda r;
    // The cast is valid because the word was bounded by 3, the last EstadoRonda value; the limit
    // of 5 for Destino works the same way. A new enumerator needs its limit raised too.
    r.estado = EstadoRonda(*estado);
    r.jugadores = int(*jugadores);
    r.ganador = *ganador;
    r.numero = int(*num);
    r.bloque = *bloque;
    for (int i = 0; i < 10; ++i) {
        const auto d = acotado(data, w + 5 + i, 5);
        if (!d)
            return malformada(function, QStringLiteral("destino %1 fuera de rango").arg(i + 1));
        r.destinos[size_t(i)] = Destino(*d);
    }
    // A drawn round names its winner and the winner's number; no other state does.
    const bool sorteada = r.estado == EstadoRonda::Sorteada;
    // Both comparisons must agree with the state: a drawn round with number 7 but a zero winner
    // fails, and so does an open round that carries a number.
    if (sorteada != (r.numero > 0) || sorteada != !r.ganador.isEmpty())
        return malformada(function, QStringLiteral("ganador incoherente con el estado"));
    return r;
}

} // namespace

Result<PaginaEntradas> decodeEntradasDe(QByteArrayView data, quint64 desde, quint64 maximo)
{
    const auto c = leerPagina("entradasDe", data, kPalabrasEntrada, desde, maximo);
    if (!c)
        return c.error();
    PaginaEntradas out;
    out.total = c->total;
    for (qsizetype k = 0; k < c->cuantos; ++k) {
        const auto e = leerEntrada(data, c->primero + k * kPalabrasEntrada);
        if (!e)
            return malformada("entradasDe", QStringLiteral("entrada %1 fuera de rango").arg(desde + k));
        out.items << *e;
    }
    return out;
}

Result<ResultadoRonda> decodeResultadoRonda(QByteArrayView data)
{
    if (data.size() != kPalabrasResultado * kWord)
        return malformada("resultadoRonda", QStringLiteral("%1 bytes").arg(data.size()));
    return leerResultado("resultadoRonda", data, 0);
}

Result<PaginaHistorial> decodeHistorialDe(QByteArrayView data, quint64 desde, quint64 maximo)
{
    // 6 + 1 + 15 = 22 words: the entry at word 0 of the item, the block time at 6 and the result
    // from 7.
    constexpr int palabras = kPalabrasEntrada + 1 + kPalabrasResultado;
    const auto c = leerPagina("historialDe", data, palabras, desde, maximo);
    if (!c)
        return c.error();
    PaginaHistorial out;
    out.total = c->total;
    for (qsizetype k = 0; k < c->cuantos; ++k) {
        const qsizetype w = c->primero + k * palabras;
        const auto e = leerEntrada(data, w);
        const auto tiempo = acotado(data, w + kPalabrasEntrada, quint64(std::numeric_limits<qint64>::max()));
        if (!e || !tiempo)
            return malformada("historialDe", QStringLiteral("entrada %1 fuera de rango").arg(desde + k));
        const auto r = leerResultado("historialDe", data, w + kPalabrasEntrada + 1);
        if (!r)
            return r.error();
        // The result is the entry's own round's: the wallet played in it.
        if (r->jugadores < e->numero)
            return malformada("historialDe", QStringLiteral("entrada %1 sin su ronda").arg(desde + k));
        out.items << EntradaHistorial{*e, qint64(*tiempo), *r};
    }
    return out;
}

Result<EstadoCanasta> decodeEstadoCanasta(QByteArrayView data)
{
    if (data.size() != 3 * kWord)
        return malformada("estadoCanasta", QStringLiteral("%1 bytes").arg(data.size()));
    const auto cantidad = acotado(data, 0, 10);
    // An ABI bool is a whole word holding 0 or 1; any other value fails the answer instead of
    // counting as true.
    const auto finalizada = acotado(data, 1, 1);
    const auto ronda = acotado(data, 2, kMaxU64);
    if (!cantidad || !finalizada || !ronda)
        return malformada("estadoCanasta", QStringLiteral("valor fuera de rango"));
    return EstadoCanasta{int(*cantidad), *finalizada == 1, *ronda};
}

} // namespace zumbelo::game::records
