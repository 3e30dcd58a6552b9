# Runs at install time (install(CODE) in data/CMakeLists.txt includes it), because the unit and
# the logrotate snippet name the installed programs and settings file by their full paths, and
# only here is the prefix known that is really installed to: cpack installs under /usr whatever
# prefix the build was configured with. Expects _larkServiceSource (data/service/) and
# _larkServiceStage (a folder in the build tree for the configured files).
#
# The folders follow GNUInstallDirs: the prefix /usr keeps its settings in /etc, any other
# prefix in PREFIX/etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(LARK_SYSCONFDIR "/etc")
else()
  set(LARK_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(LARK_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(LARK_DATADIR "${CMAKE_INSTALL_PREFIX}/share")

configure_file("${_larkServiceSource}/larkspand.service.in"
  "${_larkServiceStage}/larkspand.service" @ONLY)
configure_file("${_larkServiceSource}/larkspan-server.logrotate.in"
  "${_larkServiceStage}/larkspan-server" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  FILES "${_larkServiceStage}/larkspand.service")
file(INSTALL DESTINATION "${LARK_SYSCONFDIR}/logrotate.d" TYPE FILE
  FILES "${_larkServiceStage}/larkspan-server")
