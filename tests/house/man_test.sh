#!/usr/bin/env bash
# The manual pages must pass `mandoc -T lint` without a message, so that man renders them
# as written. Which other pages the machine has installed is not the pages' fault: cross
# references to them (cargo(1), crontab(5)) and the state of the machine's page index are
# the only messages let through. The examples that keep a tick's JSON must keep JSON.
#   man_test.sh <source checkout>
# Exit 77 (skipped) when mandoc is not installed.
set -uo pipefail
source_dir=$1
if ! command -v mandoc >/dev/null; then
    echo "SKIP: mandoc is not installed (Debian package mandoc; scripts/setup.sh installs it)"
    exit 77
fi
pages=("$source_dir/house/man/gototarn.1" "$source_dir/house/man/tarn.5")
pages+=("$source_dir/house/man/tarn-lsp.1")

failed=0
# Both at once, so that each page's reference to the other is found.
out=$(mandoc -T lint "${pages[@]}" 2>&1)
real=$(grep -v -e 'STYLE: referenced manual not found' -e 'mandoc.db' <<<"$out")
if [[ -n $real ]]; then
    echo "FAIL: mandoc -T lint:"
    echo "$real"
    failed=1
fi
# The terminal rendering must not lose text to an unknown macro or escape.
for page in "${pages[@]}"; do
    text=$(mandoc -T utf8 "$page" 2>&1)
    if [[ -z $text ]] || grep -q 'mandoc:' <<<"$text"; then
        echo "FAIL: mandoc -T utf8 $page"
        failed=1
    fi
done
# Each example that keeps a tick's JSON in tick.json must leave JSON there, with a stand-in
# program that prints what the pass prints (the compress step's pack line before the result)
# and writes its result to the bus as the pass does.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/fleet/bus/mara"
cat >"$work/bin/gototarn" <<'EOF'
#!/bin/sh
echo "pack · plain=9B · tiles=77B · n=19 · save≈-755.6% · cache=HIT · → fat_7l.tiles"
printf '{\n  "ok": true\n}\n' | tee "$HOME/fleet/bus/mara/TARN_TICK_LAST.json"
EOF
chmod +x "$work/bin/gototarn"
examples=$(sed -n 's/^\.Dl \$ \(TARN_TICK_WATCH=0 gototarn tick.*tick\.json.*\)$/\1/p' "${pages[0]}")
[[ -n $examples ]] || { echo "FAIL: no tick example keeps tick.json"; failed=1; }
while IFS= read -r example; do
    [[ -n $example ]] || continue
    rm -f "$work/tick.json"
    (cd "$work" && HOME=$work/home PATH=$work/bin:$PATH bash -c "$example" >/dev/null 2>&1)
    if ! python3 -m json.tool "$work/tick.json" >/dev/null 2>&1; then
        echo "FAIL: the example does not leave JSON in tick.json: $example"
        failed=1
    fi
done <<<"$examples"
((failed == 0)) && echo "manual pages lint clean"
exit $failed
