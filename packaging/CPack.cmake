# The Debian package (cpack -G DEB; scripts/package builds it). Included by the root
# CMakeLists.txt after every folder, so the install rules of packaging/CMakeLists.txt exist.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumbelo)
set(CPACK_PACKAGE_VENDOR Zumbelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZUMBELO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUMBELO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZUMBELO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ten-player draw on BNB Smart Chain
Zumbelo is a draw for ten players run by a smart contract on BNB Smart
Chain. The player pays a nest's entry from a wallet kept in the system
keyring and takes a place in a basket; when the basket is full the
contract draws the winner.
.
The client signs its own transactions and talks to a public JSON-RPC
endpoint of the player's choice. The game is in Spanish. The package also
holds zumbelo-tool, a command-line companion for wallets, signatures and
the contract's ABI.")

# Libraries the programs link: computed by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so invisible to dpkg-shlibdeps: libsecret (the keyring library opens it),
# the QML modules the screens import (QtQuick, Controls with the Material style, Templates,
# Layouts, Window, WorkerScript), the Lottie player of the incubator, and the colour emoji font
# of the titles and messages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libsecret-1-0, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qt-labs-lottieqt, fonts-noto-color-emoji")
# A Secret Service for the wallet; the Wayland platform plugin for Wayland sessions (without it
# Qt runs through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-wayland")
include(CPack)
