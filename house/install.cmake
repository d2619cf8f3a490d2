# Installing gototarn on the machine: the program as ~/bin/gototarn (the path the brain phase
# looks for), its manual pages and shell completions under ~/share, and the project folder
# laid into TARN_PROJECT_ROOT. Included from the top CMakeLists.txt.
include(GNUInstallDirs)

# Every folder the files below go to, for the list of the folders the install makes: an
# uninstall (scripts/install.sh --uninstall) removes those, and only those, once empty.
set(tarn_install_dirs bin ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man5
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(CODE "set(TARN_INSTALL_DIRS [==[${tarn_install_dirs}]==])
set(TARN_FOLDERS_RECORD [==[${CMAKE_BINARY_DIR}/install_folders.txt]==])
set(TARN_FOLDERS_STEP before)")
install(SCRIPT ${CMAKE_SOURCE_DIR}/house/install_folders.cmake)

# The programs the install puts into bin/, and one target that builds just them: the scripts
# build `tarn_programs` before they install, so a program added here is never installed unbuilt.
# gototarn-notify is run by the tick's service after every pass (scripts/install.sh
# --with-timer installs the units); tarn-lsp, the language server, is started by the editors.
set(tarn_programs gototarn gototarn-notify tarn-lsp)
add_custom_target(tarn_programs DEPENDS ${tarn_programs})
install(TARGETS ${tarn_programs} RUNTIME DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/house/man/gototarn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/house/man/tarn.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The language server's manual page.
install(FILES ${CMAKE_SOURCE_DIR}/house/man/tarn-lsp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion on first use from the folders of
# XDG_DATA_DIRS (/usr/local/share, /usr/share) and, from version 2.12 on, from
# <dir>/../share/bash-completion/completions for every <dir> on PATH: the copy under the
# prefix serves those. Debian 12's bash-completion (2.11) reads no PATH folders but the
# user's own ${XDG_DATA_HOME:-~/.local/share}/bash-completion/completions, so an install
# into the home folder puts a second copy there. zsh and fish are told in the README where
# to look.
# The completions name the project folder, under which `tile pack` and `tile unpack` resolve
# relative paths: each is written with it into the build folder and installed from there.
foreach(tarn_completion gototarn.bash _gototarn gototarn.fish)
    configure_file(${CMAKE_SOURCE_DIR}/house/completion/${tarn_completion}
                   ${CMAKE_BINARY_DIR}/completion/${tarn_completion} @ONLY)
endforeach()
set(tarn_bash_completion ${CMAKE_BINARY_DIR}/completion/gototarn.bash)
install(FILES ${tarn_bash_completion}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gototarn)
install(CODE "
if(DEFINED ENV{HOME} AND CMAKE_INSTALL_PREFIX STREQUAL \"\$ENV{HOME}\")
    if(DEFINED ENV{XDG_DATA_HOME} AND NOT \"\$ENV{XDG_DATA_HOME}\" STREQUAL \"\")
        set(tarn_user_data \"\$ENV{XDG_DATA_HOME}\")
    else()
        set(tarn_user_data \"\$ENV{HOME}/.local/share\")
    endif()
    file(INSTALL DESTINATION \"\${tarn_user_data}/bash-completion/completions\" TYPE FILE
         RENAME gototarn FILES [==[${tarn_bash_completion}]==])
endif()")
install(FILES ${CMAKE_BINARY_DIR}/completion/_gototarn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_BINARY_DIR}/completion/gototarn.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The project folder is the program's, but also the user's: files there that differ from the
# checkout's (an edited example, a newer VERSION of their own) are left alone and named.
install(CODE "set(TARN_LAY_SOURCE [==[${CMAKE_SOURCE_DIR}]==])
set(TARN_LAY_ROOT [==[${TARN_PROJECT_ROOT}]==])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/house/lay_project.cmake)

install(CODE "set(TARN_FOLDERS_STEP after)")
install(SCRIPT ${CMAKE_SOURCE_DIR}/house/install_folders.cmake)
