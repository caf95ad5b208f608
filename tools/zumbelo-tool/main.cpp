// zumbelo-tool: the command-line companion of the client. Prints one JSON object on standard
// output; secrets (phrase, private key) are read from standard input, never from arguments.
// Exit codes: 0 done, 1 bad input, 2 bad usage.

#include "app/process_guard.h"
#include "chain/abi.h"
#include "chain/abi_json.h"
#include "chain/hex.h"
#include "chain/payment_hash.h"
#include "chain/transaction.h"
#include "wallet/identity.h"
#include "wallet/keys.h"
#include "wallet/secure_bytes.h"
#include "wallet/wallet_data.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <iostream>

using namespace zumbelo;
using namespace zumbelo::chain;

namespace {

// Maps a command name to a handler that checks its input, calls the chain or wallet code and
// prints one JSON object. main finds the handler in a table of function pointers and runs it
// inside a try block. Errors travel as exceptions: fail throws a Failure with the exit code and
// text, and main writes the text to standard error and returns the code. Handlers print only once
// their checks have passed, so a run that ends in fail leaves standard output empty. Core dumps
// must be off before any handler reads a secret through readStdin.
struct Failure {
    int code;
    QString message;
};

// The command names are repeated in the table in main and the option names in signLegacyTx, so a
// new command or option has to be added here as well.
const char kUsage[] =
    "Uso: zumbelo-tool ORDEN [ARGUMENTOS]\n"
    "\n"
    "  wallet-from-phrase                 frase en la entrada estándar -> {privateKey, publicAddress}\n"
    "  sign-user-id USERID                clave en la entrada estándar -> {signature}\n"
    "  sign-legacy-tx --chain-id N --nonce N --gas-price WEI --gas N [--to DIRECCION]\n"
    "                 [--value WEI] [--data HEX]\n"
    "                                     clave en la entrada estándar -> {rawTransaction, transactionHash}\n"
    "  request-hash DIRECCION NIDO PRECIO NONCE\n"
    "                                     32 bytes aleatorios en hex en la entrada estándar -> {hashPago}\n"
    "  decode-tx RAW                      -> campos, chainId y remitente de una transacción firmada\n"
    "  abi-encode ABI FUNCION ARGS        ARGS: lista JSON -> {data}\n"
    "  abi-decode-output ABI FUNCION HEX  -> {values}\n"
    "  abi-decode-log ABI EVENTO          {topics, data} en la entrada estándar -> {values}\n"
    "\n"
    "Números en decimal; direcciones, bytes y datos en hexadecimal con \"0x\".\n";

// Throws instead of exiting, so locals are destroyed on the way up to main. Because it never
// returns, callers can test a result, call this, and dereference the result on the next line
// without an else.
[[noreturn]] void fail(int code, const QString &message)
{
    throw Failure{code, message};
}

// QJsonObject keeps its keys sorted, so the output is alphabetical whatever order a handler lists
// them in: decode-tx inserts chainId last and still prints it first.
void print(const QJsonObject &o)
{
    std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).constData() << std::endl;
}

// Standard input, whole, trimmed. The caller wipes it when it holds a secret.
QString readStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        fail(1, QStringLiteral("no se pudo leer la entrada estándar"));
    // Blocks until the writer closes its end of the pipe, or until end-of-file is typed at a
    // terminal; a newline alone doesn't finish the input.
    QByteArray bytes = in.readAll();
    QString text = QString::fromUtf8(bytes).trimmed();
    // The raw bytes are a second copy of the secret that the caller can't reach. Wiping them
    // before the empty check covers the failing path too.
    wallet::wipe(bytes);
    // Runs on the trimmed text, so input of only a newline counts as empty and ends with code 1.
    if (text.isEmpty())
        fail(1, QStringLiteral("la entrada estándar está vacía"));
    return text;
}

u256 decimalArg(const QString &name, const QString &text)
{
    const auto v = parseDecimal(text);
    // Both texts go into a single arg call, which fills the two places in one pass; with chained
    // calls, a "%2" typed by the user would be taken for a placeholder.
    if (!v)
        fail(1, QStringLiteral("%1 debe ser un número decimal de hasta 256 bits: \"%2\"").arg(name, text));
    return *v;
}

// Counts the arguments after the command name. Handlers call it before they index args or read
// standard input, so a misused command ends with code 2 at once instead of waiting for input.
void expectArgs(const QStringList &args, int count)
{
    if (args.size() != count)
        fail(2, QStringLiteral("se esperaban %1 argumentos y hay %2").arg(count).arg(args.size()));
}

Abi loadAbi(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(1, QStringLiteral("no se pudo abrir %1").arg(path));
    auto abi = Abi::fromJson(f.readAll());
    if (!abi)
        fail(1, abi.errorText());
    return *abi;
}

