# What `cmake --install` adds for the desktop: the launcher entry, the badge as
# the program's scalable icon, and the manual page.
include(GNUInstallDirs)

# The manual page is written at build time by a small program built from the
# same command-line table as --help: it fills the page's OPTIONS section, its
# environment entries and its version (from project()). Building vitrel
# builds the page.
add_executable(vitrel_manual desktop/src/vitrel/manual_main.cpp)
target_link_libraries(vitrel_manual PRIVATE vitrel_app)
target_compile_definitions(vitrel_manual PRIVATE VITREL_VERSION="${PROJECT_VERSION}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vitrel.1
  COMMAND vitrel_manual ${CMAKE_SOURCE_DIR}/desktop/install/vitrel.1.in ${CMAKE_BINARY_DIR}/vitrel.1
  DEPENDS vitrel_manual ${CMAKE_SOURCE_DIR}/desktop/install/vitrel.1.in
  COMMENT "Writing the manual page vitrel.1")
add_custom_target(vitrel_manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/vitrel.1)
add_dependencies(vitrel vitrel_manual_page)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/install/vitrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/assets/badge.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vitrel.svg COMPONENT program)
install(FILES ${CMAKE_BINARY_DIR}/vitrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
