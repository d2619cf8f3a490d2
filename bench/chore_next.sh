#!/usr/bin/env bash
# `gototarn next` on each of the eleven chores, as a whole command: the ring is set to the chore
# before every run. Runs the test build (its hosts do not resolve, so the feed chore's fetches
# fail at once and that chore is RED), with HOME a scratch folder holding the stand-in sibling
# scripts of house/mara/. Prints each chore's fastest and median wall time over the rounds.
#
# usage: bench/chore_next.sh <build dir> [rounds]
set -eu
build=$1
rounds=${2:-10}
bin="$build/gototarn_t"
src=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/mara" "$home/fleet/bus/mara"
cp "$src/house/mara/leave_kid_watcher.sh" "$src/house/mara/tarn_mara_mail.sh" "$home/mara/"

chores=(curious answer mara_mail learn say watch cache feed compress context discern)
printf '%-10s %8s %8s %s\n' chore fastest median status
for i in "${!chores[@]}"; do
    times=()
    status=0
    for _ in $(seq "$rounds"); do
        echo "$i" > "$home/fleet/bus/mara/TARN_GROW_CURSOR"
        start=$(date +%s%N)
        HOME=$home "$bin" next > /dev/null 2>&1 && status=0 || status=$?
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000 )))
    done
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    fastest=${sorted[0]}
    median=${sorted[$(( ${#sorted[@]} / 2 ))]}
    printf '%-10s %6d.%01d %6d.%01d %s\n' "${chores[$i]}" $((fastest / 1000)) $((fastest % 1000 / 100)) \
        $((median / 1000)) $((median % 1000 / 100)) "$status"
done
