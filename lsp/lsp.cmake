# tarn-lsp, the second program: the language server and checker for Tarn program files, built
# from the same library as gototarn. Its own code is a library too, so that the tests, the
# fuzz target and the benchmark call it in-process. Included from the top CMakeLists.txt.
file(GLOB tarn_lsp_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lsp/*.cpp)
list(FILTER tarn_lsp_sources EXCLUDE REGEX ".*/lsp/main\\.cpp$")
add_library(tarn_lsp_lib STATIC ${tarn_lsp_sources})
target_include_directories(tarn_lsp_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarn_lsp_lib PUBLIC gototarn_lib)

if(NOT TARN_FUZZ)
    add_executable(tarn-lsp ${CMAKE_SOURCE_DIR}/lsp/main.cpp)
    target_link_libraries(tarn-lsp PRIVATE tarn_lsp_lib tarn_config)
endif()
