/*
 * Turns whatever the check box sends into a plain yes or no, and derives the status line from it.
 */
#include "screens/home/home_screen_state.h"

namespace zumbelo {

QString HomeScreenState::statusText() const
{
    return m_termsAccepted ? QStringLiteral("✅ Términos aceptados. Ya puedes entrar al juego.")
                           : QStringLiteral("Debes aceptar los Términos y Condiciones para poder jugar");
}

void HomeScreenState::setTermsAccepted(const QVariant &value)
{
    // The type check keeps toBool() from accepting 1 or "yes".
    const bool accepted = value.isValid() && !value.isNull() && value.typeId() == QMetaType::Bool && value.toBool();
    if (accepted == m_termsAccepted)
        return;
    m_termsAccepted = accepted;
    emit termsAcceptedChanged();
}

} // namespace zumbelo
