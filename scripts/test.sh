#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice: in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer and in a Release build. Between the two, each
# fuzz target runs for a short while, so that a reader that breaks on hostile input fails here.
#
# Two kinds of test run in the Release build only:
# - native (real cargo builds of generated programs): cargo, rustc and the programs they build
#   are the same whichever way gototarn was built. The driver's own code around them (writing
#   the project, finding cargo, the shared crates, every failure message) is tested with
#   stand-ins for cargo in both builds (tests/run/compile_test.cpp, warm_target_test.cpp).
# - soak (many passes at once for a minute): they look for torn or mixed reports under
#   concurrency, which the sanitizers do not see; every reader and writer they drive runs
#   under the sanitizers in the other tests, missing, cut and replaced files included.
# ccache keeps compiled objects between runs; after each run the slowest tests are listed, and
# each stage ends with a line of its time, so the next slow part is seen.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Runs a stage and prints its time ("time · build-asan build · 4 min 12 s"); a failing stage
# stops the command with its status, after its time line.
stage() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    local took=$((SECONDS - start))
    echo "time · $name · $((took / 60)) min $((took % 60)) s"
    return $status
}

stage set-up scripts/setup.sh --tests

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build_and_test() {
    local dir=$1 skip=$2
    shift 2
    echo "== $dir"
    cmake -S . -B "$dir" -G Ninja -DTARN_PROJECT_ROOT="$root" "${launcher[@]}" "$@" >/dev/null
    stage "$dir build" cmake --build "$dir" -j"$(nproc)"
    local status=0
    stage "$dir tests" run_tests "$dir" "$skip" || status=$?
    python3 scripts/slowest_tests.py "$dir/ctest-times.xml" 15 || true
    return $status
}

run_tests() {
    local dir=$1 skip=$2
    (cd "$dir" && ctest --output-on-failure -j"$(nproc)" ${skip:+-LE "$skip"} --output-junit ctest-times.xml)
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build-asan 'native|soak' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON
stage fuzz fuzz/run.sh 30
build_and_test build '' -DCMAKE_BUILD_TYPE=Release
echo "time · whole command · $((SECONDS / 60)) min $((SECONDS % 60)) s"
