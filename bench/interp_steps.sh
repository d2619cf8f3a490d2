#!/usr/bin/env bash
# The interpreter's cost per step: a program of N parse steps on one small file, and one of
# N print steps with standard output to /dev/null, each timed with hyperfine and reported as
# microseconds per step.
#
#   bench/interp_steps.sh [build-folder] [steps]
set -euo pipefail
build=${1:-build}
steps=${2:-100000}
exe=$(realpath "$build/gototarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'main:\n  print "small"\n' >"$work/small.tn"
{
    echo "main:"
    for ((i = 0; i < steps; i++)); do echo "  parse \"$work/small.tn\""; done
} >"$work/parse_steps.tn"
{
    echo "main:"
    for ((i = 0; i < steps; i++)); do echo "  print \"step $i\""; done
} >"$work/print_steps.tn"

hyperfine -N --warmup 2 --runs 10 --export-json "$work/times.json" \
    "$exe run $work/parse_steps.tn" "$exe run $work/print_steps.tn" --output=null >&2

python3 - "$work/times.json" "$steps" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
steps = int(sys.argv[2])
for name, r in zip(["parse", "print"], runs):
    print(f"{name} steps: median {r['median'] * 1e6 / steps:.2f} us/step "
          f"(whole run {r['median'] * 1e3:.1f} ms for {steps} steps)")
PY
