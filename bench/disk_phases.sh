#!/usr/bin/env bash
# The disk and memory phases as whole commands, each beside its yardstick, in a scratch HOME:
#   context  over a bus of 100,000 files in 1,000 folders   vs  du -sb of that bus
#   brain    with all twenty bus reports present, 50 MB each vs  its one `date` child
#   say      (which runs the brain pulse first)              vs  brain
# Usage: bench/disk_phases.sh [path/to/gototarn] [runs]
# The program is the one given (default build/gototarn); it writes its releases copies into the
# project folder it was built with. The scratch HOME is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/gototarn}")
runs=${2:-10}

[ -x "$binary" ] || { echo "disk_phases: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "disk_phases: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bus=$home/fleet/bus/mara
mkdir -p "$bus"

echo "== laying a bus of 100,000 files in 1,000 folders"
python3 - "$bus" <<'PY'
import os, sys
bus = sys.argv[1]
for d in range(1000):
    folder = os.path.join(bus, "tarn_feed" if d == 0 else f"spool_{d:04d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        with open(os.path.join(folder, f"m{f:03d}.txt"), "w") as out:
            out.write("x" * (100 + (d * 7 + f) % 900))
PY

echo "== context vs du -sb"
HOME=$home hyperfine -N --warmup 3 --runs "$runs" "$binary context" "du -sb $bus"

echo "== laying twenty bus reports of 50 MB each"
python3 - "$bus" <<'PY'
import sys
bus = sys.argv[1]
names = ["OWN_THIS_NOW.txt", "PURE_TARN_PROVE_NOW.txt", "LEARN_NOW.txt", "TARN_VRM_LEARN_NOW.txt",
         "TARN_DISCERN_NOW.txt", "VRM_MAIL_PULL_NOW.txt", "MARA_ALWAYS_NOW.txt",
         "TARN_RIVER_NOW.txt", "TARN_ALWAYS_GROW.txt", "TARN_CACHE_NOW.txt",
         "TARN_ADDON_SUBWORD_CACHE_ANALYZE.txt", "TARN_EMAIL_DISK_NOW.txt",
         "TARN_RECEIPT_NOW.txt", "TARN_LOCAL_GROW_NOW.txt", "TARN_FEED_NOW.txt",
         "TARN_MARA_MAIL_NOW.txt", "TARN_MARA_MAIL_HOT.txt", "TARN_PHASE32_NOW.txt",
         "TILDA_YT_WEDGE_HUNT_ORDER.txt", "TILDA_OPENROUTER_AGENT_FYI.txt"]
line = "a line of an ordinary report, with words and numbers 12345 · and a middle dot\n"
body = line * (50_000_000 // len(line))
for name in names:
    with open(f"{bus}/{name}", "w") as out:
        out.write(f"# TARN X · t\nverdict=GREEN\nexit=0\nphase=37\n{body}")
PY

echo "== brain vs its date child, say vs brain"
HOME=$home hyperfine -N --warmup 2 --runs "$runs" \
    "date -u +%Y-%m-%dT%H:%M:%SZ" "$binary brain" "$binary say hello"

echo "== peak memory of brain (KB)"
HOME=$home /usr/bin/time -f "%M" "$binary" brain >/dev/null 2>"$home/time.txt" || true
tail -1 "$home/time.txt"
