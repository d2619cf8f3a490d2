#!/usr/bin/env bash
# The files for other tools, read by the real tools: gototarn.prom checked by promtool and
# served by a node_exporter started here on 127.0.0.1 (textfile collector only), badge.svg
# read by xmllint, status.json held against the history, after GREEN and RED runs.
# usage: summaries_test.sh <source dir> <gototarn test build> <its project folder>
# Exit 77 (skipped) when promtool, prometheus-node-exporter, xmllint or curl is missing.
set -euo pipefail
src=$1 bin=$2 root=$3
exporter=/usr/bin/prometheus-node-exporter
command -v promtool >/dev/null || { echo "promtool not found (Debian package prometheus)"; exit 77; }
[ -x "$exporter" ] || { echo "node_exporter not found (Debian package prometheus-node-exporter)"; exit 77; }
command -v xmllint >/dev/null || { echo "xmllint not found (Debian package libxml2-utils)"; exit 77; }
command -v curl >/dev/null || { echo "curl not found"; exit 77; }

home=$(mktemp -d) cwd=$(mktemp -d)
river="$root/examples/gates/RIVER.tn" report="$root/out/report"
exporter_pid=
cleanup() {
    if [ -n "$exporter_pid" ]; then kill "$exporter_pid" 2>/dev/null || true; wait "$exporter_pid" 2>/dev/null || true; fi
    rm -rf "$home" "$cwd" "$river"
}
trap cleanup EXIT
mkdir -p "$(dirname "$river")" "$home/mara" "$home/fleet/bus/mara"
rm -rf "$report"
fail() { echo "FAIL: $*"; exit 1; }
run() { (cd "$cwd" && HOME="$home" TARN_TICK_MARA_MAIL=0 "$bin" "$@" >/dev/null 2>&1) || true; }

check_files() { # what the last run should have made the house: GREEN or RED
    promtool check metrics <"$report/gototarn.prom" || fail "promtool: $report/gototarn.prom"
    xmllint --noout "$report/badge.svg" || fail "badge.svg is not XML"
    grep -q "<title>gototarn: $1" "$report/badge.svg" || fail "badge title: $(cat "$report/badge.svg")"
    python3 - "$report" "$1" <<'PY' || fail "status.json against the history"
import datetime, json, sys
report, state = sys.argv[1:]
status = json.load(open(f"{report}/status.json"))
passes = [json.loads(l) for l in open(f"{report}/ticks.jsonl") if l.strip()]
assert status["schema"] == 1, status["schema"]
assert status["headline"]["state"] == state == passes[-1]["verdict"], status["headline"]
since = passes[-1]["ts"]
for p in reversed(passes):
    if p["verdict"] != state: break
    since = p["ts"]
assert status["headline"]["since"] == since, (status["headline"], since)
written = datetime.datetime.fromisoformat(status["written"].replace("Z", "+00:00"))
day = [p for p in passes
       if written - datetime.datetime.fromisoformat(p["ts"].replace("Z", "+00:00")) <= datetime.timedelta(hours=24)]
up = status["uptime"]["24h"]
assert up["passes"] == len(day) and up["green"] == sum(p["verdict"] == "GREEN" for p in day), up
tick = status["commands"]["tick"]
assert tick["verdict"] == state, tick
failed = [s["name"] for s in passes[-1]["steps"] if not s["ok"]]
assert [f["step"] for f in tick["failed"]] == failed, (tick["failed"], failed)
assert all(f["reason"] for f in tick["failed"]), tick["failed"]
PY
}

# GREEN: a gate pack that passes, then two ticks with the stand-in siblings.
printf 'main:\n  print "river"\n' >"$river"
run gates
cp "$src/house/mara/leave_kid_watcher.sh" "$src/house/mara/tarn_mara_mail.sh" "$home/mara/"
echo 6 >"$home/fleet/bus/mara/TARN_GROW_CURSOR"
run tick
echo 6 >"$home/fleet/bus/mara/TARN_GROW_CURSOR"
run tick
check_files GREEN
# RED: without the watcher the house doors fail, and the reason says so.
rm "$home/mara/leave_kid_watcher.sh"
echo 6 >"$home/fleet/bus/mara/TARN_GROW_CURSOR"
run tick
check_files RED
grep -q 'leave_kid_watcher.sh' "$report/status.json" || fail "the watch step's reason is not in status.json"
printf 'main:\n  exit 3\n' >"$river"
run gates
promtool check metrics <"$report/gototarn.prom" || fail "promtool after a RED gates"
grep -qx 'gototarn_last_run_green{command="gates"} 0' "$report/gototarn.prom" || fail "gates not RED"
grep -qx 'gototarn_last_run_green{command="tick"} 0' "$report/gototarn.prom" || fail "tick rows lost"

# A node_exporter of our own, on a free port, reading only the report folder.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$report" >"$cwd/exporter.log" 2>&1 &
exporter_pid=$!
scraped=
for _ in $(seq 50); do
    scraped=$(curl -sf "http://127.0.0.1:$port/metrics" 2>/dev/null) && break
    sleep 0.1
done
[ -n "$scraped" ] || { cat "$cwd/exporter.log"; fail "node_exporter did not answer"; }
grep -qx 'node_textfile_scrape_error 0' <<<"$scraped" || fail "textfile scrape error: $(grep textfile <<<"$scraped")"
for name in $(grep -v '^#' "$report/gototarn.prom" | sed 's/[{ ].*//' | sort -u); do
    grep -q "^$name{" <<<"$scraped" || grep -q "^$name " <<<"$scraped" || fail "node_exporter does not serve $name"
done
echo "summaries: promtool, node_exporter, xmllint and the history agree"
