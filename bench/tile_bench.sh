#!/usr/bin/env bash
# Speed and memory of the tile commands, side by side with gzip and libdeflate, in one run.
#
#   bench/tile_bench.sh [build-dir] [rounds]
#
# The build folder must be configured with -DTARN_BENCH=ON (and the tests, for gototarn_t:
# the program built against the scratch project folder <build>/test-root, so the pack cache
# used here is not the real project's). Input files (~50 MB each) are made under /tmp and
# removed afterwards: a realistic text from the machine's documentation and manual pages
# (decompressed), and incompressible bytes from /dev/urandom.
#
# The machine is shared, so every measurement is taken once per round, the rounds interleave
# all of them, and the ratios use each one's fastest round (its least disturbed run) as well
# as the median. Wall time and CPU time (user + system) are both reported; the targets are
# judged on wall time (pack and unpack use a second core for part of their work).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-10}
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

find /usr/share/doc /usr/share/man -type f | LC_ALL=C sort | xargs -d '\n' zcat -f 2>/dev/null |
    head -c "$size" >"$work/text.txt" || true
head -c "$size" /dev/urandom >"$work/random.bin"
"$bin" tile cache clear >/dev/null
"$bin" tile pack "$work/text.txt" "$work/text.tiles" >/dev/null
"$bin" tile pack "$work/random.bin" "$work/random.tiles" >/dev/null

python3 - "$work" "$bin" "$bench" "$rounds" "$size" <<'EOF'
import json, os, resource, statistics, subprocess, sys, time

work, bin, bench, rounds, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
text, tiles = f"{work}/text.txt", f"{work}/text.tiles"

def run(argv, stdout=subprocess.DEVNULL, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, check=True, env=env)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000
    return wall, cpu, after.ru_maxrss

def clear_cache():
    subprocess.run([bin, "tile", "cache", "clear"], stdout=subprocess.DEVNULL, check=True)

def gzip6():
    with open(f"{work}/text.gz", "wb") as out:
        return run(["gzip", "-6", "-c", text], stdout=out)

commands = {
    "gzip -6": (gzip6, None),
    "tile pack (miss)": (lambda: run([bin, "tile", "pack", text, f"{work}/out.tiles"]), clear_cache),
    "tile pack (hit)": (lambda: run([bin, "tile", "pack", text, f"{work}/out.tiles"]), None),
    "tile unpack": (lambda: run([bin, "tile", "unpack", tiles, f"{work}/text.back"]), None),
}
baselines = ["BM_deflate_6_warm", "BM_gzip_6_fresh", "BM_read_and_inflate_warm",
             "BM_read_and_gunzip_fresh", "BM_cache_key", "BM_pack_html_bytes_v2",
             "BM_unpack_html_tiles", "BM_prove_cache_hit"]
env = dict(os.environ, TARN_BENCH_FILE=text, TARN_BENCH_TILES=tiles)

walls = {name: [] for name in list(commands) + baselines}
cpus = {name: [] for name in walls}
for _ in range(rounds):
    for name, (measure, prepare) in commands.items():
        if prepare: prepare()
        wall, cpu, _ = measure()
        walls[name].append(wall); cpus[name].append(cpu)
    for name in baselines:
        out = subprocess.run([bench, f"--benchmark_filter=^{name}/", "--benchmark_min_time=0.01",
                              "--benchmark_format=json"], capture_output=True, text=True,
                             check=True, env=env).stdout
        result = json.loads(out)["benchmarks"][0]
        walls[name].append(result["real_time"]); cpus[name].append(result["cpu_time"])
subprocess.run(["cmp", text, f"{work}/text.back"], check=True)

print(f"{'':26}{'wall ms':>22}{'cpu ms':>22}")
print(f"{'':26}{'fastest':>11}{'median':>11}{'fastest':>11}{'median':>11}")
for name in walls:
    print(f"{name:<26}{min(walls[name]):>11.1f}{statistics.median(walls[name]):>11.1f}"
          f"{min(cpus[name]):>11.1f}{statistics.median(cpus[name]):>11.1f}")

def ratio(a, b, kind, pick):
    series = walls if kind == "wall" else cpus
    return pick(series[a]) / pick(series[b])

print()
def check(label, a, b, limit, higher=False):
    cells = []
    for kind in ("wall", "cpu"):
        for pick in (min, statistics.median):
            cells.append(ratio(a, b, kind, pick))
    # The targets are on time as a user sees it: wall time, fastest and median round.
    ok = all((c >= limit) if higher else (c <= limit) for c in cells[:2])
    sign = ">=" if higher else "<="
    print(f"{label:<52}" + "".join(f"{c:>7.2f}" for c in cells) +
          f"   target {sign} {limit}  {'ok' if ok else 'MISSED'}")
print(f"{'ratio (wall fastest, wall median, cpu fastest, cpu median)':<52}")
check("gzip -6 / tile pack", "gzip -6", "tile pack (miss)", 2.2, True)
check("tile pack / libdeflate gzip 6, fresh buffer", "tile pack (miss)", "BM_gzip_6_fresh", 1.15)
check("tile pack / libdeflate deflate 6, warm buffer", "tile pack (miss)", "BM_deflate_6_warm", 1.15)
check("tile unpack / read + gunzip, fresh buffer", "tile unpack", "BM_read_and_gunzip_fresh", 1.3)
check("tile unpack / read + inflate, warm buffers", "tile unpack", "BM_read_and_inflate_warm", 1.3)
# A hit reads and hashes the input, then proves its entry by decoding it (an unpack's work).
check("tile pack hit / tile pack miss", "tile pack (hit)", "tile pack (miss)", 0.35)

print("\npeak memory (maximum resident set) / input size")
for kind in ("text", "random"):
    source = text if kind == "text" else f"{work}/random.bin"
    packed = f"{work}/{kind}.tiles"
    clear_cache()
    for op, argv in (("pack", [bin, "tile", "pack", source, f"{work}/m.tiles"]),
                     ("unpack", [bin, "tile", "unpack", packed, f"{work}/m.out"])):
        out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True,
                             check=True).stderr.strip().splitlines()[-1]
        limit = 3.5 if kind == "text" else 4.5
        value = int(out) * 1024 / size
        print(f"{kind + ' ' + op:<52}{value:>7.2f}   target <= {limit}  {'ok' if value <= limit else 'MISSED'}")
EOF
