#!/usr/bin/env bash
# Times `gototarn compile` of a program that is already built (cargo has nothing to do, so
# this is the driver's own cost: parse, generate, write, look cargo up, run cargo and the
# program) against `cargo build --release` run directly on the same generated project.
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
manifest=${TARN_ROOT:-$PWD}/out/$name/Cargo.toml
cargo=${CARGO:-$(command -v cargo || echo "$HOME/.cargo/bin/cargo")}

# The first compile builds the crates; every later one is the incremental path measured here.
"$gototarn" compile "$program" >/dev/null
test -f "$manifest" || { echo "no project at $manifest (set TARN_ROOT)" >&2; exit 1; }

hyperfine --warmup 3 --runs "${RUNS:-30}" -N \
    --command-name "gototarn compile $program" "$gototarn compile $program" \
    --command-name "cargo build --release" "$cargo build --release --manifest-path $manifest"
