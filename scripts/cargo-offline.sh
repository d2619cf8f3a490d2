#!/usr/bin/env bash
# Makes cargo build natively compiled Tarn programs without a crate registry: crates-io is
# replaced by the crates Debian packages under /usr/share/cargo/registry (librust-*-dev).
#
#   scripts/cargo-offline.sh          write the cargo configuration (the default)
#   scripts/cargo-offline.sh remove   undo: delete it again
#   scripts/cargo-offline.sh show     print the lines without writing anything
#
# The configuration is ${CARGO_HOME:-~/.cargo}/config.toml. It is written only when no cargo
# configuration exists there, or when the one there was written by this script (its first
# line is the marker below). A configuration of the user's own is never touched: the lines
# to add are printed instead.
set -euo pipefail

registry=/usr/share/cargo/registry
cargo_home=${CARGO_HOME:-$HOME/.cargo}
config=$cargo_home/config.toml
legacy=$cargo_home/config
marker='# Written by gototarn scripts/cargo-offline.sh: crates from Debian, no registry.'

lines() {
    cat <<TOML
[source.crates-io]
replace-with = "debian-packages"

[source.debian-packages]
directory = "$registry"
TOML
}

ours() { [ -f "$1" ] && [ "$(head -n 1 "$1")" = "$marker" ]; }

install() {
    if [ ! -d "$registry" ]; then
        echo "cargo-offline: $registry is missing; install librust-ureq-dev and librust-flate2-dev" >&2
        exit 1
    fi
    for own in "$config" "$legacy"; do
        if [ -e "$own" ] && ! ours "$own"; then
            echo "cargo-offline: $own is your own cargo configuration and was left alone."
            echo "cargo-offline: to build Tarn programs without a crate registry, add:"
            echo
            lines
            echo
            return 0
        fi
    done
    # Ours and as it should be: nothing to change, nothing to say.
    if [ -f "$config" ] && [ "$(cat "$config")" = "$(echo "$marker"; lines)" ]; then
        return 0
    fi
    local was=created
    [ -e "$config" ] && was=rewritten
    # A read-only cargo home (a shared toolchain) is not an error of the set-up: native builds
    # then need the registry, which the message says.
    if ! { mkdir -p "$cargo_home" && { echo "$marker"; lines; } >"$config.tmp.$$" &&
        mv "$config.tmp.$$" "$config"; } 2>/dev/null; then
        rm -f "$config.tmp.$$" 2>/dev/null || true
        echo "cargo-offline: cannot write $config; native builds will need a crate registry" >&2
        return 0
    fi
    # Every cargo build of this user now takes its crates from there: say so, and how to undo.
    echo "cargo-offline: $was $config: every cargo build of this user now takes its crates"
    echo "cargo-offline: from $registry (Debian's librust-*-dev), not a registry; undo: $0 remove"
}

remove() {
    if ours "$config"; then
        rm -f "$config"
        echo "cargo-offline: removed $config"
    elif [ -e "$config" ]; then
        echo "cargo-offline: $config was not written by this script; left alone"
    fi
}

case "${1:-install}" in
    install) install ;;
    remove) remove ;;
    show) lines ;;
    *)
        echo "usage: $0 [install|remove|show]" >&2
        exit 2
        ;;
esac
