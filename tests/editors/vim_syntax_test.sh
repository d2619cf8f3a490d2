#!/usr/bin/env bash
# Loads the Vim syntax and ftdetect files into a bare Vim and asks for the syntax group at
# chosen places of a program: what a reader sees highlighted.
#   vim_syntax_test.sh <source checkout>
# Exit 77 (skipped) when vim is not installed.
set -uo pipefail
source_dir=$1
if ! command -v vim >/dev/null; then
    echo "SKIP: vim is not installed; the Vim syntax file was not checked"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/door.tn" <<'TN'
probe door:
  get "a\"b\nc\td"
  expect status 200#note
main:
  run door #detached
  on fail reason:
    print reason
  exit 3x
	print "x"
TN

# line col group
cases=(
    "1 1 tarnStructure" "1 7 tarnProbeName" "1 11 tarnColon"
    "2 3 tarnProbeStep" "2 7 tarnString" "2 9 tarnEscape" "2 12 tarnEscape" "2 15 tarnBadEscape"
    "3 17 tarnNumber" "3 20 tarnComment"
    "4 1 tarnStructure"
    "5 3 tarnControl" "5 7 tarnProbeName" "5 12 tarnDetachedComment"
    "6 3 tarnControl" "6 6 tarnControl" "6 11 tarnReason"
    "7 5 tarnStep" "7 11 tarnReason"
    "8 8 tarnNumber" "8 9 tarnIdentifier"
    "9 1 tarnTabIndent"
)
probes=""
for c in "${cases[@]}"; do
    read -r line col _ <<<"$c"
    probes+="call add(out, synIDattr(synID($line, $col, 1), 'name'))|"
done

vim -N -u NONE -i NONE -es \
    --cmd "set runtimepath^=$source_dir/editors/vim" \
    --cmd 'filetype on' --cmd 'syntax on' \
    -c "let out = []|$probes call writefile([&filetype] + out, '$work/got')|qa!" \
    "$work/door.tn" </dev/null
got=()
mapfile -t got <"$work/got" 2>/dev/null

failed=0
if [[ ${got[0]:-} != tarn ]]; then
    echo "FAIL: ftdetect: filetype of door.tn is '${got[0]:-}', not tarn"
    failed=1
fi
i=1
for c in "${cases[@]}"; do
    read -r line col want <<<"$c"
    if [[ ${got[i]:-} != "$want" ]]; then
        echo "FAIL: $line:$col is '${got[i]:-}', want $want"
        failed=1
    fi
    i=$((i + 1))
done
((failed == 0)) && echo "vim syntax: ${#cases[@]} places as expected"
exit $failed
