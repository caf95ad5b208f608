/*
 * Walks the arguments once, left to right, and gives back StartOptions, or stops at the first bad
 * one with an error that ends in the usage line.
 */
#include "app/command_line.h"

namespace zumbelo {

Result<StartOptions> parseStartArguments(const QStringList &args)
{
    static const QString flag = QStringLiteral("--sandbox");
    static const QString usage = QStringLiteral("Uso: zumbelo [--sandbox RUTA/sandbox.json]");
    StartOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        QString path;
        if (arg == flag) {
            if (i + 1 >= args.size())
                return makeError(QStringLiteral("Falta la ruta del descriptor tras --sandbox\n") + usage);
            // The next argument is taken whatever it looks like: `--sandbox --sandbox=b` gives the
            // path `--sandbox=b`.
            path = args.at(++i);
        } else if (arg.startsWith(flag + QLatin1Char('='))) {
            path = arg.mid(flag.size() + 1);
        } else {
            return makeError(QStringLiteral("Argumento desconocido: %1\n").arg(arg) + usage);
        }
        if (path.isEmpty())
            return makeError(QStringLiteral("Falta la ruta del descriptor tras --sandbox\n") + usage);
        // Both spellings meet here, so mixing them counts as a repeat too.
        if (options.sandboxDescriptor)
            return makeError(QStringLiteral("--sandbox se indicó más de una vez\n") + usage);
        options.sandboxDescriptor = path;
    }
    return options;
}

} // namespace zumbelo
