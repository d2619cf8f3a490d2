#!/usr/bin/env bash
# Rewrites the expected files of the house goldens from a run of the current tree.
# Run as: tests/golden/update.sh [build folder [ctest options]] (default: build), after building
# it. A Release build rewrites both kinds, quick and native; look at `git diff tests/golden/house` before
# committing: every line that changed is a change of what the program prints or writes.
set -euo pipefail
build=${1:-build}
shift || true
TARN_GOLDEN_UPDATE=1 ctest --test-dir "$build" -R '^golden\.house_' --output-on-failure "$@"
