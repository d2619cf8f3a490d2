#!/usr/bin/env bash
# The curious and answer commands against the `date` children they start, in a scratch HOME
# whose bus holds every file curious asks about (small, as sibling agents leave them):
#   curious              2 children (result, text report; the always-grow file exists)
#   answer, locked       3 children (curious's 2, the "refreshed" stamp)
#   answer, answering    5 children (curious's 2, result, text report, steal file stamp);
#                        its previous result is removed before each run, so it answers anew
# Each command's mean is divided by that many times the mean of one `date` child, in wall time
# and in CPU time (user + system, children included). `gototarn version` is measured beside them:
# the program's own start, which no phase can avoid, sets the floor of each ratio at
# (version + k date) / (k date) for k children.
# Usage: bench/source_phases.sh [path/to/gototarn] [runs]
# The program is the one given (default build/gototarn); answering writes its releases copy into
# the project folder it was built with. The scratch HOME is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/gototarn}")
runs=${2:-200}

[ -x "$binary" ] || { echo "source_phases: no executable at $binary (build it first)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "source_phases: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bus=$home/fleet/bus/mara
mkdir -p "$bus"
printf 'n=3\nworks=yes\n' >"$bus/TARN_MARA_MAIL_NOW.txt"
printf '# digest\nthread=a\n' >"$bus/TARN_MAIL_DIGEST_NOW.txt"
printf '# TARN FEED · t\nverdict=GREEN\npick=gototarn_wire\n' >"$bus/TARN_FEED_NOW.txt"
printf '# TARN DISCERN · t\nverdict=GREEN\npick=vrm_04\n' >"$bus/TARN_DISCERN_NOW.txt"
printf 'behind on corpus\n' >"$bus/TILDA_OPENROUTER_AGENT_FYI.txt"
printf 'wedge=agent_loops\nurl=https://video.example/1\n' >"$bus/TARN_DEV_COMMUNITY_STEAL.txt"
HOME=$home "$binary" answer >/dev/null  # lays the always-grow file and locks the wedge

date_cmd="date -u +%Y-%m-%dT%H:%M:%SZ"
HOME=$home hyperfine -N --warmup 20 --runs "$runs" --export-json "$home/locked.json" \
    "$date_cmd" "$binary curious" "$binary answer" "$binary version"
HOME=$home hyperfine -N --warmup 20 --runs "$runs" --export-json "$home/answering.json" \
    --prepare "rm -f $bus/TARN_ANSWER_LAST.json" "$date_cmd" "$binary answer" "$binary version"

python3 - "$home/locked.json" "$home/answering.json" <<'PY'
import json, sys
locked = json.load(open(sys.argv[1]))["results"]
answering = json.load(open(sys.argv[2]))["results"]
rows = [("curious", locked, 1, 2), ("answer, locked", locked, 2, 3),
        ("answer, answering", answering, 1, 5)]
cpu = lambda r: r["user"] + r["system"]
print(f"{'command':<18} {'wall ms':>8} {'date ms':>8} {'k':>2} {'wall ratio':>10} {'floor':>6}"
      f" {'cpu ms':>7} {'date cpu':>8} {'cpu ratio':>9} {'floor':>6}")
for name, results, i, k in rows:
    cmd, date, version = results[i], results[0], results[-1]
    print(f"{name:<18} {cmd['mean']*1e3:8.2f} {date['mean']*1e3:8.2f} {k:2d}"
          f" {cmd['mean'] / (k * date['mean']):10.2f}"
          f" {(version['mean'] + k * date['mean']) / (k * date['mean']):6.2f}"
          f" {cpu(cmd)*1e3:7.2f} {cpu(date)*1e3:8.2f} {cpu(cmd) / (k * cpu(date)):9.2f}"
          f" {(cpu(version) + k * cpu(date)) / (k * cpu(date)):6.2f}")
PY
