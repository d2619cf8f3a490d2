#!/usr/bin/env bash
# Installs gototarn for this user in installed mode: the project folder is
# ~/fleet/agents/tarn/pure_tt-2.0 (not the checkout), and `cmake --install` puts
#   ~/bin/gototarn, ~/share/man/man1/gototarn.1, ~/share/man/man5/tarn.5,
#   ~/share/bash-completion/completions/gototarn, ~/share/zsh/site-functions/_gototarn,
#   ~/share/fish/vendor_completions.d/gototarn.fish
# and lays VERSION, SPEC.md, examples/ and notes/ into the project folder, leaving alone (and
# naming) any file there that differs from the checkout's.
#
#   scripts/install.sh                 set up, build, install
#   scripts/install.sh --with-timer    the same, then install and start the tick's systemd
#                                      user timer (gototarn tick every 20 minutes)
#   scripts/install.sh --uninstall     remove what the last install put under ~ (and the
#                                      timer) and the folders it made; the project folder,
#                                      the bus and npm's cache are kept
#
# Options: --root DIR picks another project folder (absolute); --prefix DIR another prefix
# than the home folder (the brain phase looks for the program at ~/bin/gototarn).
set -euo pipefail
cd "$(dirname "$0")/.."

root="$HOME/fleet/agents/tarn/pure_tt-2.0"
prefix="$HOME"
timer=0
uninstall=0
while [ $# -gt 0 ]; do
    case $1 in
        --with-timer) timer=1 ;;
        --uninstall) uninstall=1 ;;
        --root) root=${2:?--root needs a folder}; shift ;;
        --prefix) prefix=${2:?--prefix needs a folder}; shift ;;
        *)
            echo "usage: $0 [--with-timer] [--root DIR] [--prefix DIR] | --uninstall" >&2
            exit 2
            ;;
    esac
    shift
done

# Its own build folder: the checkout mode (scripts/run.sh) builds in build/ with the checkout
# as the project folder, and the two must not share a CMake cache.
build=build-install
unit_dir="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
units=(gototarn-tick.service gototarn-tick.timer)

user_systemd() {
    command -v systemctl >/dev/null && systemctl --user show-environment >/dev/null 2>&1
}

if [ $uninstall -eq 1 ]; then
    if user_systemd; then
        systemctl --user disable --now gototarn-tick.timer 2>/dev/null || true
    fi
    for unit in "${units[@]}"; do rm -fv "$unit_dir/$unit"; done
    user_systemd && systemctl --user daemon-reload || true
    if [ -f "$build/install_manifest.txt" ]; then
        xargs -d '\n' rm -fv <"$build/install_manifest.txt"
    else
        echo "install: no $build/install_manifest.txt; nothing else to remove" >&2
    fi
    # The folders the install made (listed when it ran) go too once they are empty, the deepest
    # first: rmdir leaves any folder that still holds something (~/bin with other programs in
    # it), and a folder that was there before the install is not listed.
    if [ -f "$build/install_folders.txt" ]; then
        sort -u -r "$build/install_folders.txt" | while IFS= read -r dir; do
            if [ -n "$dir" ] && rmdir "$dir" 2>/dev/null; then echo "removed folder '$dir'"; fi
        done
        rm -f "$build/install_folders.txt"
    else
        # An install from before the folders were listed: the folders of its files, short of
        # the home folder, the prefix and the usual shared folders.
        made=("$unit_dir")
        if [ -f "$build/install_manifest.txt" ]; then
            # CMake ends the list without a line feed: the last line counts too.
            while IFS= read -r file || [ -n "$file" ]; do
                made+=("$(dirname "$file")")
            done <"$build/install_manifest.txt"
        fi
        keep=" / $HOME $prefix $HOME/.local $HOME/.local/share ${XDG_DATA_HOME:-} ${XDG_CONFIG_HOME:-$HOME/.config} "
        printf '%s\n' "${made[@]}" | sort -u -r | while IFS= read -r dir; do
            while [[ $keep != *" $dir "* ]] && rmdir "$dir" 2>/dev/null; do
                echo "removed folder '$dir'"
                dir=$(dirname "$dir")
            done
        done
    fi
    echo "install: kept on purpose: the project folder $root, the bus under $HOME/fleet and npm's cache; to remove them: rm -rf '$root' '$HOME/fleet/bus' && npm cache clean --force"
    exit 0
fi

case $root in
    /*) ;;
    *) echo "install: --root must be an absolute path: $root" >&2; exit 2 ;;
esac

scripts/setup.sh
# ccache gives back the objects a checkout-mode build (scripts/run.sh) has compiled already:
# only the project folder's setting differs between the two builds.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF \
    -DTARN_PROJECT_ROOT="$root" -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarn_programs
cmake --install "$build"

if [ $timer -eq 1 ]; then
    # The folders made for the units join the install's list, for the uninstall to remove.
    dir=$unit_dir
    while [ ! -e "$dir" ] && [ "$dir" != "$HOME" ] && [ "$dir" != / ]; do
        echo "$dir" >>"$build/install_folders.txt"
        dir=$(dirname "$dir")
    done
    mkdir -p "$unit_dir"
    for unit in "${units[@]}"; do install -m 0644 "house/systemd/$unit" "$unit_dir/$unit"; done
    if user_systemd; then
        systemctl --user daemon-reload
        systemctl --user enable --now gototarn-tick.timer
        systemctl --user list-timers gototarn-tick.timer --no-pager || true
    else
        echo "install: no systemd user manager here; the units are in $unit_dir." >&2
        echo "install: start them later with: systemctl --user enable --now gototarn-tick.timer" >&2
        echo "install: (to keep the timer running while logged out: loginctl enable-linger ${USER:-$(id -un)})" >&2
    fi
fi

case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "install: add $prefix/bin to PATH to run gototarn by name" ;;
esac
"$prefix/bin/gototarn" version
