#!/usr/bin/env bash
# The whole prove suite in a demo house, and where its time goes: each step line stamped as it
# is printed, then the child commands prove must start, each timed alone, as the yardstick.
# Usage: bench/prove.sh [path/to/gototarn]
# The first run warms the native build (cargo), so the timed run measures a warm one. The
# scratch HOME is removed at the end; the project folder is the one the program was built with.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/gototarn}")
[ -x "$binary" ] || { echo "prove: no executable at $binary (build it first)" >&2; exit 2; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
scripts/demo_house.sh "$home" "$PWD" >/dev/null
export CARGO_HOME=${CARGO_HOME:-$HOME/.cargo} RUSTUP_HOME=${RUSTUP_HOME:-$HOME/.rustup}
export CARGO=${CARGO:-$(command -v cargo || echo "$CARGO_HOME/bin/cargo")}

echo "== warming the native build"
HOME=$home "$binary" prove >/dev/null 2>&1 || true

echo "== prove, each step's share"
HOME=$home python3 - "$binary" <<'PY'
import subprocess, sys, time
start = time.monotonic()
proc = subprocess.Popen([sys.argv[1], "prove"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
shares = {}
last = start
seen_learn = set()
for raw in proc.stdout:
    line = raw.decode("utf-8", "replace")
    now = time.monotonic()
    # A step's line is complete only when the step is over: the time since the previous line
    # is this step's (the 51 examples are one group; "learn" names both an example and a child).
    if line.startswith("prove · "):
        parts = line.split(" · ")
        label = parts[1].strip()
        steps = {"gates", "buddy hello", "tile doctor", "brain", "discern", "feed", "context",
                 "compress", "tick", "say", "watch", "chore", "curious", "answer", "mara_form",
                 "digest_act", "tile cache", "GREEN", "RED", "Phase 37"}
        group = label if label in steps or (label == "learn" and "examples" in seen_learn) else "examples"
        if label == "learn":
            seen_learn.add("examples")
        shares[group] = shares.get(group, 0) + (now - last)
        last = now
proc.wait()
end = time.monotonic()
shares["(after the last line)"] = end - last
print(f"whole prove: {end - start:.2f} s (status {proc.returncode})")
for name, secs in sorted(shares.items(), key=lambda kv: -kv[1]):
    print(f"  {name:12s} {secs:7.2f} s")
PY

echo "== the mandated children alone"
HOME=$home python3 - "$binary" <<'PY'
import subprocess, sys, time
binary = sys.argv[1]
children = [["tile", "doctor"], ["learn"], ["brain", "pulse"], ["discern", "pulse"],
            ["feed", "pulse"], ["context", "pulse"], ["compress", "pulse"], ["tick", "pulse"],
            ["say", "phase"]]
total = 0.0
for args in children:
    t = time.monotonic()
    subprocess.run([binary, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    secs = time.monotonic() - t
    total += secs
    print(f"  {' '.join(args):14s} {secs:7.2f} s")
t = time.monotonic()
subprocess.run(["date", "-Iseconds"], stdout=subprocess.DEVNULL)
total += time.monotonic() - t
print(f"children alone (and the receipt's date): {total:.2f} s")
PY
