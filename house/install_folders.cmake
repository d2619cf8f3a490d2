# Keeps the list of folders an install made, so that an uninstall removes those (once they are
# empty) and never one that was there before it. Run twice by `cmake --install`, with
# TARN_FOLDERS_STEP "before" ahead of every file and "after" behind them, TARN_INSTALL_DIRS the
# install's folders under the prefix and TARN_FOLDERS_RECORD the list's file (in the build
# folder, beside install_manifest.txt). A later install adds to the list: the folders the
# first one made are still the install's own.

# The folders on the way to `dir` below `top` that do not exist yet (under DESTDIR, when one is
# given), `dir` first. Named without DESTDIR, as install_manifest.txt names the files.
function(tarn_missing_folders dir top out)
    set(missing "")
    while(NOT EXISTS "$ENV{DESTDIR}${dir}" AND NOT dir STREQUAL top)
        string(FIND "${dir}" "${top}/" at)
        if(NOT at EQUAL 0)
            break()
        endif()
        list(APPEND missing "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    set(${out} "${missing}" PARENT_SCOPE)
endfunction()

if(TARN_FOLDERS_STEP STREQUAL "before")
    set(tarn_folders_to_make "")
    foreach(dir IN LISTS TARN_INSTALL_DIRS)
        tarn_missing_folders("${CMAKE_INSTALL_PREFIX}/${dir}" "${CMAKE_INSTALL_PREFIX}" missing)
        list(APPEND tarn_folders_to_make ${missing})
    endforeach()
    # The second copy of the bash completion, in the user's own data folder (install.cmake).
    if(DEFINED ENV{HOME} AND CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}")
        if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
            set(user_data "$ENV{XDG_DATA_HOME}")
        else()
            set(user_data "$ENV{HOME}/.local/share")
        endif()
        tarn_missing_folders("${user_data}/bash-completion/completions" "$ENV{HOME}" missing)
        list(APPEND tarn_folders_to_make ${missing})
    endif()
elseif(TARN_FOLDERS_STEP STREQUAL "after")
    set(folders "")
    if(EXISTS "${TARN_FOLDERS_RECORD}")
        file(STRINGS "${TARN_FOLDERS_RECORD}" folders)
    endif()
    list(APPEND folders ${tarn_folders_to_make})
    list(FILTER folders INCLUDE REGEX ".")
    list(REMOVE_DUPLICATES folders)
    set(kept "")
    foreach(dir IN LISTS folders)
        if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
            string(APPEND kept "${dir}\n")
        endif()
    endforeach()
    file(WRITE "${TARN_FOLDERS_RECORD}" "${kept}")
endif()
