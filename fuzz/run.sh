#!/usr/bin/env bash
# Builds the fuzz targets and runs each named one (all of them when none is named) for the
# given number of seconds, one after the other.
#
#   fuzz/run.sh <seconds> [target...]
#
# TARN_FUZZ_FLAGS adds libFuzzer flags to every run (for example "-len_control=0 -max_len=4096"
# for a target whose inputs need to be long from the start).
# New inputs go to fuzz/corpus-work/<target>/ (ignored by git); the seeds in fuzz/corpus/ are
# read but never written. A crash, hang, leak or oversized allocation stops the run with a
# failure status and keeps the input as fuzz/corpus-work/<target>-crash-* (or -timeout-*,
# -leak-*, -oom-*, -slow-unit-*); the whole fuzzer log is fuzz/corpus-work/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:?usage: fuzz/run.sh <seconds> [target...]}
shift
build=${TARN_FUZZ_BUILD:-$root/build-fuzz}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_CXX_COMPILER=clang++-16 -DTARN_FUZZ=ON -DTARN_PROJECT_ROOT="$root" >/dev/null
cmake --build "$build" -j2 >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Inputs are a few kilobytes: one allocation of hundreds of megabytes, or half a minute spent
# on one input, is a fault of the code under test (the limit leaves room for a busy machine).
limits=(-timeout=30 -rss_limit_mb=1024 -malloc_limit_mb=256)
read -r -a extra <<<"${TARN_FUZZ_FLAGS:-}"

for target in "${targets[@]}"; do
    work=fuzz/corpus-work/$target
    log=$work.log
    mkdir -p "$work"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
    dict=()
    [ -f "fuzz/$target.dict" ] && dict+=("-dict=fuzz/$target.dict")

    echo "== fuzz $target for ${seconds}s"
    status=0
    "$build/fuzz/fuzz_$target" "$work" "${seeds[@]}" "${dict[@]}" "${limits[@]}" "${extra[@]}" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work-" \
        >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
        "$log" || true
    if [ $status -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzz $target: FAILED (status $status; input kept as $work-*)"
        exit 1
    fi
done
