#!/usr/bin/env bash
# Start-up cost: `gototarn version` against /bin/true, side by side, median of many runs.
# Usage: bench/startup.sh [path/to/gototarn] [runs]
# Exits 1 when the median of gototarn is more than 1.25 times that of /bin/true.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/gototarn}
runs=${2:-200}
limit=1.25

[ -x "$binary" ] || { echo "startup: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "startup: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

echo "== shared objects of $binary"
ldd "$binary"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 20 --runs "$runs" --export-json "$json" '/bin/true' "$binary version"

python3 - "$json" "$limit" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
limit = float(sys.argv[2])
true_ms, tarn_ms = (r["median"] * 1000 for r in results)
ratio = tarn_ms / true_ms
print(f"median /bin/true {true_ms:.3f} ms · gototarn version {tarn_ms:.3f} ms · "
      f"ratio {ratio:.3f} (limit {limit})")
sys.exit(0 if ratio <= limit else 1)
PY
