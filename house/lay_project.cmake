# Lays the project folder (VERSION, SPEC.md, examples/, notes/) from the checkout into the
# project folder the program was built for. Run by `cmake --install` with TARN_LAY_SOURCE and
# TARN_LAY_ROOT set; can also be run alone:
#   cmake -DTARN_LAY_SOURCE=<checkout> -DTARN_LAY_ROOT=<folder> -P house/lay_project.cmake
#
# A file missing there is copied; a file with the same bytes is left as it is; a file that
# differs is never overwritten: it may be the user's own edit. Those are named, so the user can
# remove one to take the new copy; the rest is counted in one summary line.
cmake_minimum_required(VERSION 3.25)

if(NOT TARN_LAY_SOURCE OR NOT TARN_LAY_ROOT)
    message(FATAL_ERROR "lay_project: set TARN_LAY_SOURCE and TARN_LAY_ROOT")
endif()

set(root "${TARN_LAY_ROOT}")
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    set(root "$ENV{DESTDIR}${TARN_LAY_ROOT}")
endif()

file(REAL_PATH "${TARN_LAY_SOURCE}" source_real)
if(EXISTS "${root}")
    file(REAL_PATH "${root}" root_real)
    if(root_real STREQUAL source_real)
        # Checkout mode: the checkout is the project folder and already holds every file.
        message(STATUS "Project folder: ${root} is the checkout itself; nothing to lay")
        return()
    endif()
endif()

set(files VERSION SPEC.md)
# In a git checkout only the tracked files: whatever the checkout's own runs left in examples/
# stays there. A source tree without git (an unpacked archive) is taken as it is.
set(tree "")
find_program(TARN_GIT git)
if(TARN_GIT AND EXISTS "${TARN_LAY_SOURCE}/.git")
    execute_process(COMMAND "${TARN_GIT}" -C "${TARN_LAY_SOURCE}" -c core.quotePath=false
                            ls-files -- examples notes
                    OUTPUT_VARIABLE listed RESULT_VARIABLE git_failed ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT git_failed)
        string(REPLACE ";" "\\;" listed "${listed}")
        string(REPLACE "\n" ";" tree "${listed}")
    endif()
endif()
if(NOT tree)
    file(GLOB_RECURSE tree RELATIVE "${TARN_LAY_SOURCE}" LIST_DIRECTORIES false
         "${TARN_LAY_SOURCE}/examples/*" "${TARN_LAY_SOURCE}/notes/*")
endif()
# What the program itself writes into examples/ when it runs, and the leftovers of an
# interrupted atomic write, belong to the checkout's own runs, not to the installation.
list(FILTER tree EXCLUDE REGEX "^examples/learn/(LEARN_REPORT\\.txt|prove_receipt\\.txt)$")
list(FILTER tree EXCLUDE REGEX "\\.tarn-tmp\\.[0-9a-f]+$")
list(SORT tree)
list(APPEND files ${tree})

set(copied 0)
set(same 0)
set(kept "")
foreach(rel IN LISTS files)
    set(from "${TARN_LAY_SOURCE}/${rel}")
    set(to "${root}/${rel}")
    if(NOT EXISTS "${from}")
        continue()
    endif()
    if(EXISTS "${to}" OR IS_SYMLINK "${to}")
        # A folder or a dangling link in a file's place is the user's too.
        if(IS_DIRECTORY "${to}" OR NOT EXISTS "${to}")
            list(APPEND kept "${to}")
            continue()
        endif()
        file(SHA256 "${from}" want)
        file(SHA256 "${to}" have)
        if(want STREQUAL have)
            math(EXPR same "${same} + 1")
        else()
            list(APPEND kept "${to}")
        endif()
        continue()
    endif()
    get_filename_component(dir "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${from}" "${to}" RESULT failed)
    if(failed)
        message(FATAL_ERROR "lay_project: cannot copy ${from} to ${to}: ${failed}")
    endif()
    math(EXPR copied "${copied} + 1")
endforeach()

foreach(path IN LISTS kept)
    message(STATUS "Left alone (differs from the checkout): ${path}")
endforeach()
list(LENGTH kept kept_n)
message(STATUS "Project folder ${root}: ${copied} laid, ${same} already up to date, ${kept_n} left alone")
if(kept_n GREATER 0)
    message(STATUS "Remove a file that was left alone and install again to take the checkout's copy")
endif()
