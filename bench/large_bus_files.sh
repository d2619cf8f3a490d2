#!/usr/bin/env bash
# Large files that siblings may leave in the bus, in two parts.
#
# 1. discern with a 19 MB JSON array of 320,000 small objects ({"k": "x" * 50}) as
#    BODO_TARN_HONEST_STATS.json, beside python3's json.load of the same file, whole process
#    against whole process (target: at most 1.0 times python).
# 2. tick with each of the chore cursor, the mail carry, the need file and the steal file as a
#    2.2 GB file (a short head, then a hole of zero bytes: no disk taken): the pass must end
#    with its reports written, at a peak resident memory under 100 MB.
#
# Usage: bench/large_bus_files.sh <build dir> [runs] [parts: 12 (default), 1 or 2]
# Part 1 runs <build dir>/gototarn; part 2 the test build <build dir>/gototarn_t, whose feed
# hosts do not resolve (its fetches fail at once; no network is used). Scratch HOMEs under /tmp
# are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
runs=${2:-10}
for bin in gototarn gototarn_t; do
    [ -x "$build/$bin" ] || { echo "large_bus_files: no $build/$bin (build it first)" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "large_bus_files: hyperfine is missing" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "large_bus_files: /usr/bin/time is missing" >&2; exit 2; }

parts=${3:-12}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [[ $parts == *1* ]]; then
echo "== 1. discern with a 19 MB honest-stats array vs python3 json.load"
home=$scratch/json
bus=$home/fleet/bus/mara
mkdir -p "$bus"
stats=$bus/BODO_TARN_HONEST_STATS.json
python3 - "$stats" <<'PY'
import sys
item = '{"k":"' + "x" * 50 + '"}'
with open(sys.argv[1], "w") as out:
    out.write("[" + ",".join([item] * 320_000) + "]")
PY
ls -l "$stats"
HOME=$home hyperfine -N --warmup 2 --runs "$runs" --export-json "$scratch/times.json" \
    "$build/gototarn discern" \
    "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' $stats"
python3 - "$scratch/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for key in ("mean", "median", "min"):
    print(f"{key}: discern {r[0][key] * 1000:.1f} ms · python3 json.load {r[1][key] * 1000:.1f} ms"
          f" · ratio {r[0][key] / r[1][key]:.2f} (target ≤ 1.0)")
PY

fi

if [[ $parts == *2* ]]; then
echo
echo "== 2. tick with one 2.2 GB bus file"
printf '%-30s %10s %10s %8s %8s %s\n' file "peak RSS" wall "CPU s" verdict reports
open_need=$'kind=mail_act\nstatus=open\ncite=TARN_MAIL_CARRY.txt\n'
for kind in cursor carry need steal; do
    home=$scratch/tick_$kind
    bus=$home/fleet/bus/mara
    mkdir -p "$bus" "$home/mara"
    cp house/mara/leave_kid_watcher.sh "$home/mara/"
    # The small companions: a carry and an open need for the large one to meet, the ring at the
    # cache chore.
    printf 'act=pay the rent\n' > "$bus/TARN_MAIL_CARRY.txt"
    printf '%s' "$open_need" > "$bus/TARN_NEED_NOW.txt"
    printf '6\n' > "$bus/TARN_GROW_CURSOR"
    case $kind in
        cursor) file=TARN_GROW_CURSOR; head='7' ;;
        carry) file=TARN_MAIL_CARRY.txt; head=$'n=1\nact=reply to the landlord\n' ;;
        need) file=TARN_NEED_NOW.txt; head=$open_need ;;
        steal) file=TARN_DEV_COMMUNITY_STEAL.txt; head=$'wedge=agent_loops\n' ;;
    esac
    printf '%s' "$head" > "$bus/$file"
    truncate -s 2200000000 "$bus/$file"
    status=0
    HOME=$home TARN_TICK_MARA_MAIL=0 /usr/bin/time -v -o "$home/time.txt" \
        "$build/gototarn_t" tick > "$home/out.json" 2> "$home/err.txt" || status=$?
    rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$home/time.txt")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$home/time.txt")
    cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$home/time.txt")
    reports=missing
    [ -s "$bus/TARN_TICK_NOW.txt" ] && [ -s "$bus/TARN_TICK_LAST.json" ] &&
        [ -s "$bus/TARN_CHORE_NOW.txt" ] && reports=written
    verdict=$(sed -n 's/^verdict=//p' "$bus/TARN_TICK_NOW.txt" 2>/dev/null || true)
    printf '%-30s %7d MB %10s %8s %8s %s (exit %d)\n' "$file" $((rss_kb / 1024)) "$wall" "$cpu" \
        "${verdict:-?}" "$reports" "$status"
    [ "$status" -le 1 ] || sed 's/^/    /' "$home/err.txt"
    rm -f "$bus/$file"
done
fi
