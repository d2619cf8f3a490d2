#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice: in a Release build
# and in a build with AddressSanitizer and UndefinedBehaviorSanitizer. Between the two, each
# fuzz target runs for a short while, so that a reader that breaks on hostile input fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh

build_and_test() {
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" -G Ninja -DTARN_PROJECT_ROOT="$root" "$@" >/dev/null
    cmake --build "$dir" -j2
    (cd "$dir" && ctest --output-on-failure -j2)
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON
fuzz/run.sh 30
build_and_test build -DCMAKE_BUILD_TYPE=Release
