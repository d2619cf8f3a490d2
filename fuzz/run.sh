#!/usr/bin/env bash
# Builds the fuzz targets and runs each named one (all of them when none is named) for the
# given number of seconds, as many at once as there are cores.
#
#   fuzz/run.sh <seconds> [target...]
#
# TARN_FUZZ_FLAGS adds libFuzzer flags to every run (for example "-len_control=0 -max_len=4096"
# for a target whose inputs need to be long from the start).
# New inputs go to fuzz/corpus-work/<target>/ (ignored by git); the seeds in fuzz/corpus/ are
# read but never written. A crash, hang, leak or oversized allocation ends that target's run,
# keeps the input as fuzz/corpus-work/<target>-crash-* (or -timeout-*, -leak-*, -oom-*,
# -slow-unit-*) and makes the whole command fail once the other targets have had their time;
# the whole fuzzer log is fuzz/corpus-work/<target>.log.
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

# One target's run; its summary (or, when it failed, the end of its log) is printed when it ends.
fuzz_one() {
    local target=$1 work=fuzz/corpus-work/$1
    local log=$work.log seeds=() dict=() status=0
    mkdir -p "$work"
    [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
    [ -f "fuzz/$target.dict" ] && dict+=("-dict=fuzz/$target.dict")
    "$build/fuzz/fuzz_$target" "$work" "${seeds[@]}" "${dict[@]}" "${limits[@]}" "${extra[@]}" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work-" \
        >"$log" 2>&1 || status=$?
    {
        echo "== fuzz $target for ${seconds}s"
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
            "$log" || true
        if [ $status -ne 0 ]; then
            tail -n 60 "$log"
            echo "fuzz $target: FAILED (status $status; input kept as $work-*)"
        fi
    } >"$work.summary"
    return $status
}

# The targets run side by side, as many at once as there are cores (TARN_FUZZ_JOBS), each for
# its whole time: the same fuzzing in a fraction of the wall time. Each is a single process.
jobs=${TARN_FUZZ_JOBS:-$(nproc)}
failed=0
pids=() names=()
report() { # waits for the oldest run still going and prints its summary
    local status=0
    wait "${pids[0]}" || status=$?
    cat "fuzz/corpus-work/${names[0]}.summary"
    [ $status -eq 0 ] || failed=1
    pids=("${pids[@]:1}") names=("${names[@]:1}")
}
for target in "${targets[@]}"; do
    [ ${#pids[@]} -ge "$jobs" ] && report
    fuzz_one "$target" &
    pids+=($!) names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do report; done
exit $failed
