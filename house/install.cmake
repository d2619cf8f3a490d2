# Installing gototarn on the machine: the program as ~/bin/gototarn (the path the brain phase
# looks for), its manual pages and shell completions under ~/share, and the project folder
# laid into TARN_PROJECT_ROOT. Included from the top CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS gototarn RUNTIME DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/house/man/gototarn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/house/man/tarn.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# bash-completion loads a command's completion on first use from
# <dir>/../share/bash-completion/completions for every <dir> on PATH, so ~/share is found as
# soon as ~/bin is on PATH; zsh and fish are told in the README where to look.
install(FILES ${CMAKE_SOURCE_DIR}/house/completion/gototarn.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gototarn)
install(FILES ${CMAKE_SOURCE_DIR}/house/completion/_gototarn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/house/completion/gototarn.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The project folder is the program's, but also the user's: files there that differ from the
# checkout's (an edited example, a newer VERSION of their own) are left alone and named.
install(CODE "set(TARN_LAY_SOURCE [==[${CMAKE_SOURCE_DIR}]==])
set(TARN_LAY_ROOT [==[${TARN_PROJECT_ROOT}]==])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/house/lay_project.cmake)