// Pairs values with params by position, so params must be at least as long as values and in the
// same order.
QJsonArray valuesToJson(const QList<AbiParam> &params, const QList<AbiValue> &values)
{
    QJsonArray out;
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Indexed dynamic event values are hashes.
        const bool hashed = params[i].indexed && values[i].kind() == AbiValue::Kind::FixedBytes
                         && params[i].type.kind() != AbiType::Kind::FixedBytes;
        // An indexed string is stored in its topic as a 32-byte hash: the value is FixedBytes but
        // the declared type isn't, so it is printed as plain hex. An indexed bytes32 is FixedBytes
        // on both sides and takes the normal path, as does an indexed number, whose value isn't
        // FixedBytes.
        out.append(hashed ? QJsonValue(toHex(values[i].toBytes())) : abiValueToJson(params[i].type, values[i]));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

void walletFromPhrase(const QStringList &args)
{
    expectArgs(args, 0);
    QString phrase = readStdin();
    auto account = wallet::deriveAccount(phrase);
    // Wiped before the result is checked, because fail leaves the function and would skip a later
    // wipe.
    wallet::wipe(phrase);
    if (!account)
        fail(1, account.errorText());
    print({{QStringLiteral("privateKey"), account->privateKey},
           {QStringLiteral("publicAddress"), account->publicAddress}});
    // Has to come after print, which still needs the key.
    wallet::wipe(account->privateKey);
}

void signUserIdCommand(const QStringList &args)
{
    expectArgs(args, 1);
    // Both checks on the user id come before the key is read, so a bad call never takes in the
    // secret. The id is otherwise signed exactly as given, without trimming.
    if (args[0].isEmpty())
        fail(1, QStringLiteral("USERID vacío"));
    QString key = readStdin();
    auto signature = wallet::signUserId(args[0], key);
    wallet::wipe(key);
    if (!signature)
        fail(1, signature.errorText());
    print({{QStringLiteral("signature"), *signature}});
}

// Works in stages: option names and pairing (code 2), then option values (code 1), and the private
// key last, so a mistake in the options is reported before any secret is read.
void signLegacyTx(const QStringList &args)
{
    QHash<QString, QString> options;
    const QStringList known{QStringLiteral("--chain-id"), QStringLiteral("--nonce"), QStringLiteral("--gas-price"),
                            QStringLiteral("--gas"),      QStringLiteral("--to"),    QStringLiteral("--value"),
                            QStringLiteral("--data")};
    // Names sit at even positions and values at odd ones, and a value is taken without looking at
    // it. With "--to --value 5", "--value" becomes the address and "5" is then refused as an
    // unknown option.
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (!known.contains(args[i]))
            fail(2, QStringLiteral("opción desconocida: %1").arg(args[i]));
        // Only an odd number of arguments gets here: the last name has nothing after it, and
        // reading args[i + 1] would run past the end.
        if (i + 1 >= args.size())
            fail(2, QStringLiteral("falta el valor de %1").arg(args[i]));
        // Without this, insert would silently replace the first value, and a transaction with an
        // unintended amount or address could be signed.
        if (options.contains(args[i]))
            fail(2, QStringLiteral("opción repetida: %1").arg(args[i]));
        options.insert(args[i], args[i + 1]);
    }
    for (const char *required : {"--chain-id", "--nonce", "--gas-price", "--gas"})
        if (!options.contains(QLatin1String(required)))
            fail(2, QStringLiteral("falta la opción %1").arg(QLatin1String(required)));

    const u256 chainId = decimalArg(QStringLiteral("--chain-id"), options.value(QStringLiteral("--chain-id")));
    // The id is parsed at 256 bits so that one that is too large is refused here rather than cut
    // down by the conversion to 64 bits at signing.
    if (chainId == 0 || chainId > u256(std::numeric_limits<quint64>::max()))
        fail(1, QStringLiteral("--chain-id debe estar entre 1 y 2^64-1"));
    LegacyTransaction tx;
    tx.nonce = decimalArg(QStringLiteral("--nonce"), options.value(QStringLiteral("--nonce")));
    tx.gasPrice = decimalArg(QStringLiteral("--gas-price"), options.value(QStringLiteral("--gas-price")));
    tx.gasLimit = decimalArg(QStringLiteral("--gas"), options.value(QStringLiteral("--gas")));
    tx.value = decimalArg(QStringLiteral("--value"), options.value(QStringLiteral("--value"), QStringLiteral("0")));
    // Without --to the field stays unset, which in an Ethereum transaction means contract
    // creation, not a transfer to the zero address.
    if (options.contains(QStringLiteral("--to"))) {
        auto to = parseAddress(options.value(QStringLiteral("--to")));
        if (!to)
            fail(1, QStringLiteral("--to: ") + to.errorText());
        tx.to = *to;
    }
    // The default "0x" stands for no call data, so a plain transfer can leave the option out.
    auto data = fromHex(options.value(QStringLiteral("--data"), QStringLiteral("0x")));
    if (!data)
        fail(1, QStringLiteral("--data: ") + data.errorText());
    tx.data = *data;

    QString keyText = readStdin();
    auto key = wallet::PrivateKey::fromHex(keyText);
    // The text form goes as soon as the key is parsed, and before the check, so a malformed key is
    // wiped as well.
    wallet::wipe(keyText);
    if (!key)
        fail(1, key.errorText());
    auto raw = signLegacyTransaction(tx, chainId.convert_to<quint64>(), *key);
    if (!raw)
        fail(1, raw.errorText());
    // The hash is taken over the signed bytes, signature included, which is how the network
    // identifies the transaction.
    print({{QStringLiteral("rawTransaction"), toHex(*raw)},
           {QStringLiteral("transactionHash"), toHex(transactionHash(*raw))}});
}

