#!/usr/bin/env bash
# Drives the completion of gototarn in bash, zsh and fish the way each shell does on Tab, and
# compares what is offered. bash: COMP_WORDS and COMP_CWORD set, the completion function
# called, COMPREPLY read. zsh: an interactive zsh on a pseudo-terminal (zsh_complete.zsh).
# fish: `complete -C`. zsh and fish are tried where they are installed.
#
# The completion files are written as the install writes them, naming a scratch project
# folder; the current folder is another scratch folder, so that each case shows which of the
# two a command's files are taken from: the program commands read from the current folder,
# `tile pack` and `tile unpack` under the project folder.
#   completion_test.sh <source checkout>
set -uo pipefail
source_dir=$1
completion=$source_dir/house/completion
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$work/cwd/progs/deep" "$work/cwd/examples" "$project/examples" "$project/notes" \
    "$project/out" "$work/installed"
cd "$work/cwd"
touch hello.tn door.tn notes.txt out.tiles "with blank.tn" progs/a.tn progs/b.txt progs/deep/c.tn
touch "$project/keep.tiles" "$project/notes/today.txt" "$project/notes/old.tiles" \
    "$project/out/today.tiles" "$project/examples/hello.tn"
for file in gototarn.bash _gototarn gototarn.fish; do
    sed "s|@TARN_PROJECT_ROOT@|$project|" "$completion/$file" >"$work/installed/$file"
done

# Each case: the command line (the word being completed last, possibly empty) and the
# completions expected, sorted and blank-joined. @W@ stands for the scratch folder.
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
    # The tile commands' files are the project folder's.
    "gototarn tile unpack |examples/ keep.tiles notes/ out/"
    "gototarn tile pack hello.tn |examples/ keep.tiles notes/ out/"
    "gototarn tile pack |examples/ keep.tiles notes/ out/"
    "gototarn tile pack no|notes/"
    "gototarn tile pack notes/|notes/old.tiles notes/today.txt"
    "gototarn tile unpack notes/|notes/old.tiles"
    "gototarn tile pack hello.tn out/|out/today.tiles"
    # An absolute path is taken as it stands.
    "gototarn tile unpack @W@/cwd/o|@W@/cwd/out.tiles"
    "gototarn parse |door.tn examples hello.tn progs with blank.tn"
    "gototarn run h|hello.tn"
    "gototarn check progs/|progs/a.tn progs/deep"
    "gototarn compile progs/deep/|progs/deep/c.tn"
    "gototarn run w|with blank.tn"
    "gototarn run hello.tn |"
)

failed=0
passed=0
# check <shell> <command line> <expected> <got>
check() {
    if [[ $4 == "$3" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s "%s"\n  want: %s\n  got:  %s\n' "$1" "$2" "$3" "$4"
    fi
}

# bash_offers <completion file> <command line>: a fresh shell per case, as a new Tab press
# would see, with no state carried over.
bash_offers() {
    bash --norc --noprofile -c '
        source "$1"
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$2
        COMP_POINT=${#2}
        _gototarn gototarn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
    ' _ "$1" "$2"
}

for entry in "${cases[@]}"; do
    line=${entry%%|*}
    want=${entry#*|}
    line=${line//@W@/$work}
    want=${want//@W@/$work}
    check bash "$line" "$want" "$(bash_offers "$work/installed/gototarn.bash" "$line")"
done

# A copy read straight from the checkout names no project folder: the current folder's files.
check bash "(checkout copy) gototarn tile unpack " "examples out.tiles progs" \
    "$(bash_offers "$completion/gototarn.bash" "gototarn tile unpack ")"
# In the project folder itself, its files are offered as they stand.
check bash "(in the project folder) gototarn tile pack n" "notes" \
    "$(cd "$project" && bash_offers "$work/installed/gototarn.bash" "gototarn tile pack n")"

# The function must be registered for the command name.
if ! bash --norc --noprofile -c 'source "$1"; complete -p gototarn' _ "$completion/gototarn.bash" |
    grep -q -- '-F _gototarn'; then
    echo "FAIL: complete -p gototarn does not name _gototarn"
    failed=$((failed + 1))
else
    passed=$((passed + 1))
fi

# zsh and fish, each with the cases that show its own code at work (the words are the same
# tables). zsh's compadd is handed the name after the last slash, quoted; fish offers
# whole paths.
shell_cases=(
    "gototarn ti|tick tile|tick tile"
    "gototarn brain |last now pulse|last now pulse"
    "gototarn tile cache |clear stats status|clear stats status"
    "gototarn run |door.tn examples hello.tn progs with\\ blank.tn|door.tn examples/ hello.tn progs/ with blank.tn"
    "gototarn tile unpack |examples keep.tiles notes out|examples/ keep.tiles notes/ out/"
    "gototarn tile pack notes/|old.tiles today.txt|notes/old.tiles notes/today.txt"
    "gototarn tile pack @W@/cwd/n|notes.txt|@W@/cwd/notes.txt"
)
if ! command -v zsh >/dev/null; then
    echo "note: zsh is not installed; its completion was not tried"
elif ! zsh -n "$completion/_gototarn"; then
    echo "FAIL: zsh -n _gototarn"
    failed=$((failed + 1))
else
    # Each case is a zsh of its own on a terminal of its own, which spends its time waiting for
    # the terminal: all of them at once, then checked in turn.
    for i in "${!shell_cases[@]}"; do
        IFS='|' read -r line _ _ <<<"${shell_cases[$i]}"
        line=${line//@W@/$work}
        timeout 60 zsh -f "$here/zsh_complete.zsh" "$work/installed" "$line" >"$work/zsh.$i" &
    done
    wait
    for i in "${!shell_cases[@]}"; do
        IFS='|' read -r line want _ <<<"${shell_cases[$i]}"
        line=${line//@W@/$work}
        want=${want//@W@/$work}
        check zsh "$line" "$want" "$(paste -sd " " "$work/zsh.$i")"
    done
fi
if ! command -v fish >/dev/null; then
    echo "note: fish is not installed; its completion was not tried"
elif ! fish --no-execute "$completion/gototarn.fish"; then
    echo "FAIL: fish --no-execute gototarn.fish"
    failed=$((failed + 1))
else
    for entry in "${shell_cases[@]}"; do
        IFS='|' read -r line _ want <<<"$entry"
        line=${line//@W@/$work}
        want=${want//@W@/$work}
        # fish prints each match with its description after a tab.
        got=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$work/installed/gototarn.fish" "$line" |
            cut -f1 | LC_ALL=C sort | paste -sd " ")
        check fish "$line" "$want" "$got"
    done
fi

echo "completion: $passed passed, $failed failed"
((failed == 0))
