#!/usr/bin/env bash
# What writing the reports adds to a tick: `gototarn tick` of the test build with the reports
# written (a full history of 5,000 passes, so every tick also trims it and rewrites the file,
# the dearest case) against the same tick whose reports cannot be written (out/report is a
# plain file, so the writer stops at once with its warning line). Rounds alternate the two, so
# a change of load on the machine falls on both. HOME is a scratch folder with the stand-in
# sibling scripts of house/mara/, and the chore ring is set to the cache chore before each
# tick so every pass does the same work. Prints the fastest and median wall times and the
# median difference as a share of the tick.
#
# usage: bench/reports.sh <build dir> [rounds]
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-15}
bin="$build/gototarn_t"
src=$(cd "$(dirname "$0")/.." && pwd)
report="$build/test-root/out/report"
home=$(mktemp -d)
saved=$(mktemp -d)
[ -e "$report" ] && mv "$report" "$saved/report"
restore() {
    rm -rf "$report"
    [ -e "$saved/report" ] && mv "$saved/report" "$report"
    rm -rf "$home" "$saved"
}
trap restore EXIT
mkdir -p "$home/mara" "$home/fleet/bus/mara"
cp "$src/house/mara/leave_kid_watcher.sh" "$src/house/mara/tarn_mara_mail.sh" "$home/mara/"

full_history() {
    mkdir -p "$report"
    python3 - "$report/ticks.jsonl" <<'PY'
import json, sys
steps = ["mara_mail", "mail_carry", "feed", "learn", "discern", "brain", "compress", "context",
         "watch", "chore", "curious", "answer"]
with open(sys.argv[1], "w") as f:
    for i in range(5000):
        t = 1797000000 + i * 1200
        ts = __import__("time").strftime("%Y-%m-%dT%H:%M:%SZ", __import__("time").gmtime(t))
        line = {"chore": "cache", "ms": 700.0 + i % 50, "ts": ts,
                "verdict": "GREEN" if i % 9 else "RED",
                "steps": [{"name": s, "ok": True, "ms": 58.3} for s in steps]}
        f.write(json.dumps(line, separators=(",", ":")) + "\n")
PY
}

one_tick() { # prints the wall time in microseconds, then the processor time (user + system,
    # the tick and its children) in milliseconds: on a busy machine the wall time mostly
    # measures the wait for a core, the processor time much less so
    echo 6 >"$home/fleet/bus/mara/TARN_GROW_CURSOR"
    local start end TIMEFORMAT='%U %S'
    start=$(date +%s%N)
    local cpu
    cpu=$( { time HOME=$home "$bin" tick >/dev/null 2>&1; } 2>&1) || true
    end=$(date +%s%N)
    echo "$(((end - start) / 1000)) $(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$cpu")"
}

on=() off=() on_cpu=() off_cpu=()
full_history
one_tick >/dev/null # warm the caches
for _ in $(seq "$rounds"); do
    read -r wall cpu <<<"$(one_tick)"
    on+=("$wall") on_cpu+=("$cpu")
    mv "$report" "$saved/full"
    echo "not a folder" >"$report"
    read -r wall cpu <<<"$(one_tick)"
    off+=("$wall") off_cpu+=("$cpu")
    rm -f "$report"
    mv "$saved/full" "$report"
done
lines=$(wc -l <"$report/ticks.jsonl")

stats() { # fastest median, in ms with one decimal
    local sorted=($(printf '%s\n' "$@" | sort -n))
    local f=${sorted[0]} m=${sorted[$((${#sorted[@]} / 2))]}
    printf '%d.%d %d.%d' $((f / 1000)) $((f % 1000 / 100)) $((m / 1000)) $((m % 1000 / 100))
}
read -r on_fast on_med <<<"$(stats "${on[@]}")"
read -r off_fast off_med <<<"$(stats "${off[@]}")"
printf 'tick with reports:    fastest %s ms, median %s ms (history %s lines)\n' "$on_fast" "$on_med" "$lines"
printf 'tick without reports: fastest %s ms, median %s ms\n' "$off_fast" "$off_med"
python3 -c "import sys; on, off = map(float, sys.argv[1:]); print(f'reports add {on - off:.1f} ms to the median tick: {100 * (on - off) / off:.1f} %')" "$on_med" "$off_med"
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int(NR / 2) + 1]}'; }
python3 -c "import sys; on, off = map(float, sys.argv[1:]); print(f'processor time (median): {on:.0f} ms with reports, {off:.0f} ms without: {100 * (on - off) / off:.1f} %')" \
    "$(median "${on_cpu[@]}")" "$(median "${off_cpu[@]}")"
