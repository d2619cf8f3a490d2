# Writes the Rust prelude files as one C++ source: each file's bytes, blank lines at its end
# included, as a raw string named after the file (http_get.rs -> prelude::http_get). Run by the
# build whenever a prelude file changes, so the generated programs follow the .rs files.
#
# usage: cmake -DOUT=<file.cpp> -DINPUTS=<a.rs;b.rs> -P embed.cmake
set(delimiter "tarn_rs")
set(text "// Generated from src/run/prelude/*.rs by src/run/prelude/embed.cmake; do not edit.\n")
string(APPEND text "#include \"run/prelude.hpp\"\n\nnamespace tarn::prelude {\n")
foreach(input IN LISTS INPUTS)
    get_filename_component(name "${input}" NAME_WE)
    file(READ "${input}" body)
    string(FIND "${body}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${input} holds )${delimiter}\", which would end its raw string")
    endif()
    string(APPEND text "\nextern const std::string_view ${name} = R\"${delimiter}(${body})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace tarn::prelude\n")
file(WRITE "${OUT}" "${text}")
