# Installing MORVANE like any Linux program: the commands into bin, the web edition and the
# study's pages into share/morvane, with the version header every command's --version reads.
include(GNUInstallDirs)

# One version number, project(VERSION) in CMakeLists.txt, for every command.
configure_file(${CMAKE_SOURCE_DIR}/packaging/morvane_version.h.in
               ${CMAKE_BINARY_DIR}/generated/morvane_version.h @ONLY)
target_include_directories(morvane_core PUBLIC ${CMAKE_BINARY_DIR}/generated)

set(MORVANE_PROGRAMS morvane-report morvane-server morvane-script)
if(TARGET morvane)
  list(APPEND MORVANE_PROGRAMS morvane)
endif()
install(TARGETS ${MORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The web edition is built apart (make web, emscripten); what it has built goes in beside the
# rest. The server looks for its study pages in share/morvane/study next to bin/.
set(MORVANE_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/morvane)
install(FILES ${MORVANE_WEB_BUILD}/morvane.html ${MORVANE_WEB_BUILD}/morvane.js
              ${MORVANE_WEB_BUILD}/morvane.wasm
        DESTINATION ${MORVANE_SHARE_DIR} OPTIONAL)
install(DIRECTORY ${MORVANE_WEB_BUILD}/study/ DESTINATION ${MORVANE_SHARE_DIR}/study OPTIONAL)

# Completion of the report's and the server's options in bash.
install(FILES packaging/completion/morvane-report packaging/completion/morvane-server
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
add_test(NAME packaging.completion COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/completion_test.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})

# The manual pages, written in scdoc (packaging/man/*.scd) and built with the programs;
# installed compressed, as Debian keeps them.
find_program(SCDOC scdoc)
find_program(GZIP gzip)
set(MORVANE_MAN_PAGES morvane morvane-report morvane-server morvane-script)
set(MORVANE_MAN_DIR ${CMAKE_BINARY_DIR}/man)
if(SCDOC AND GZIP)
  set(man_outputs "")
  foreach(page ${MORVANE_MAN_PAGES})
    set(source ${CMAKE_SOURCE_DIR}/packaging/man/${page}.1.scd)
    add_custom_command(
      OUTPUT ${MORVANE_MAN_DIR}/${page}.1 ${MORVANE_MAN_DIR}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVANE_MAN_DIR}
      COMMAND sh -c "'${SCDOC}' < '${source}' > '${MORVANE_MAN_DIR}/${page}.1'"
      COMMAND sh -c "'${GZIP}' -9n -c '${MORVANE_MAN_DIR}/${page}.1' > '${MORVANE_MAN_DIR}/${page}.1.gz'"
      DEPENDS ${source}
      COMMENT "Building the manual page ${page}(1)" VERBATIM)
    list(APPEND man_outputs ${MORVANE_MAN_DIR}/${page}.1.gz)
    install(FILES ${MORVANE_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${man_outputs})
  # Each page's options against its command's --help.
  add_test(NAME packaging.man_pages COMMAND /usr/bin/python3
           ${CMAKE_SOURCE_DIR}/tests/packaging/man_pages_test.py ${CMAKE_BINARY_DIR})
else()
  message(WARNING "scdoc or gzip not found: the manual pages are not built (scripts/setup.sh installs scdoc)")
endif()

# The desktop: the menu entry, the icons drawn from the program's own yin-yang, and the software
# centre's entry. The menu starts the program with --user-data, so that its files go to
# $XDG_DATA_HOME/morvane and not into whatever folder the menu starts it in.
set(MORVANE_APPSTREAM_ID "org.example.morvane" CACHE STRING
    "The reverse-DNS name of the desktop entry and the software centre's entry")
set(MORVANE_HOMEPAGE "https://morvane.example.org" CACHE STRING
    "The project's home page; its screenshots/ holds docs/screenshots")
string(TIMESTAMP MORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
set(MORVANE_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)
configure_file(${CMAKE_SOURCE_DIR}/packaging/morvane.desktop
               ${MORVANE_DESKTOP_DIR}/${MORVANE_APPSTREAM_ID}.desktop COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/morvane.metainfo.xml.in
               ${MORVANE_DESKTOP_DIR}/${MORVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${MORVANE_DESKTOP_DIR}/${MORVANE_APPSTREAM_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MORVANE_DESKTOP_DIR}/${MORVANE_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

add_executable(icongen tools/icongen.cpp)
target_compile_options(icongen PRIVATE ${MORVANE_WARNINGS})
target_link_libraries(icongen PRIVATE morvane_core PkgConfig::CAIRO)
set(MORVANE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${MORVANE_ICON_DIR}/hicolor/scalable/apps/morvane.svg
  COMMAND icongen ${MORVANE_ICON_DIR}
  DEPENDS icongen
  COMMENT "Drawing the icons from the program's yin-yang")
add_custom_target(icons ALL DEPENDS ${MORVANE_ICON_DIR}/hicolor/scalable/apps/morvane.svg)
install(DIRECTORY ${MORVANE_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
add_test(NAME packaging.desktop COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/desktop_test.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