void requestHash(const QStringList &args)
{
    expectArgs(args, 4);
    // Only checks the form. The parsed address is dropped and the text as typed is what goes to
    // generarHashPagoSeguro below.
    if (!parseAddress(args[0]))
        fail(1, QStringLiteral("DIRECCION debe ser \"0x\" y 40 dígitos hexadecimales"));
    const u256 nido = decimalArg(QStringLiteral("NIDO"), args[1]);
    const u256 price = decimalArg(QStringLiteral("PRECIO"), args[2]);
    const u256 nonce = decimalArg(QStringLiteral("NONCE"), args[3]);
    auto random = fromHex(readStdin());
    // The size is read only when decoding succeeded. Exactly 32 bytes are needed: 62 digits give
    // 31 bytes and are refused.
    if (!random || random->size() != 32)
        fail(1, QStringLiteral("la entrada estándar debe tener 32 bytes en hexadecimal (64 dígitos)"));
    auto hash = generarHashPagoSeguro(args[0], nido, price, nonce, *random);
    if (!hash)
        fail(1, hash.errorText());
    print({{QStringLiteral("hashPago"), *hash}});
}

void decodeTx(const QStringList &args)
{
    expectArgs(args, 1);
    auto raw = fromHex(args[0]);
    if (!raw)
        fail(1, raw.errorText());
    auto tx = decodeLegacyTransaction(*raw);
    if (!tx)
        fail(1, tx.errorText());
    // Amounts are written as decimal strings because many JSON readers hold numbers as doubles,
    // exact only up to 2^53. A missing recipient becomes null. The nonce is an optional that a
    // successful decode must have filled.
    QJsonObject o{{QStringLiteral("nonce"), toDecimal(*tx->tx.nonce)},
                  {QStringLiteral("gasPrice"), toDecimal(tx->tx.gasPrice)},
                  {QStringLiteral("gas"), toDecimal(tx->tx.gasLimit)},
                  {QStringLiteral("to"), tx->tx.to ? QJsonValue(toHex(*tx->tx.to)) : QJsonValue()},
                  {QStringLiteral("value"), toDecimal(tx->tx.value)},
                  {QStringLiteral("data"), toHex(tx->tx.data)},
                  {QStringLiteral("v"), toDecimal(tx->v)},
                  {QStringLiteral("r"), toHex(tx->r)},
                  {QStringLiteral("s"), toHex(tx->s)},
                  {QStringLiteral("from"), toHex(tx->from)},
                  {QStringLiteral("hash"), toHex(transactionHash(*raw))}};
    // Null when the signature carries no chain id, as with legacy transactions signed in the style
    // from before EIP-155.
    o.insert(QStringLiteral("chainId"), tx->chainId ? QJsonValue(QString::number(*tx->chainId)) : QJsonValue());
    print(o);
}

void abiEncode(const QStringList &args)
{
    expectArgs(args, 3);
    const Abi abi = loadAbi(args[0]);
    const AbiFunction *f = abi.function(args[1]);
    if (!f)
        fail(1, QStringLiteral("la ABI no tiene la función %1").arg(args[1]));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(args[2].toUtf8(), &err);
    // A parse error leaves a null document, which is not an array, so broken JSON and valid JSON
    // of another shape both end here.
    if (!doc.isArray())
        fail(1, QStringLiteral("ARGS debe ser una lista JSON"));
    const QJsonArray json = doc.array();
    // Once the counts match, inputs and json can share one index in the loop below.
    if (json.size() != f->inputs.size())
        fail(1, QStringLiteral("%1 espera %2 argumentos y hay %3").arg(f->name).arg(f->inputs.size()).arg(json.size()));
    QList<AbiValue> values;
    for (qsizetype i = 0; i < json.size(); ++i) {
        // The ABI type decides how each JSON value is read, so "dos" for a numeric parameter fails
        // here, before anything is encoded. The message counts arguments from 1.
        auto v = abiValueFromJson(f->inputs[i].type, json[i]);
        if (!v)
            fail(1, QStringLiteral("argumento %1: %2").arg(i + 1).arg(v.errorText()));
        values.append(*v);
    }
    auto data = encodeCall(*f, values);
    if (!data)
        fail(1, data.errorText());
    print({{QStringLiteral("data"), toHex(*data)}});
}

