/*
 * Derives the window title and banner from the sandbox flag, which the constructor copies from the
 * current configuration; later configuration changes do not reach an existing object.
 */
#include "app/shell/app_profile.h"

namespace zumbelo {

AppProfile::AppProfile(QObject *parent) : QObject(parent), m_sandbox(AppConfig::current().sandbox) {}

QString AppProfile::windowTitleFor(bool sandbox)
{
    return sandbox ? QStringLiteral("Zumbelo 2.5 — SANDBOX (red local)") : QStringLiteral("Zumbelo 2.5");
}

QString AppProfile::bannerTextFor(bool sandbox)
{
    return sandbox ? QStringLiteral("🧪 SANDBOX: red local de pruebas, sin fondos reales") : QString();
}

} // namespace zumbelo
