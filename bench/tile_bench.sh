#!/usr/bin/env bash
# Speed and memory of the tile commands, side by side with gzip and libdeflate, in one run.
#
#   bench/tile_bench.sh [build-dir] [runs]
#
# The build folder must be configured with -DTARN_BENCH=ON (and the tests, for gototarn_t:
# the program built against the scratch project folder <build>/test-root, so the pack cache
# used here is not the real project's). Input files (~50 MB each) are made under /tmp and
# removed afterwards: a realistic text from the machine's documentation and manual pages
# (decompressed), and incompressible bytes from /dev/urandom.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
bin=$build/gototarn_t
bench=$build/tile_bench
size=52428800
for tool in "$bin" "$bench"; do
    [ -x "$tool" ] || { echo "missing $tool (configure with -DTARN_BENCH=ON)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tarn-tile-bench.XXXXXX)
cleanup() {
    "$bin" tile cache clear >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== inputs"
find /usr/share/doc /usr/share/man -type f | LC_ALL=C sort | xargs -d '\n' zcat -f 2>/dev/null |
    head -c "$size" >"$work/text.txt" || true
head -c "$size" /dev/urandom >"$work/random.bin"
ls -l "$work/text.txt" "$work/random.bin"
"$bin" tile cache clear >/dev/null
"$bin" tile pack "$work/text.txt" "$work/text.tiles"
"$bin" tile pack "$work/random.bin" "$work/random.tiles"

echo "== commands (hyperfine, $runs runs each)"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/commands.json" \
    -n "gzip -6" --prepare "true" "gzip -6 -c '$work/text.txt' >'$work/text.gz'" \
    -n "tile pack (miss)" --prepare "'$bin' tile cache clear" \
    "'$bin' tile pack '$work/text.txt' '$work/out.tiles'" \
    -n "tile pack (hit)" --prepare "true" "'$bin' tile pack '$work/text.txt' '$work/out.tiles'" \
    -n "tile unpack" --prepare "true" "'$bin' tile unpack '$work/text.tiles' '$work/text.back'"
cmp "$work/text.txt" "$work/text.back"

echo "== in-memory baselines (Google Benchmark, $runs repetitions)"
TARN_BENCH_FILE=$work/text.txt TARN_BENCH_TILES=$work/text.tiles "$bench" \
    --benchmark_repetitions="$runs" --benchmark_min_time=0.01 \
    --benchmark_out="$work/memory.json" --benchmark_out_format=json >/dev/null

echo "== peak memory (/usr/bin/time, maximum resident set)"
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
{
    "$bin" tile cache clear >/dev/null
    echo "text pack $(peak "$bin" tile pack "$work/text.txt" "$work/m.tiles")"
    echo "text unpack $(peak "$bin" tile unpack "$work/text.tiles" "$work/m.out")"
    "$bin" tile cache clear >/dev/null
    echo "random pack $(peak "$bin" tile pack "$work/random.bin" "$work/m.tiles")"
    echo "random unpack $(peak "$bin" tile unpack "$work/random.tiles" "$work/m.out")"
} >"$work/peak.txt"

python3 - "$work" "$size" <<'EOF'
import json, statistics, sys
work, size = sys.argv[1], int(sys.argv[2])
cmds = {r["command"]: r for r in json.load(open(f"{work}/commands.json"))["results"]}
def wall(name): return statistics.median(cmds[name]["times"]) * 1000
def cpu(name): return (cmds[name]["user"] + cmds[name]["system"]) * 1000
mem = {}
for b in json.load(open(f"{work}/memory.json"))["benchmarks"]:
    if b.get("run_type") != "iteration": continue
    name = b["run_name"].split("/")[0]
    mem.setdefault(name, {"real": [], "cpu": []})
    mem[name]["real"].append(b["real_time"]); mem[name]["cpu"].append(b["cpu_time"])
def med(name, kind="real"): return statistics.median(mem[name][kind])

print(f"\n{'command':<22}{'median wall ms':>16}{'mean cpu ms':>14}")
for name in cmds: print(f"{name:<22}{wall(name):>16.1f}{cpu(name):>14.1f}")
print(f"\n{'in memory':<26}{'median wall ms':>16}{'median cpu ms':>15}")
for name in mem: print(f"{name:<26}{med(name):>16.1f}{med(name, 'cpu'):>15.1f}")

def check(label, value, limit, higher_is_better=False):
    ok = value >= limit if higher_is_better else value <= limit
    sign = ">=" if higher_is_better else "<="
    print(f"{label:<58}{value:>7.2f}  (target {sign} {limit})  {'ok' if ok else 'MISSED'}")
print()
check("gzip -6 / tile pack (wall)", wall("gzip -6") / wall("tile pack (miss)"), 2.2, True)
check("gzip -6 / tile pack (cpu)", cpu("gzip -6") / cpu("tile pack (miss)"), 2.2, True)
for base in ("BM_gzip_6_fresh", "BM_deflate_6_warm"):
    check(f"tile pack / {base} (wall)", wall("tile pack (miss)") / med(base), 1.15)
    check(f"tile pack / {base} (cpu)", cpu("tile pack (miss)") / med(base, "cpu"), 1.15)
for base in ("BM_read_and_gunzip_fresh", "BM_read_and_inflate_warm"):
    check(f"tile unpack / {base} (wall)", wall("tile unpack") / med(base), 1.3)
    check(f"tile unpack / {base} (cpu)", cpu("tile unpack") / med(base, "cpu"), 1.3)
check("tile pack hit / tile pack miss (cpu)", cpu("tile pack (hit)") / cpu("tile pack (miss)"), 0.5)
check("tile pack hit cpu - cache_key cpu (ms)", cpu("tile pack (hit)") - med("BM_cache_key", "cpu"), 0.2 * med("BM_deflate_6_warm", "cpu"))
for line in open(f"{work}/peak.txt"):
    kind, op, kb = line.split()
    check(f"peak memory {kind} {op} / input", int(kb) * 1024 / size, 3.5 if kind == "text" else 4.5)
EOF
