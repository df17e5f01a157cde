# What `cmake --install` adds for the desktop: the launcher entry, the badge as
# the program's scalable icon, and the manual page (its version from project()).
include(GNUInstallDirs)
configure_file(${CMAKE_SOURCE_DIR}/desktop/install/vitrel.1.in ${CMAKE_BINARY_DIR}/vitrel.1 @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/install/vitrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/assets/badge.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vitrel.svg COMPONENT program)
install(FILES ${CMAKE_BINARY_DIR}/vitrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
