#!/usr/bin/env bash
# discern over a bus whose vrm_mail_corpus holds 10,000 mails, beside its yardstick: `ls -t` of
# that folder plus the two `date` children that discern itself starts (target: at most 2 times).
# Usage: bench/discern.sh [path/to/gototarn] [runs]
# The program is the one given (default build/gototarn); it writes its releases copy into the
# project folder it was built with. The scratch HOME is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/gototarn}")
runs=${2:-10}

[ -x "$binary" ] || { echo "discern: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "discern: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bus=$home/fleet/bus/mara
corpus=$bus/vrm_mail_corpus
mkdir -p "$corpus"

echo "== laying 10,000 mails of 1 to 4 KB with scattered times"
python3 - "$bus" "$corpus" <<'PY'
import os, random, sys
bus, corpus = sys.argv[1], sys.argv[2]
rng = random.Random(7)
words = ["tarn", "remind", "ship", "timeout", "vrm", "hello", "river", "blocked", "Oskar", "mail"]
now = 1_800_000_000
for i in range(10_000):
    path = os.path.join(corpus, f"mail_{i:05d}.eml")
    body = " ".join(rng.choice(words) for _ in range(rng.randrange(150, 600)))
    with open(path, "w") as out:
        out.write(f"From: sibling{i % 7}@example.org\nSubject: note {i}\n\n{body}\n")
    t = now - rng.randrange(0, 86_400 * 365)
    os.utime(path, (t, t))
os.makedirs(os.path.join(bus, "tarn_mara_mail_corpus"), exist_ok=True)
with open(os.path.join(bus, "LEARN_NOW.txt"), "w") as out:
    out.write("verdict=GREEN\nhonest\n")
PY

echo "== discern vs ls -t and date"
HOME=$home hyperfine -N --warmup 3 --runs "$runs" --export-json "$home/times.json" \
    "$binary discern" "ls -t $corpus" "date -u +%Y-%m-%dT%H:%M:%SZ"

python3 - "$home/times.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
mean = [r["mean"] * 1000 for r in runs]
median = [r["median"] * 1000 for r in runs]
for name, m in (("mean", mean), ("median", median)):
    yardstick = m[1] + 2 * m[2]
    print(f"{name}: discern {m[0]:.1f} ms · ls -t + 2 × date {yardstick:.1f} ms · "
          f"ratio {m[0] / yardstick:.2f} (target ≤ 2)")
PY
