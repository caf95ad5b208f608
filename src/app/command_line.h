#pragma once
// The program takes no arguments, except the sandbox profile's `--sandbox PATH` (also
// `--sandbox=PATH`), PATH being the sandbox descriptor.

#include "core/result.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace zumbelo {

struct StartOptions {
    std::optional<QString> sandboxDescriptor;
};

// `args` without the program name (and without the toolkit's own options).
Result<StartOptions> parseStartArguments(const QStringList &args);

} // namespace zumbelo
