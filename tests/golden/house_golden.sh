#!/usr/bin/env bash
# The house goldens: one session of every command on a populated demo house, compared byte for
# byte with the files under tests/golden/house/ (see tests/golden/README.md).
#
# Run as: house_golden.sh <checkout> <gototarn> <project folder> quick|native <machine label>
# The program must be a build whose project folder is <project folder>. With
# TARN_GOLDEN_UPDATE=1 the expected files are rewritten from this run instead.
#
# quick (the default) builds natively with the stand-in cargo of tests/golden/house/stand-ins;
# native runs the self-checks with the real cargo, through the warm crates under out/.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
gototarn=$(realpath "$2")
mkdir -p "$3"
project=$(cd "$3" && pwd)
kind=${4:-quick}
box=${5:?usage: house_golden.sh checkout gototarn project quick|native box}
case "$kind" in
    quick) expected=$source_dir/tests/golden/house ;;
    native) expected=$source_dir/tests/golden/house/native ;;
    *) echo "house_golden: unknown kind $kind" >&2; exit 2 ;;
esac
stand_ins=$source_dir/tests/golden/house/stand-ins

# Every file the program writes gets the same mode bits on every machine.
umask 022
export LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-golden-XXXXXX")
home=$work/home
got=$work/got
mkdir -p "$home" "$got"

# The warm crates are the only thing the session keeps of the project folder: the quick kind
# moves them aside (its stand-in builds must not be published as crates) and puts them back.
warm=$project/out/.tarn-deps
warm_aside=$work/warm-aside

