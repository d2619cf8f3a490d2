#!/usr/bin/env bash
# Drives the bash completion of gototarn the way bash does on Tab: COMP_WORDS and COMP_CWORD
# set, the completion function called, COMPREPLY read. Each case is a command line (the word
# being completed last, possibly empty) and the completions expected, sorted and blank-joined.
#   completion_test.sh <source checkout>
set -uo pipefail
source_dir=$1
script=$source_dir/house/completion/gototarn.bash

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p progs/deep examples
touch hello.tn door.tn notes.txt out.tiles "with blank.tn" progs/a.tn progs/b.txt progs/deep/c.tn

cases=(
    # line                     | expected
    "gototarn |answer ask brain check chore compile compress context curious discern doctor feed flow gates grow learn next parse prove run say tick tile version watch"
    "gototarn c|check chore compile compress context curious"
    "gototarn ti|tick tile"
    "gototarn -|--version -V"
    "gototarn --v|--version"
    "gototarn zzz|"
    "gototarn feed |now pulse"
    "gototarn discern p|pulse"
    "gototarn brain |last now pulse"
    "gototarn context |huge now pulse"
    "gototarn compress |email now pulse"
    "gototarn tick |now once pulse"
    "gototarn grow o|once"
    "gototarn watch |doors house"
    "gototarn next |list"
    "gototarn chore |list"
    "gototarn feed pulse |"
    "gototarn say |"
    "gototarn version |"
    "gototarn tile |cache doctor pack unpack"
    "gototarn tile c|cache"
    "gototarn tile cache |clear stats status"
    "gototarn tile cache st|stats status"
    "gototarn tile doctor |"
    "gototarn tile unpack |examples out.tiles progs"
    "gototarn tile pack hello.tn |examples out.tiles progs"
    "gototarn parse |door.tn examples hello.tn progs with blank.tn"
    "gototarn run h|hello.tn"
    "gototarn check progs/|progs/a.tn progs/deep"
    "gototarn compile progs/deep/|progs/deep/c.tn"
    "gototarn run w|with blank.tn"
    "gototarn run hello.tn |"
)

failed=0
passed=0
for entry in "${cases[@]}"; do
    line=${entry%%|*}
    want=${entry#*|}
    # A fresh shell per case, as a new Tab press would see: no state carried over.
    got=$(bash --norc --noprofile -c '
        source "$1"
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$2
        COMP_POINT=${#2}
        _gototarn gototarn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
    ' _ "$script" "$line")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: "%s"\n  want: %s\n  got:  %s\n' "$line" "$want" "$got"
    fi
done

# The function must be registered for the command name.
if ! bash --norc --noprofile -c 'source "$1"; complete -p gototarn' _ "$script" | grep -q -- '-F _gototarn'; then
    echo "FAIL: complete -p gototarn does not name _gototarn"
    failed=$((failed + 1))
else
    passed=$((passed + 1))
fi

# zsh and fish read their files without a syntax error, where those shells are installed.
if command -v zsh >/dev/null; then
    zsh -n "$source_dir/house/completion/_gototarn" || { echo "FAIL: zsh -n _gototarn"; failed=$((failed + 1)); }
fi
if command -v fish >/dev/null; then
    fish --no-execute "$source_dir/house/completion/gototarn.fish" ||
        { echo "FAIL: fish --no-execute gototarn.fish"; failed=$((failed + 1)); }
    # Tab after "gototarn tile " offers the four sub-commands.
    got=$(fish --no-config -c "source $source_dir/house/completion/gototarn.fish; complete -C 'gototarn tile '" | LC_ALL=C sort | paste -sd " ")
    [[ $got == "cache doctor pack unpack" ]] || { echo "FAIL: fish tile: $got"; failed=$((failed + 1)); }
fi

echo "completion: $passed passed, $failed failed"
((failed == 0))
