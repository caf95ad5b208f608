import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zumbelo

// The terms and conditions: read-only, no result. Reading them does not accept them.
ZDialog {
    id: dialog

    readonly property string terminos:
"TÉRMINOS Y CONDICIONES DE ZUMBELO

1. Introducción
Zumbelo es un sistema de entretenimiento basado en tecnología blockchain. Los usuarios se unen a canastas virtuales y el contrato inteligente asigna a cada participante un número de posición que compite por una recompensa. Zumbelo no es una lotería, no es un sistema de apuestas ni un servicio financiero, y no organiza rifas ni concursos. Las reglas las hace cumplir un contrato inteligente inmutable y el ganador se elige mediante una función aleatoria verificable (VRF) que proporciona un oráculo de la blockchain.

2. Requisitos de Participación
Solo pueden participar personas mayores de 18 años o adultos según las leyes de su país.

3. Uso de Tecnología Blockchain
Todas las transacciones y reglas se ejecutan en el contrato inteligente inmutable, sin intervención manual de nadie. Una vez que un jugador ha entrado en una canasta no hay cambios ni reembolsos, salvo el reembolso automático que hace el propio contrato cuando el premio no puede entregarse a la dirección del ganador.

4. Seguridad y Responsabilidad del Usuario
Solo el usuario guarda sus claves privadas y sus frases de recuperación. Zumbelo no se hace responsable de errores del usuario, accesos no autorizados, suplantación de identidad (phishing), programas maliciosos, pérdida de claves, aplicaciones modificadas, fallos de terceros ni incidentes de las redes blockchain.

5. Modificaciones a los Términos
Estos términos pueden cambiar en cualquier momento, con o sin aviso previo. Te recomendamos revisarlos de vez en cuando.

6. Limitación de Responsabilidad Legal
En la medida en que la ley lo permita, Zumbelo no responde de ningún daño que resulte del uso de la aplicación o de la imposibilidad de usarla, incluidas la pérdida de fondos, las interrupciones del servicio, los fallos de seguridad y los errores de la aplicación o del contrato inteligente. Están prohibidas las versiones modificadas o no oficiales de la aplicación, y los daños que causen no son responsabilidad de Zumbelo.

7. Aceptación de los Términos
Al aceptar, instalar o usar la aplicación declaras que has leído, entendido y aceptado estos términos. Si no estás de acuerdo con ellos, no uses la aplicación.

8. Licencia y Propiedad Intelectual
El código fuente que el autor publique bajo la licencia MIT puede usarse conforme a esa licencia. La marca, el nombre, los logotipos, el diseño visual y la interfaz de Zumbelo no están cubiertos por ella y no pueden usarse con fines comerciales sin permiso por escrito.

9. Promotores, Colaboradores y Recompensas
Zumbelo es un proyecto independiente desarrollado por una sola persona. Las colaboraciones y promociones son voluntarias y solo se remuneran cuando el desarrollador principal así lo decide. No crean ninguna relación laboral, sociedad ni derecho alguno sobre el proyecto, y cualquier compensación es un acuerdo aparte y temporal.

10. Ley Aplicable
Estos términos se rigen por las leyes de la jurisdicción del desarrollador, salvo que la ley del país de residencia del usuario disponga otra cosa.

DESCARGO DE RESPONSABILIDAD
Los resultados son inciertos y dependen únicamente de las reglas del contrato inteligente. Las criptomonedas conllevan riesgos y el usuario los asume por completo. Zumbelo no ofrece asesoramiento legal ni financiero: es un producto de entretenimiento, no un servicio financiero. Si tienes dudas sobre la legalidad de los juegos blockchain en tu país, consulta a un experto. El contrato inteligente es inmutable y las transacciones procesadas no pueden modificarse, cancelarse ni revertirse. Las reglas del juego y los servicios pueden cambiar sin previo aviso; los cambios rigen desde su publicación y seguir usando la aplicación significa aceptarlos.

© 2025 Zumbelo. Todos los derechos reservados."

    objectName: "terminosDialog"
    maxWidth: 100000
    borderColor: Theme.surfaceText
    borderWidth: 1

    ScrollText {
        objectName: "terminosText"
        text: dialog.terminos
        textFont.pixelSize: 14
        lineHeight: 1.4
    }

    buttons: ZButton {
        objectName: "cerrarButton"
        text: "Cerrar"
        textColor: Theme.primary
        onClicked: dialog.close()
    }
}
