# Debian packages (cpack in the build folder):
#   larkspan-server   the daemon, larkspanctl, the systemd unit, the help document, the sample
#                     settings and the logrotate snippet; Qt Core and Network, no Qt Widgets
#   larkspan-console  the desktop console, its desktop entry and icons
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts of the server are in
# packaging/deb/server/.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspan)
set(CPACK_PACKAGE_VENDOR Brannock)
set(CPACK_PACKAGE_CONTACT "Larkspan maintainers <larkspan@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(LARK_BUILD_CONSOLE)
  list(APPEND CPACK_COMPONENTS_ALL console)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME larkspan-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Larkspan Mail Server: SMTP and POP3 server for a small office
 Accepts mail over SMTP, delivers it into per-user mailbox folders, serves them
 over POP3 and relays mail for other domains. This package holds the server
 without a desktop (larkspand), its administration tool (larkspanctl), a
 systemd unit and the help document.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS logrotate)
set(_larkScripts ${PROJECT_SOURCE_DIR}/packaging/deb/server)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${_larkScripts}/postinst ${_larkScripts}/prerm ${_larkScripts}/postrm ${_larkScripts}/conffiles)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME larkspan-console)
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "Larkspan Mail Server: desktop console
 Runs the Larkspan Mail Server on the desktop and shows its log, and sets up its
 domains, accounts, IP filter and relaying.")
# The console opens the help document of the server package; Qt draws no window without a
# platform plugin, and the console's icons through the SVG plugins of libqt6svg6, which the
# program does not link.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS
  "larkspan-server (= ${PROJECT_VERSION}), qt6-qpa-plugins, libqt6svg6")

include(CPack)
