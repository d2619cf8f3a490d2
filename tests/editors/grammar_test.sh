#!/usr/bin/env bash
# Tests the Tarn TextMate grammar with vscode-tmgrammar-test (from npm, installed into
# tests/editors/node_modules by scripts/setup.sh): the scope assertions of tests/editors/*.tn,
# then every example program and tests/editors/sound/*.tn, which must show no error scope
# where gototarn parses them.
#   grammar_test.sh <source checkout> <built gototarn>
# Exit 77 (skipped) when node or the tool is not installed.
set -uo pipefail
source_dir=$1
program=$2
here=$source_dir/tests/editors
grammar=$source_dir/editors/tarn.tmLanguage.json
tool=$here/node_modules/.bin/vscode-tmgrammar-test

if ! command -v node >/dev/null || [[ ! -x $tool ]]; then
    echo "SKIP: vscode-tmgrammar-test is not installed (needs node and npm; scripts/setup.sh installs it into tests/editors/node_modules)"
    exit 77
fi

status=0
(cd "$here" && "$tool" -g "$grammar" '*.tn') || status=1
mapfile -t programs < <(find "$source_dir/examples" "$here/sound" -name '*.tn' -type f | LC_ALL=C sort)
(cd "$here" && node scan_examples.js "$grammar" "$program" "${programs[@]}") || status=1
exit $status
