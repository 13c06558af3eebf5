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

# The package's own documents: the licences and notices as Debian's copyright file, and a
# changelog, both where Debian looks for them.
set(MORVANE_MAINTAINER "The MORVANE developers <maintainers@morvane.example.org>" CACHE STRING
    "The package's maintainer, name and address")
string(TIMESTAMP MORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MORVANE_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${MORVANE_DOC_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${MORVANE_DOC_DIR}/changelog.gz
  COMMAND sh -c "gzip -9n -c '${MORVANE_DOC_DIR}/changelog' > '${MORVANE_DOC_DIR}/changelog.gz'"
  DEPENDS ${MORVANE_DOC_DIR}/changelog VERBATIM)
add_custom_target(package-docs ALL DEPENDS ${MORVANE_DOC_DIR}/changelog.gz)
install(FILES packaging/copyright ${MORVANE_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# make package: one Debian package, its dependencies read from the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ESP test with five card symbols, its report and study server")
set(CPACK_PACKAGE_DESCRIPTION
  "MORVANE tests a person for ESP (extrasensory perception) with five card
symbols. In each trial the five symbols are dealt over five numbered places
and one place is secretly the target; two analysis screens tell how likely
the score is by chance. It re-creates a classic full-screen PC program: four
colours, stroked fonts and speaker tones.
.
morvane-report gives exact statistics, exports and charts over the record
files; morvane-server runs a study of many participants under one plan, in
the browser, with a signed public log; morvane-script runs the program
against a key script.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Section science: Debian keeps games in /usr/games, and this is a research tool as much.
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MORVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The package built, checked by lintian, and installed, run and removed; left out of the
# instrumented builds, whose programs are not for installing.
if(NOT MORVANE_SANITIZE AND NOT MORVANE_FUZZ)
  foreach(step build lintian install)
    add_test(NAME packaging.package_${step} COMMAND bash
             ${CMAKE_SOURCE_DIR}/tests/packaging/package_test.sh ${step} ${CMAKE_BINARY_DIR})
    set_tests_properties(packaging.package_${step} PROPERTIES TIMEOUT 600)
  endforeach()
  set_tests_properties(packaging.package_build PROPERTIES FIXTURES_SETUP morvane_deb)
  set_tests_properties(packaging.package_lintian packaging.package_install
                       PROPERTIES FIXTURES_REQUIRED morvane_deb)
endif()
