#!/usr/bin/env bash
# compress over a 100 MB mail inbox, beside `gzip -6 -c` of the same file alone, and its peak
# resident memory against the inbox's size.
# Usage: bench/compress.sh [path/to/gototarn] [runs] [megabytes]
# The inbox is laid in a scratch HOME (removed at the end): JSON lines shaped like mail, with
# headers, addresses, dates and bodies drawn from a fixed vocabulary, so that it compresses
# about as real mail does (a seeded generator: every run lays the same bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/gototarn}")
runs=${2:-5}
megabytes=${3:-100}

[ -x "$binary" ] || { echo "compress: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "compress: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bus=$home/fleet/bus/mara
mkdir -p "$bus"
inbox=$bus/FLEET_EMAIL_INBOX.jsonl

echo "== laying a ${megabytes} MB inbox"
python3 - "$inbox" "$megabytes" <<'PY'
import json, random, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ("the a to of and in for on with at from by about as into like through after over "
         "between out against during without before under around among meeting invoice "
         "report project deadline review draft budget schedule team customer order delivery "
         "shipment payment account update request question answer thanks regards please "
         "attached document version release feature issue ticket support server build test "
         "monday tuesday wednesday thursday friday morning afternoon week month quarter year "
         "tarn mara river tile brain feed discern curious answer compress context say").split()
names = ["ana", "bo", "chen", "dara", "eli", "fenn", "gia", "hal", "ines", "jo", "kai", "lumi"]
domains = ["example.org", "mail.example.com", "fleet.example.net", "house.example"]
def sentence():
    n = rng.randint(6, 18)
    s = " ".join(rng.choice(words) for _ in range(n))
    return s[0].upper() + s[1:] + rng.choice([".", ".", ".", "?", "!"])
target = megabytes * 1_000_000
written = 0
with open(path, "w") as out:
    i = 0
    while written < target:
        i += 1
        sender, to = rng.sample(names, 2)
        mail = {
            "id": f"<{i:08d}.{rng.getrandbits(32):08x}@{rng.choice(domains)}>",
            "from": f"{sender}@{rng.choice(domains)}",
            "to": [f"{to}@{rng.choice(domains)}"],
            "date": f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T"
                    f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:00Z",
            "subject": sentence()[:60],
            "body": "\n\n".join(" ".join(sentence() for _ in range(rng.randint(2, 6)))
                                for _ in range(rng.randint(1, 5))),
            "labels": rng.sample(["inbox", "work", "house", "later", "fleet"], rng.randint(0, 2)),
        }
        line = json.dumps(mail, ensure_ascii=False) + "\n"
        out.write(line)
        written += len(line.encode())
PY
ls -l "$inbox"

echo "== compress vs gzip -6 -c of the inbox alone"
HOME=$home hyperfine -N --warmup 1 --runs "$runs" --output=pipe \
    "$binary compress" "gzip -6 -c $inbox"

echo "== peak resident memory of compress (KB) against the inbox (KB)"
HOME=$home /usr/bin/time -f "%M" "$binary" compress >/dev/null 2>"$home/time.txt" || true
peak=$(tail -1 "$home/time.txt")
size=$(( $(stat -c %s "$inbox") / 1024 ))
echo "peak $peak KB · inbox $size KB · ratio $(python3 -c "print(f'{$peak / $size:.2f}')")"
