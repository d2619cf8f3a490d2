#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds gototarn for this checkout
# (the checkout is the project folder), puts it on the path as ~/bin/gototarn, lays a demo
# house into out/demo-home and runs the self-checks there: `doctor`, then `prove`, which runs
# every example and every phase and ends with one verdict.
#
# The demo house stands in for the sibling agents (their scripts, their tile module and the
# files they leave in the bus folder), so nothing here needs the network or touches the real
# home. To run against a real house, run `gototarn prove` with HOME as it is.
#
# It installs with its manual pages and completions under ~/share.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_PROJECT_ROOT="$root" >/dev/null
cmake --build build -j2 --target gototarn
cmake --install build --prefix "$HOME" >/dev/null
export PATH="$HOME/bin:$PATH"

# The demo HOME hides the real one, and with it cargo's home (its offline crate source) and
# rustup's toolchains: hand both along so that native builds keep working offline.
export CARGO_HOME=${CARGO_HOME:-$HOME/.cargo}
export RUSTUP_HOME=${RUSTUP_HOME:-$HOME/.rustup}
if [ -z "${CARGO:-}" ]; then
    CARGO=$(command -v cargo || echo "$CARGO_HOME/bin/cargo")
    export CARGO
fi
demo=$root/out/demo-home
rm -rf "$demo"
scripts/demo_house.sh "$demo" "$root"

gototarn version
HOME=$demo gototarn doctor
HOME=$demo gototarn prove
