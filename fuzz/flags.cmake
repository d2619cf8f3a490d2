# Compiler flags of the fuzz build (TARN_FUZZ): everything is instrumented for libFuzzer's
# coverage and for AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link
# the fuzzer's own main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARN_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++-16")
endif()
# libstdc++ 12 offers <expected> only to compilers that announce C++20 concepts in full. Clang
# 16 implements what the header relies on (conditionally trivial special members) but still
# announces an older value, so the fuzz build announces it for it.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
# Crash reports need only the line tables of each frame, which cost far less to compile than
# full debug information.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
