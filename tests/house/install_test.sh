#!/usr/bin/env bash
# `cmake --install` of a build, into a scratch DESTDIR so that nothing lands in the real home,
# and its uninstall; the laying of the project folder: missing files copied, equal files kept,
# files that differ left alone and named, and nothing to do when the project folder is the
# checkout; and the end of scripts/run.sh with stand-ins.
#   install_test.sh <source checkout> <build folder>
set -uo pipefail
source_dir=$1
build_dir=$2
lay=$source_dir/house/lay_project.cmake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# 1. The whole install: program, manual pages, completions, project folder under DESTDIR.
root=$(sed -n 's/^TARN_PROJECT_ROOT:PATH=//p' "$build_dir/CMakeCache.txt")
# cmake --install writes its list of installed files into the build folder, where the
# README's uninstall reads it: keep the list of a real install of this build.
# The list of the folders it made goes beside it, and is kept the same way.
manifest=$build_dir/install_manifest.txt
folders=$build_dir/install_folders.txt
restore=""
for f in "$manifest" "$folders"; do
    if [[ -f $f ]]; then
        cp -p "$f" "$work/$(basename "$f").keep"
        restore+="mv -f '$work/$(basename "$f").keep' '$f'; "
    else
        restore+="rm -f '$f'; "
    fi
done
trap "$restore"'rm -rf "$work"' EXIT

# HOME is the prefix, as in a default install: the user's bash-completion folder gets a copy.
# A folder of the user's own is there before: the uninstall below must leave it.
mkdir -p "$work/dest/home/u/share/man"
rm -f "$folders"
if ! env -u XDG_DATA_HOME HOME=/home/u DESTDIR=$work/dest cmake --install "$build_dir" --prefix /home/u \
    >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "cmake --install"
fi
for f in bin/gototarn bin/gototarn-notify share/man/man1/gototarn.1 share/man/man5/tarn.5 \
    share/bash-completion/completions/gototarn share/zsh/site-functions/_gototarn \
    share/fish/vendor_completions.d/gototarn.fish .local/share/bash-completion/completions/gototarn; do
    [[ -f $work/dest/home/u/$f ]] || fail "install did not put $f under the prefix"
done
[[ -x $work/dest/home/u/bin/gototarn ]] || fail "bin/gototarn is not executable"
for f in bin/tarn-lsp share/man/man1/tarn-lsp.1; do
    [[ -f $work/dest/home/u/$f ]] || fail "install did not put $f under the prefix"
done
[[ -x $work/dest/home/u/bin/tarn-lsp ]] || fail "bin/tarn-lsp is not executable"
# Each completion takes tile paths under the project folder: the install writes it in.
for f in share/bash-completion/completions/gototarn share/zsh/site-functions/_gototarn \
    share/fish/vendor_completions.d/gototarn.fish; do
    [[ -f $work/dest/home/u/$f ]] || continue
    grep -qF "'$root'" "$work/dest/home/u/$f" || fail "$f does not name the project folder $root"
done
[[ -f $work/dest$root/VERSION ]] || fail "install did not lay VERSION into DESTDIR$root"
if [[ -f $work/dest$root/VERSION ]]; then
    cmp -s "$source_dir/VERSION" "$work/dest$root/VERSION" || fail "laid VERSION differs"
fi

# The copy in the user's folder is the one bash-completion (Debian 12's 2.11 and later) loads
# on the first Tab after gototarn.
loader=/usr/share/bash-completion/bash_completion
if [[ -f $loader ]]; then
    loaded=$(HOME=$work/dest/home/u bash --norc --noprofile -c \
        'source "$1"; __load_completion gototarn; complete -p gototarn' _ "$loader" 2>&1)
    grep -q -- '-F _gototarn gototarn' <<<"$loaded" || fail "bash-completion does not load it: $loaded"
else
    echo "note: bash-completion is not installed; its loading of the completion was not tried"
fi

