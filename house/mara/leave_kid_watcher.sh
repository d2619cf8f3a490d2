#!/usr/bin/env bash
# Stand-in for the sibling agent's leave kid watcher, for tests and benchmarks.
#
# Called as: bash leave_kid_watcher.sh URL EXPECT JOB (always three arguments; EXPECT may be
# empty). It does not fetch anything: it records the job in leave_kid_jobs.tsv beside the bus
# folder (<home>/fleet/bus, found from this script's own place at <home>/mara), prints one
# line and exits 0.
#
# LEAVE_KID_MODE changes that for tests: "fail" prints "busy" and exits 3, "hang" writes its
# pid to leave_kid_hang.pid beside the jobs file and waits in a child of its own (a grandchild
# of the caller that holds the output open) until it is stopped, "flood" prints without end.
set -u

if [ "$#" -ne 3 ]; then
    echo "want 3 arguments (url expect job), got $#"
    exit 2
fi
url=$1 expect=$2 job=$3

home=$(cd "$(dirname "$0")/.." && pwd)
jobs_file="$home/fleet/bus/leave_kid_jobs.tsv"
mkdir -p "$home/fleet/bus"
printf '%s\t%s\t%s\n' "$job" "$url" "$expect" >> "$jobs_file"

case "${LEAVE_KID_MODE:-}" in
    fail) echo "busy"; exit 3 ;;
    hang) echo $$ > "$home/fleet/bus/leave_kid_hang.pid"; sleep 600 & wait; exit 0 ;;
    flood) while :; do echo "kid watching $url"; done ;;
esac
echo "left $job · watching $url"
exit 0
