#!/usr/bin/env bash
# The tick's systemd user units must verify without a word from systemd-analyze: a unit
# that systemd only warns about would still load, run something else than meant, and say so
# only in the journal.
#   systemd_test.sh <source checkout> <built gototarn> <built gototarn-notify>
# Exit 77 (skipped) when systemd-analyze is not installed.
set -uo pipefail
source_dir=$1
program=$2
notifier=$3
units=("$source_dir/house/systemd/gototarn-tick.service" "$source_dir/house/systemd/gototarn-tick.timer")

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (Debian package systemd); units not verified"
    exit 77
fi

# A home laid out as the install leaves it: the programs that ExecStart= and ExecStopPost=
# name (%h/bin) and the manual page that Documentation= names.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/bin" "$home/share/man/man1" "$home/run"
cp "$program" "$home/bin/gototarn"
cp "$notifier" "$home/bin/gototarn-notify"
cp "$source_dir/house/man/gototarn.1" "$home/share/man/man1/"

verify() {
    (cd "$home" && HOME=$home XDG_RUNTIME_DIR=$home/run MANPATH=$home/share/man \
        systemd-analyze "$@" verify "${units[@]}" 2>&1)
}

# As user units, which they are; a machine without a user manager (a container) can only
# check them as system units, which reads the same keys.
out=$(verify --user)
status=$?
if grep -q 'Failed to initialize manager' <<<"$out"; then
    echo "note: no user manager here; verifying as system units"
    out=$(verify)
    status=$?
fi
if ((status != 0)) || [[ -n $out ]]; then
    echo "FAIL: systemd-analyze verify (status $status):"
    echo "$out"
    exit 1
fi

# The promises the units make: every 20 minutes, one pass at a time, output to the journal.
failed=0
expect() {
    local file=$1 line=$2
    if ! grep -qx -- "$line" "$file"; then
        echo "FAIL: $(basename "$file") lacks: $line"
        failed=1
    fi
}
expect "${units[0]}" 'Type=oneshot'
expect "${units[0]}" 'ExecStart=%h/bin/gototarn tick'
expect "${units[0]}" 'StandardOutput=journal'
# after a RED pass too, and never failing the unit
expect "${units[0]}" 'ExecStopPost=-%h/bin/gototarn-notify'
expect "${units[1]}" 'OnCalendar=\*:0/20'
expect "${units[1]}" 'Unit=gototarn-tick.service'
expect "${units[1]}" 'WantedBy=timers.target'

((failed == 0)) && echo "units verify clean"
exit $failed