# The project folder as an installation lays it, and as the other tests expect it afterwards:
# empty but for the warm crates.
clear_project() {
    mkdir -p "$project"
    local entry
    for entry in "$project"/* "$project"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        [ "$entry" = "$project/out" ] && continue
        rm -rf "$entry"
    done
    if [ -d "$project/out" ]; then
        for entry in "$project"/out/* "$project"/out/.[!.]*; do
            [ -e "$entry" ] || [ -L "$entry" ] || continue
            [ "$entry" = "$warm" ] && continue
            rm -rf "$entry"
        done
    fi
}

finish() {
    clear_project
    if [ -d "$warm_aside" ]; then
        rm -rf "$warm"
        mkdir -p "$project/out"
        mv "$warm_aside" "$warm"
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT

clear_project
if [ "$kind" = quick ] && [ -d "$warm" ]; then mv "$warm" "$warm_aside"; fi

# The environment of every command: nothing of the caller's but the sanitizers' settings, so
# the session is the same for every user and machine. HTTP goes through a proxy that refuses
# every connection, so every request fails the same way with or without a network.
base_env=(HOME="$home" LC_ALL=C.UTF-8 TZ=UTC0 ALL_PROXY=http://127.0.0.1:1)
for keep in ASAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!keep:-}" ] && base_env+=("$keep=${!keep}")
done
if [ "$kind" = quick ]; then
    base_env+=(PATH="$stand_ins:/usr/local/bin:/usr/bin:/bin" CARGO="$stand_ins/cargo")
else
    # The demo HOME hides the real one: cargo's and rustup's folders are named outright.
    real_home=${HOME:-/root}
    cargo=${CARGO:-$(command -v cargo || echo "$real_home/.cargo/bin/cargo")}
    base_env+=(PATH="$stand_ins:${cargo%/*}:/usr/local/bin:/usr/bin:/bin" CARGO="$cargo"
               CARGO_HOME="${CARGO_HOME:-$real_home/.cargo}"
               RUSTUP_HOME="${RUSTUP_HOME:-$real_home/.rustup}")
fi

# The project and the house, laid as an installation and scripts/demo_house.sh lay them.
cmake -DTARN_LAY_SOURCE="$source_dir" -DTARN_LAY_ROOT="$project" \
    -P "$source_dir/house/lay_project.cmake" >/dev/null
env -i "${base_env[@]}" bash "$source_dir/scripts/demo_house.sh" "$home" "$project" >/dev/null

# What varies from run to run is masked (see house/mask.pl); the folders become placeholders.
export GOLDEN_HOME=$home GOLDEN_PROJECT=$project GOLDEN_CHECKOUT=$source_dir GOLDEN_BOX=$box
mask() { perl -0777 -p "$source_dir/tests/golden/house/mask.pl"; }

stage=
start_stage() {
    stage=$1
    : >"$got/$stage.golden"
}

# A word of a command line as a reader would type it.
shown() {
    case "$1" in
        '' | *[[:space:]]*) printf '"%s"' "$1" ;;
        *) printf '%s' "$1" ;;
    esac
}

# A captured stream, masked; a last line without a line feed is marked as such.
stream() {
    local file=$1
    mask <"$file"
    if [ -s "$file" ] && [ "$(tail -c1 "$file" | od -An -c | tr -d ' ')" != '\n' ]; then
        printf '\n[no line feed at the end]\n'
    fi
}

# Runs one command from the project folder and records what it did.
gt() {
    local status=0 word
    (cd "$project" && exec env -i "${base_env[@]}" "$gototarn" "$@") \
        >"$work/out" 2>"$work/err" || status=$?
    {
        {
            printf '$ gototarn'
            for word in "$@"; do printf ' '; shown "$word"; done
            printf '\n'
        } | mask
        printf 'status: %s\n--- stdout\n' "$status"
        stream "$work/out"
        printf -- '--- stderr\n'
        stream "$work/err"
        printf '\n'
    } >>"$got/$stage.golden"
}

# Text: valid UTF-8 without a NUL.
is_text() {
    iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 &&
        [ "$(tr -d '\000' <"$1" | wc -c)" = "$(stat -c %s "$1")" ]
}

# What a file holds, for the trees: its text; a digest of a long text or of bytes; the text of
# a gzip file by a digest, with the gzip's own bytes only when its text does not vary (a text
# that does compresses to bytes of its own each time).
show() {
    local file=$1 size
    size=$(stat -c %s "$file")
    if [ "$(head -c2 "$file" | od -An -tx1 | tr -d ' ')" = 1f8b ]; then
        gzip -dc <"$file" >"$work/plain"
        mask <"$work/plain" >"$work/masked"
        if cmp -s "$work/plain" "$work/masked"; then
            printf '[gzip · %s bytes · sha256 %s]\n' "$size" "$(digest "$file")"
        else
            printf '[gzip · of a text with sha256 %s]\n' "$(digest "$work/masked")"
        fi
    elif ! is_text "$file"; then
        printf '[%s bytes · sha256 %s]\n' "$size" "$(digest "$file")"
    elif [ "$size" -gt 32768 ]; then
        mask <"$file" >"$work/masked"
        if cmp -s "$file" "$work/masked"; then
            printf '[text · %s bytes · sha256 %s]\n' "$size" "$(digest "$file")"
        else
            printf '[text · masked, sha256 %s]\n' "$(digest "$work/masked")"
        fi
    else
        stream "$file"
    fi
}

digest() { sha256sum <"$1" | cut -d' ' -f1; }

# Every file under a folder: its path and mode, then its text, or a digest when it is not text.
tree() {
    local name=$1 dir=$2 path
    {
        if [ ! -d "$dir" ]; then
            printf '(no folder)\n'
            return
        fi
        find "$dir" -mindepth 1 -printf '%y %m %P\n' | sort -k3 | while read -r type mode path; do
            if [ "$type" != f ]; then
                printf '== %s %s %s\n' "$type" "$mode" "$path"
                continue
            fi
            printf '== f %s %s\n' "$mode" "$path"
            show "$dir/$path"
        done
    } >"$got/$name.tree"
}

# The small programs of the sessions, in the house.
try=$home/try
mkdir -p "$try"
cp "$source_dir"/tests/golden/house/programs/*.tn "$try"/

if [ "$kind" = quick ]; then
    . "$source_dir/tests/golden/house/session.sh"
else
    . "$source_dir/tests/golden/house/native/session.sh"
fi
tree bus "$home/fleet/bus"
tree releases "$project/releases"
tree report "$project/out/report"

if [ "${TARN_GOLDEN_UPDATE:-}" = 1 ]; then
    mkdir -p "$expected"
    rm -f "$expected"/*.golden "$expected"/*.tree
    cp "$got"/* "$expected"/
    echo "house goldens ($kind) written to $expected"
    exit 0
fi
# Every file either side, each once: a file on one side only differs from an empty one.
compare() {
    local name status=0
    for name in $( (ls "$got"; ls "$expected" 2>/dev/null | grep -E '\.(golden|tree)$') | sort -u); do
        [ -e "$got/$name" ] || : >"$got/$name"
        [ -e "$expected/$name" ] || echo "new: $name"
        diff -u --label "expected/$name" --label "got/$name" "$expected/$name" "$got/$name" \
            2>/dev/null || status=1
    done
    return $status
}
status=0
compare >"$work/diff" 2>&1 || status=$?
if [ "$status" != 0 ]; then
    head -c 100000 "$work/diff"
    echo "house goldens ($kind) differ; if the change is meant, see tests/golden/README.md"
fi
exit "$status"
