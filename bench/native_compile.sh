#!/usr/bin/env bash
# Two timings of `gototarn compile`:
# 1. a program that is already built (cargo has nothing to do, so this is the driver's own
#    cost: parse, generate, write, look cargo up, run cargo and the program) against
#    `cargo build --release` run directly on the same generated project;
# 2. the first compile of a new name once the crates are built: the project folder is removed
#    before every run, so each run starts its target folder from the shared copy of the crates
#    and cargo compiles only the program.
#
#   bench/native_compile.sh [program.tn]     default: examples/hello.tn
#
# GOTOTARN names the binary (default build/gototarn, built with this checkout as its project
# folder, so the project lands in out/<name>). Needs hyperfine and a working cargo.
set -euo pipefail
cd "$(dirname "$0")/.."

gototarn=${GOTOTARN:-build/gototarn}
program=${1:-examples/hello.tn}
name=$(basename "$program" .tn)
out=${TARN_ROOT:-$PWD}/out
manifest=$out/$name/Cargo.toml
cargo=${CARGO:-$(command -v cargo || echo "$HOME/.cargo/bin/cargo")}

# The first compile builds the crates (or takes them from the shared copy); every later one is
# the incremental path measured here.
"$gototarn" compile "$program" >/dev/null
test -f "$manifest" || { echo "no project at $manifest (set TARN_ROOT)" >&2; exit 1; }

hyperfine --warmup 3 --runs "${RUNS:-30}" -N \
    --command-name "gototarn compile $program" "$gototarn compile $program" \
    --command-name "cargo build --release" "$cargo build --release --manifest-path $manifest"

# The same program under a name that is new at every run.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$out/bench_new_name"' EXIT
cp "$program" "$tmp/bench_new_name.tn"
hyperfine --runs "${NEW_RUNS:-10}" --prepare "rm -rf $out/bench_new_name" \
    --command-name "gototarn compile (new name)" "$gototarn compile $tmp/bench_new_name.tn"
