#!/usr/bin/env bash
# Stand-in for the sibling agent's mail script, for tests and benchmarks.
#
# "pull" writes what the sibling leaves in the bus after reading mail (<home>/fleet/bus/mara,
# found from this script's place at <home>/mara): the digest TARN_MAIL_DIGEST_NOW.txt, the
# carry note TARN_MAIL_CARRY.txt and the act TARN_MAIL_ACT_NOW.txt, each with an act= line.
# Other words exit 2.
#
# MARA_MAIL_MODE changes that for tests: "fail" exits 4 without writing, "hang" waits until
# stopped. MARA_MAIL_ACT sets the act (default: reply to the landlord).
set -u

[ "${1:-}" = "pull" ] || { echo "usage: tarn_mara_mail.sh pull" >&2; exit 2; }

case "${MARA_MAIL_MODE:-}" in
    fail) exit 4 ;;
    hang) exec sleep 600 ;;
esac

home=$(cd "$(dirname "$0")/.." && pwd)
bus="$home/fleet/bus/mara"
mkdir -p "$bus"
act=${MARA_MAIL_ACT:-reply to the landlord}
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)

write() {  # whole files only: readers must never see half of one
    printf '%s' "$2" > "$bus/.$1.tmp" && mv -f "$bus/.$1.tmp" "$bus/$1"
}
write TARN_MAIL_DIGEST_NOW.txt "# MARA MAIL DIGEST · $stamp
n=3
works=yes
act=$act
"
write TARN_MAIL_CARRY.txt "# MARA MAIL CARRY · $stamp
act=$act
context=three mails · one act
why=the digest asks for it
"
write TARN_MAIL_ACT_NOW.txt "# MARA MAIL ACT · $stamp
act=$act
"
exit 0
