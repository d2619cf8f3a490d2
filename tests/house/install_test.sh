#!/usr/bin/env bash
# `cmake --install` of a build, into a scratch DESTDIR so that nothing lands in the real home,
# and the laying of the project folder: missing files copied, equal files kept, files that
# differ left alone and named, and nothing to do when the project folder is the checkout.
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
manifest=$build_dir/install_manifest.txt
if [[ -f $manifest ]]; then
    cp -p "$manifest" "$work/manifest.keep"
    trap 'mv -f "$work/manifest.keep" "$manifest"; rm -rf "$work"' EXIT
else
    trap 'rm -f "$manifest"; rm -rf "$work"' EXIT
fi

# HOME is the prefix, as in a default install: the user's bash-completion folder gets a copy.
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
grep -q 'Laying: ' <<<"$out" || fail "first lay names no copied file: $out"

out=$(run_lay "$target") || fail "second lay: $out"
grep -q 'Laying: ' <<<"$out" && fail "second lay copied again: $out"
grep -q ' 0 laid, .* 0 left alone' <<<"$out" || fail "second lay summary: $out"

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

((failed == 0)) && echo "install: program, pages, completions and project folder as expected"
exit $failed