# The uninstall of that install: its files go, and every folder it made, ~/.local/share and
# ~/share included, while the user's own folder stays; one line says what is kept on purpose.
mkdir -p "$work/real-checkout/scripts" "$work/real-checkout/build-install"
cp "$source_dir/scripts/install.sh" "$work/real-checkout/scripts/"
# Both lists name the paths without DESTDIR, as a real install's do: here they get it back.
for f in "$manifest" "$folders"; do
    [[ -f $f ]] || fail "the install left no $(basename "$f")"
    sed "s|^/|$work/dest/|" "$f" 2>/dev/null >"$work/real-checkout/build-install/$(basename "$f")"
done
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS \
    XDG_RUNTIME_DIR=$work/no-user-manager HOME=/home/u bash "$work/real-checkout/scripts/install.sh" \
    --uninstall >"$work/uninstall.log" 2>&1 || fail "uninstall: $(cat "$work/uninstall.log")"
left=$(cd "$work/dest/home/u" && find . -mindepth 1 | LC_ALL=C sort | paste -sd " ")
[[ $left == "./share ./share/man" ]] || fail "uninstall of the install left: $left"
[[ -e $work/real-checkout/build-install/install_folders.txt ]] && fail "uninstall kept its list of folders"
kept=$(grep -c 'kept on purpose: the project folder .*, the bus under .* and npm.s cache; to remove them: ' "$work/uninstall.log")
[[ $kept == 1 ]] || fail "uninstall does not say in one line what it keeps: $(cat "$work/uninstall.log")"

# 2. Laying alone, into a fresh folder, then again, then over a user's edit.
run_lay() {
    cmake -DTARN_LAY_SOURCE="$source_dir" -DTARN_LAY_ROOT="$1" -P "$lay" 2>&1
}
target=$work/project
out=$(run_lay "$target") || fail "first lay: $out"
for f in VERSION SPEC.md examples/hello.tn notes/README.md; do
    cmp -s "$source_dir/$f" "$target/$f" || fail "first lay: $f missing or different"
done
[[ -e $target/examples/learn/LEARN_REPORT.txt ]] && fail "first lay copied a report the program writes"
# One summary line; only the files left alone are named one by one.
[[ $(wc -l <<<"$out") -eq 1 ]] && grep -q ' [1-9][0-9]* laid, 0 already up to date, 0 left alone' <<<"$out" ||
    fail "first lay is not one summary line: $out"

out=$(run_lay "$target") || fail "second lay: $out"
grep -q ' 0 laid, [1-9][0-9]* already up to date, 0 left alone' <<<"$out" ||
    fail "second lay summary: $out"

printf 'phase=99\nmine\n' >"$target/VERSION"
rm "$target/examples/hello.tn"
out=$(run_lay "$target") || fail "third lay: $out"
[[ $(cat "$target/VERSION") == $'phase=99\nmine' ]] || fail "the user's VERSION was overwritten"
grep -q "Left alone (differs from the checkout): $target/VERSION" <<<"$out" ||
    fail "the edited VERSION is not named: $out"
cmp -s "$source_dir/examples/hello.tn" "$target/examples/hello.tn" || fail "a removed example was not laid again"
grep -q ' 1 laid, .* 1 left alone' <<<"$out" || fail "third lay summary: $out"

# 3. Checkout mode: the project folder is the checkout, nothing is touched.
out=$(run_lay "$source_dir") || fail "checkout lay: $out"
grep -q 'is the checkout itself' <<<"$out" || fail "checkout lay: $out"

# 3. Uninstall: the listed files go, and the folders made for them when left empty; ~/bin
# stays while another program is in it. The script runs from a scratch checkout whose
# build-install/install_manifest.txt lists files under a scratch home; no user manager is
# reachable, so the real user's timer is never touched.
home=$work/uninstall-home
mkdir -p "$work/checkout/scripts" "$work/checkout/build-install" "$home/.local/share/keep"
cp "$source_dir/scripts/install.sh" "$work/checkout/scripts/"
for f in bin/gototarn bin/gototarn-notify share/man/man1/gototarn.1 share/man/man5/tarn.5 \
    share/zsh/site-functions/_gototarn .local/share/bash-completion/completions/gototarn; do
    mkdir -p "$(dirname "$home/$f")"
    touch "$home/$f"
    echo "$home/$f"
