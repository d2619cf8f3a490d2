#!/usr/bin/env bash
# Start-up cost: `gototarn version` against /bin/true, side by side, median of many runs.
# Usage: bench/startup.sh [path/to/gototarn] [runs] [rounds]
# Each round is one hyperfine comparison, and the rounds alternate which command runs first:
# on a shared machine the load drifts between the two halves of a round. The verdict takes the
# median ratio of the rounds and exits 1 when it is above 1.15.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/gototarn}
runs=${2:-200}
rounds=${3:-6}
limit=1.15

[ -x "$binary" ] || { echo "startup: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "startup: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

echo "== shared objects of $binary"
ldd "$binary"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for round in $(seq "$rounds"); do
    echo "== round $round"
    commands=('/bin/true' "$binary version")
    [ $((round % 2)) -eq 0 ] && commands=("$binary version" '/bin/true')
    hyperfine -N --warmup 20 --runs "$runs" --export-json "$dir/round$round.json" "${commands[@]}"
done

# Instructions executed in user space (loader, C runtime, program), which the load of a shared
# machine does not change: the steady figure when the wall times are noisy.
if command -v valgrind >/dev/null; then
    for cmd in /bin/true "$binary version"; do
        count=$(valgrind --tool=lackey --basic-counts=yes $cmd 2>&1 >/dev/null |
            sed -n 's/.*guest instrs: *//p' | head -1)
        echo "instructions in user space, $cmd: $count"
    done
fi

python3 - "$limit" "$dir"/round*.json <<'PY'
import json, statistics, sys
limit = float(sys.argv[1])
ratios = []
for path in sys.argv[2:]:
    medians = {r["command"]: r["median"] * 1000 for r in json.load(open(path))["results"]}
    true_ms = medians.pop("/bin/true")
    (tarn_ms,) = medians.values()
    ratios.append(tarn_ms / true_ms)
    print(f"median /bin/true {true_ms:.3f} ms · gototarn version {tarn_ms:.3f} ms · "
          f"ratio {tarn_ms / true_ms:.3f}")
ratio = statistics.median(ratios)
print(f"median ratio of {len(ratios)} rounds: {ratio:.3f} (limit {limit})")
sys.exit(0 if ratio <= limit else 1)
PY
