#!/usr/bin/env bash
# The manual pages must pass `mandoc -T lint` without a message, so that man renders them
# as written. Which other pages the machine has installed is not the pages' fault: cross
# references to them (cargo(1), crontab(5)) and the state of the machine's page index are
# the only messages let through.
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
((failed == 0)) && echo "manual pages lint clean"
exit $failed
