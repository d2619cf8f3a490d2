#!/usr/bin/env bash
# The JUnit files of gates and doctor, GREEN and RED, checked against the common JUnit schema
# (xmllint) and read by a second, independent reader (junitparser on xml.etree).
# usage: junit_test.sh <source dir> <gototarn test build> <its project folder>
# Exit 77 (skipped) when xmllint or junitparser is missing.
set -euo pipefail
src=$1 bin=$2 root=$3
here="$src/tests/phases/reports"
# Debian's own Python, where python3-junitparser installs.
py=/usr/bin/python3
command -v xmllint >/dev/null || { echo "xmllint not found (Debian package libxml2-utils)"; exit 77; }
"$py" -c 'import junitparser' 2>/dev/null || {
    echo "junitparser not found (Debian package python3-junitparser)"; exit 77; }

home=$(mktemp -d) cwd=$(mktemp -d)
river="$root/examples/gates/RIVER.tn" hello="$root/examples/hello.tn"
saved_hello=$(mktemp)
had_hello=0
[ -f "$hello" ] && { cp "$hello" "$saved_hello"; had_hello=1; }
cleanup() {
    rm -rf "$home" "$cwd" "$river"
    if [ "$had_hello" = 1 ]; then cp "$saved_hello" "$hello"; else rm -f "$hello"; fi
    rm -f "$saved_hello"
}
trap cleanup EXIT
report="$root/out/report"
mkdir -p "$(dirname "$river")"

run() { (cd "$cwd" && HOME="$home" "$bin" "$@" >/dev/null 2>&1) || true; }

check() { # file suite tests failures [failed names...]
    xmllint --noout --schema "$here/junit.xsd" "$1"
    "$py" "$here/junit_read.py" "$@"
}

printf 'main:\n  print "river"\n' >"$river"
run gates
check "$report/gates.junit.xml" gates 1 0

# A FAIL text with markup and a control byte in it.
printf 'main:\n  run "<nope> & \x01"\n' >"$river"
run gates
check "$report/gates.junit.xml" gates 1 1 "gate pack"

printf 'main:\n  exit 3\n' >"$river"
run gates
check "$report/gates.junit.xml" gates 1 1 "gate pack"
grep -q 'FAIL exit 3' "$report/gates.junit.xml"

# The doctor ends at its second step when hello.tn is missing: both steps fail.
rm -f "$hello"
run doctor
check "$report/doctor.junit.xml" doctor 2 2 "parse hello" "run hello"
echo "junit: all files valid and read alike"
