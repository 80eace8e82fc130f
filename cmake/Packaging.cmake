# The Debian package: `cpack -G DEB --config BUILD_DIR/CPackConfig.cmake` after a build.
# Shared-library dependencies come from dpkg-shlibdeps; the rest are what the receiver starts or
# talks to at run time (the password prompt, Qt's display plugins, curl for the coding agent's
# hook command). pkexec is a package of its own on Debian 12 and 13 (13 has no policykit-1).
set(CPACK_PACKAGE_NAME quorell)
set(CPACK_PACKAGE_VENDOR "Quorell")
set(CPACK_PACKAGE_CONTACT "Quorell developers <dev@quorell.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "watch or phone as a wireless microphone, remote control and coding agent companion")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorell receives sealed voice frames from a paired watch or phone over the local network or\n"
    "Bluetooth LE and plays them into a virtual microphone every program can record from; the\n"
    "watch's buttons become key presses in the frontmost application, and the coding agent's\n"
    "questions are answered on the watch.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, pkexec, curl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pipewire-pulse | pulseaudio, avahi-daemon, bluez, gnome-keyring | kwalletmanager, qt6-translations-l10n, qt6-wayland, xdg-desktop-portal")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol")
include(CPack)
