// zumbelo-nest-opening: the nest screen's state object as the app makes it (the process's
// shared session, the profile from a sandbox descriptor), without a window. Two steps, each its
// own process in one keyring session (bench/nest_opening.mjs runs them):
//
//   zumbelo-nest-opening restore --sandbox FILE --prefs FILE [--keyring-service NAME]
//       (the phrase on standard input)
//       restores the wallet into the keyring as "Restaurar billetera" does, with the game
//       contract left out of the profile, so nothing of the chain is read or kept meanwhile;
//   zumbelo-nest-opening open --sandbox FILE --prefs FILE [--keyring-service NAME]
//       opens the nest screen's state (start(), as NidoScreen.qml does) and waits until its draw
//       book's opening has ended; prints one line "opening: {json}", then holds the screen open
//       until standard input closes, so the caller can wait for the other opening reads to end.
//
// Exit status 0 when the step ended, 1 when it failed or timed out, 2 on bad usage.
#include "core/config.h"
#include "screens/nido/nido_screen_state.h"
#include "session/draw_book.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace zumbelo;

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "zumbelo-nest-opening: %s\n", qPrintable(why));
    return 1;
}

int restore(const QString &phrase)
{
    nido::NidoScreenState state;
    state.start();
    QElapsedTimer t;
    t.start();
    bool asked = false;
    QVariantMap check;
    QObject::connect(&state, &nido::NidoScreenState::message, [](const QString &text, int) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    while (t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!asked && !state.isLoading()) {
            if (state.walletLoaded())
                return fail(QStringLiteral("a wallet is stored already: the keyring is not fresh"));
            check = state.restaurarBilletera(phrase);
            if (!check.value(QStringLiteral("ok")).toBool())
                return fail(QStringLiteral("the phrase was refused: %1").arg(check.value(QStringLiteral("mensaje")).toString()));
            asked = true;
        }
        if (asked && state.walletLoaded() && !state.isGenerating() && !state.isLoading()) {
            std::printf("restored: %s\n", qPrintable(state.publicAddress()));
            std::fflush(stdout);
            state.close();
            return 0;
        }
    }
    return fail(QStringLiteral("the wallet was not restored within 60 s"));
}

int open()
{
    auto *state = new nido::NidoScreenState;
    auto *book = state->findChild<session::DrawBook *>();
    if (!book)
        return fail(QStringLiteral("the nest screen's state has no draw book"));
    QElapsedTimer t;
    t.start();
    bool ran = false;
    qint64 endedAt = -1;
    QObject::connect(book, &session::DrawBook::runningChanged, [&] {
        if (book->running()) {
            ran = true;
            endedAt = -1;
        } else {
            endedAt = t.elapsed();
        }
    });
    QStringList recovered;
    QObject::connect(book, &session::DrawBook::hashesRecovered, [&](const QStringList &added) { recovered << added; });
    state->start();
    // Ended: not running for half a second after having run (an opening asked for meanwhile
    // would have started by then).
    while (!(ran && endedAt >= 0 && !book->running() && t.elapsed() - endedAt >= 500)) {
        if (t.elapsed() > 180000)
            return fail(QStringLiteral("the draw book's opening did not end within 180 s"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    int ledgerHashes = 0;
    for (const auto &[nest, hashes] : state->paymentHashes())
        ledgerHashes += int(hashes.size());
    const QJsonObject out{
        {QStringLiteral("wallet"), state->publicAddress()},
        {QStringLiteral("ms"), double(endedAt)},
        {QStringLiteral("rows"), int(book->rows().size())},
        {QStringLiteral("error"), book->error()},
        {QStringLiteral("recovered"), QJsonArray::fromStringList(recovered)},
        {QStringLiteral("ledgerHashes"), ledgerHashes},
    };
    std::printf("opening: %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);

    // The screen stays open until the caller closes standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            state->close();
            delete state;
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("step"), QStringLiteral("restore or open"));
    parser.addOption({QStringLiteral("sandbox"), QStringLiteral("sandbox descriptor"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("prefs"), QStringLiteral("preferences file"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("keyring-service"), QStringLiteral("keyring service (both steps alike)"), QStringLiteral("name")});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1 || !QStringList{QStringLiteral("restore"), QStringLiteral("open")}.contains(args[0])
        || !parser.isSet(QStringLiteral("sandbox")) || !parser.isSet(QStringLiteral("prefs"))) {
        std::fprintf(stderr, "usage: zumbelo-nest-opening restore|open --sandbox FILE --prefs FILE [--keyring-service NAME]\n");
        return 2;
    }
    auto cfg = AppConfig::fromSandboxDescriptor(parser.value(QStringLiteral("sandbox")));
    if (!cfg)
        return fail(cfg.errorText());
    cfg->settingsFile = parser.value(QStringLiteral("prefs"));
    if (parser.isSet(QStringLiteral("keyring-service")))
        cfg->keyringService = parser.value(QStringLiteral("keyring-service"));
    if (args[0] == QLatin1String("restore")) {
        cfg->contractAddress = QStringLiteral("0x0000000000000000000000000000000000000000");
        AppConfig::setCurrent(*cfg);
        const QString phrase = QTextStream(stdin).readLine().trimmed();
        return restore(phrase);
    }
    AppConfig::setCurrent(*cfg);
    return open();
}