void abiDecodeOutput(const QStringList &args)
{
    expectArgs(args, 3);
    const Abi abi = loadAbi(args[0]);
    const AbiFunction *f = abi.function(args[1]);
    if (!f)
        fail(1, QStringLiteral("la ABI no tiene la función %1").arg(args[1]));
    auto data = fromHex(args[2]);
    if (!data)
        fail(1, data.errorText());
    auto values = decodeOutputs(*f, *data);
    if (!values)
        fail(1, values.errorText());
    // The result is a bare list in the order of the ABI outputs; their names are not printed.
    print({{QStringLiteral("values"), valuesToJson(f->outputs, *values)}});
}

void abiDecodeLog(const QStringList &args)
{
    expectArgs(args, 2);
    const Abi abi = loadAbi(args[0]);
    const AbiEvent *e = abi.event(args[1]);
    if (!e)
        fail(1, QStringLiteral("la ABI no tiene el evento %1").arg(args[1]));
    const QJsonDocument doc = QJsonDocument::fromJson(readStdin().toUtf8());
    const QJsonObject log = doc.object();
    // If parsing failed, log is an empty object, so looking up its keys is harmless and this one
    // test covers broken JSON, a missing key and a wrong type.
    if (!doc.isObject() || !log.value(QLatin1String("topics")).isArray() || !log.value(QLatin1String("data")).isString())
        fail(1, QStringLiteral("la entrada estándar debe ser {\"topics\": [...], \"data\": \"0x...\"}"));
    QList<QByteArray> topics;
    for (const QJsonValue &t : log.value(QLatin1String("topics")).toArray()) {
        auto bytes = fromHex(t.toString());
        // toString turns a non-string topic, such as the number 5, into empty text, so isString is
        // what rejects it whatever fromHex makes of that text.
        if (!t.isString() || !bytes)
            fail(1, QStringLiteral("tema no válido: %1").arg(t.toString()));
        topics.append(*bytes);
    }
    auto data = fromHex(log.value(QLatin1String("data")).toString());
    if (!data)
        fail(1, data.errorText());
    // The topics are passed whole and in order, including the first, which for a non-anonymous
    // event is the hash of its signature.
    auto values = decodeLog(*e, topics, *data);
    if (!values)
        fail(1, values.errorText());
    print({{QStringLiteral("values"), valuesToJson(e->inputs, *values)}});
}

} // namespace

int main(int argc, char **argv)
{
    // Before any phrase or key is read: a crash must not write them to disk.
    if (const QString failure = zumbelo::disableCoreDumps(); !failure.isEmpty()) {
        std::cerr << "zumbelo-tool: " << failure.toStdString() << std::endl;
        // The tool refuses to run at all when dumps can't be turned off, even for commands that
        // read no secret.
        return 1;
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // isEmpty has to come first, since it guards args[0].
    if (args.isEmpty() || args[0] == u"--help" || args[0] == u"-h") {
        // Usage that was asked for goes to standard output with code 0; a call without a command
        // is an error and gets the same text on standard error with code 2.
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    // Takes the command out of the list, so handlers see their own arguments from index 0.
    const QString command = args.takeFirst();
    const QHash<QString, void (*)(const QStringList &)> commands{
        {QStringLiteral("wallet-from-phrase"), walletFromPhrase},
        {QStringLiteral("sign-user-id"), signUserIdCommand},
        {QStringLiteral("sign-legacy-tx"), signLegacyTx},
        {QStringLiteral("request-hash"), requestHash},
        {QStringLiteral("decode-tx"), decodeTx},
        {QStringLiteral("abi-encode"), abiEncode},
        {QStringLiteral("abi-decode-output"), abiDecodeOutput},
        {QStringLiteral("abi-decode-log"), abiDecodeLog},
    };
    try {
        // For an unknown name, value returns a default-constructed pointer, which is null. The
        // lookup sits inside the try block so that the fail below is caught like those of the
        // handlers.
        const auto run = commands.value(command);
        if (!run)
            fail(2, QStringLiteral("orden desconocida: %1").arg(command));
        run(args);
    } catch (const Failure &f) {
        std::cerr << "zumbelo-tool " << command.toStdString() << ": " << f.message.toStdString() << std::endl;
        if (f.code == 2)
            std::cerr << "(zumbelo-tool --help muestra el uso)" << std::endl;
        return f.code;
    }
    return 0;
}
