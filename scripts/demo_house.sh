#!/usr/bin/env bash
# Lays a demo house into a home folder: the sibling agent's stand-in scripts and tile module
# under mara/, and a bus folder holding the kind of files the sibling agents leave there (a
# mail digest, carry and act, stamp files, the last prove receipt, the VRM switch file, honest
# stats, a steal file and two small mail corpora). The project's releases/ gets the sibling's
# release file. Run as: scripts/demo_house.sh <home> [project folder]
#
# The demo house lets every phase and self-check run on a fresh machine with no siblings and no
# network. It never touches a real home unless told to: give it a scratch folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
home=${1:?usage: scripts/demo_house.sh <home> [project folder]}
project=${2:-$src}
mkdir -p "$home"
home=$(cd "$home" && pwd)
bus=$home/fleet/bus/mara

# The sibling's scripts and tile module.
mkdir -p "$home/mara/crew"
install -m 0755 "$src/house/mara/leave_kid_watcher.sh" "$home/mara/leave_kid_watcher.sh"
install -m 0755 "$src/house/mara/tarn_mara_mail.sh" "$home/mara/tarn_mara_mail.sh"
install -m 0644 "$src/house/mara/crew/tile_html.py" "$home/mara/crew/tile_html.py"
mkdir -p "$project/releases"
install -m 0644 "$src/house/releases/mara.json" "$project/releases/mara.json"

mkdir -p "$bus/vrm_mail_corpus" "$bus/tarn_mara_mail_corpus"
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cd "$bus"

cat >TARN_MAIL_DIGEST_NOW.txt <<TXT
# MARA MAIL DIGEST · $stamp
n=2
act=reply to the landlord about the boiler appointment
from=landlord · school
TXT
cat >TARN_MAIL_CARRY.txt <<TXT
# MARA MAIL CARRY · $stamp
act=reply to the landlord about the boiler appointment
cite=TARN_MAIL_DIGEST_NOW.txt
TXT
cat >TARN_MAIL_ACT_NOW.txt <<TXT
# MARA MAIL ACT · $stamp
act=reply to the landlord about the boiler appointment
status=open
TXT
cat >TARN_MARA_MAIL_NOW.txt <<TXT
# MARA MAIL · $stamp
n=2
works=yes
TXT
cat >TARN_VRM_LEARN_NOW.txt <<TXT
# VRM LEARN · $stamp
verdict=GREEN
honest · kept the tuition reminder
TXT
cat >VRM_MAIL_PULL_NOW.txt <<TXT
# VRM MAIL PULL · $stamp
imap ok · 3 new
TXT
cat >TILDA_OPENROUTER_AGENT_FYI.txt <<TXT
# TILDA FYI · $stamp
the openrouter agent is behind on its queue · no chase
TXT
cat >TARN_PROVE_LAST.txt <<TXT
# TARN PROVE · $stamp
verdict=GREEN
exit=0
phase=37
cmd=gototarn prove
TXT
cat >TARN_DEV_COMMUNITY_STEAL.txt <<TXT
# steal file · the siblings name one wedge to learn from
wedge=agent_loops
url=https://dev.example.org/agent-loops
TXT
cat >MARA_KIDS_WATCH_LAW.txt <<TXT
# MARA KIDS WATCH LAW
every kid leaves a receipt before the next turn
TXT
cat >BODO_TARN_HONEST_STATS.json <<TXT
{"bodo": {"good_choice_estimate": 0.2, "note": "about one in five"}}
TXT
cat >TARN_VRM_SWITCH.json <<TXT
{"hybrid": [
  {"path": "$bus/vrm_mail_corpus/0003_school.txt", "kind": "vrm_mail", "score": 420},
  {"path": "$bus/TARN_VRM_LEARN_NOW.txt", "kind": "stamp", "score": 100}
]}
TXT
printf 'Subject: boiler\n\nThe boiler appointment is on Thursday at nine.\n' >vrm_mail_corpus/0001_landlord.txt
printf 'Subject: invoice\n\nThe invoice for the tuition is attached.\n' >vrm_mail_corpus/0002_invoice.txt
printf 'Subject: school\n\nA remind note from the school: the trip ships on Monday.\n' >vrm_mail_corpus/0003_school.txt
printf 'Subject: digest\n\nMara read two mails today; both work.\n' >tarn_mara_mail_corpus/0001_digest.txt
# Oldest first, so that the corpora have a clear newest-first order.
touch -d '3 days ago' vrm_mail_corpus/0001_landlord.txt
touch -d '2 days ago' vrm_mail_corpus/0002_invoice.txt
touch -d '1 day ago' vrm_mail_corpus/0003_school.txt

echo "demo house · $home · bus $bus"
