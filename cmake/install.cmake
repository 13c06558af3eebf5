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

