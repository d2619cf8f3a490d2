#!/usr/bin/env bash
# The whole `gototarn parse` command on a large generated program: start, read, lex, parse,
# print (to /dev/null) and exit, timed with hyperfine; peak memory from /usr/bin/time -v.
# Targets: at least 100 MB/s on the median wall time, peak resident memory at most twice the
# file. Exits 1 when a target is missed.
#
#   bench/parse_process.sh [build-folder] [runs] [program-bytes]
#
# The build folder needs gototarn and parse_bench (configure with -DTARN_BENCH=ON); the
# program is parse_bench's generated one, at the size asked for.
set -euo pipefail
build=${1:-build}
runs=${2:-20}
bytes=${3:-13000000}
exe=$(realpath "$build/gototarn")
gen=$(realpath "$build/parse_bench")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen" --write-program="$work/big.tn" --program-bytes="$bytes"
size=$(stat -c %s "$work/big.tn")
echo "program: $size bytes, $(wc -l <"$work/big.tn") lines"

hyperfine -N --warmup 3 --runs "$runs" --output=null --export-json "$work/times.json" \
    "$exe parse $work/big.tn" >&2

peaks=()
for _ in 1 2 3 4 5; do
    /usr/bin/time -v "$exe" parse "$work/big.tn" >/dev/null 2>"$work/time.txt"
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")")
done

python3 - "$work/times.json" "$size" "${peaks[@]}" <<'PY'
import json, statistics, sys
result = json.load(open(sys.argv[1]))["results"][0]
size = int(sys.argv[2])
peak_kb = max(int(p) for p in sys.argv[3:])
median = result["median"]
rate = size / median / 1e6
ratio = peak_kb * 1024 / size
print(f"wall median {median * 1000:.1f} ms (min {result['min'] * 1000:.1f}) · "
      f"user {result['user'] * 1000:.1f} ms · system {result['system'] * 1000:.1f} ms")
print(f"rate {rate:.1f} MB/s (target >= 100) · peak {peak_kb} KB = {ratio:.2f} x the file "
      f"(target <= 2)")
sys.exit(0 if rate >= 100 and ratio <= 2 else 1)
PY