done >"$work/checkout/build-install/install_manifest.txt"
touch "$home/bin/another-program"
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS \
    XDG_RUNTIME_DIR=$work/no-user-manager HOME=$home bash "$work/checkout/scripts/install.sh" \
    --uninstall >"$work/uninstall.log" 2>&1 || fail "uninstall: $(cat "$work/uninstall.log")"
left=$(cd "$home" && find . -mindepth 1 | LC_ALL=C sort | paste -sd " ")
[[ $left == "./.local ./.local/share ./.local/share/keep ./bin ./bin/another-program" ]] ||
    fail "uninstall left: $left"
rm "$home/bin/another-program"
touch "$home/bin/gototarn"
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS \
    XDG_RUNTIME_DIR=$work/no-user-manager HOME=$home bash "$work/checkout/scripts/install.sh" \
    --uninstall >"$work/uninstall.log" 2>&1 || fail "second uninstall: $(cat "$work/uninstall.log")"
[[ -e $home/bin ]] && fail "uninstall kept an empty ~/bin"

# 4. The end of scripts/run.sh, with stand-ins for the set-up, cmake and the program: the hint
# for ~/bin is its last line when ~/bin is not on PATH, and only then; and the README's sample
# output shows the closing lines as the script prints them.
run_root=$work/run-checkout
run_home=$work/run-home
stubs=$work/run-stubs
mkdir -p "$run_root/scripts" "$run_home" "$stubs"
cp "$source_dir/scripts/run.sh" "$run_root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$run_root/scripts/setup.sh"
printf '#!/bin/sh\nmkdir -p "$1"\n' >"$run_root/scripts/demo_house.sh"
# `cmake --install build --prefix P` puts a stand-in program into P/bin; the rest does nothing.
cat >"$stubs/cmake" <<'EOF'
#!/bin/sh
[ "$1" = --install ] || exit 0
mkdir -p "$4/bin"
cat >"$4/bin/gototarn" <<'PROGRAM'
#!/bin/sh
case $1 in
    doctor) echo "doctor · GREEN · stand-in" ;;
    prove) echo "prove · one · OK"; echo "prove · GREEN · Phase 37 · stand-in" ;;
esac
PROGRAM
chmod +x "$4/bin/gototarn"
EOF
chmod +x "$run_root/scripts/"*.sh "$stubs/cmake"
for on_path in 1 0; do
    path=$stubs:/usr/bin:/bin
    ((on_path)) && path=$run_home/bin:$path
    out=$(env HOME="$run_home" PATH="$path" CARGO=true bash "$run_root/scripts/run.sh" </dev/null 2>&1) ||
        fail "run.sh with stand-ins: $out"
    hint="run: add $run_home/bin to PATH to run gototarn by name"
    if ((on_path)); then
        grep -qF "$hint" <<<"$out" && fail "run.sh gives the PATH hint though ~/bin is on PATH: $out"
    else
        [[ $(tail -n 1 <<<"$out") == "$hint" ]] || fail "run.sh does not end with the PATH hint: $out"
    fi
done
# The sample is a run from /home/me/gototarn by a user whose home folder is /home/me.
sample=$(sed -n '/^run · log: /,/^```$/p' "$source_dir/README.md")
while IFS= read -r line; do
    line=${line//$run_root//home/me/gototarn}
    line=${line//$run_home//home/me}
    grep -qxF -- "$line" <<<"$sample" || fail "the README's sample output lacks: $line"
done < <(grep -E '^(receipt|status page|log|run): ' <<<"$out")

((failed == 0)) && echo "install: program, pages, completions and project folder as expected"
exit $failed
