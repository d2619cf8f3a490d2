#!/usr/bin/env bash
# Installs what is needed, builds gototarn for this checkout (the checkout is the project
# folder), puts it on the path as ~/bin/gototarn (with its manual pages and completions under
# ~/share) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_PROJECT_ROOT="$root" >/dev/null
cmake --build build -j2 --target gototarn
cmake --install build --prefix "$HOME" >/dev/null
export PATH="$HOME/bin:$PATH"

gototarn version
gototarn parse examples/hello.tn
gototarn run examples/hello.tn
gototarn check
gototarn compile examples/hello.tn
gototarn tile cache stats
