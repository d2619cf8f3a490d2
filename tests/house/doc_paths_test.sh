#!/usr/bin/env bash
# Every path of the checkout that SPEC.md, the README and ARCHITECTURE.md name in backticks
# exists: a reader who follows one finds the file. A path counts when its first folder is one of
# the checkout's own (src/, cli/, tests/, ...) or it is one of the top-level files; paths under
# the home folder, absolute paths and what a build or a run makes (out/, build/, releases/) are
# the machine's, not the checkout's. A pattern (`tests/editors/*.tn`) must match something.
#   doc_paths_test.sh <source checkout> [document ...]
set -uo pipefail
source_dir=$1
shift
documents=("$@")
((${#documents[@]})) || documents=("$source_dir/SPEC.md" "$source_dir/README.md" "$source_dir/ARCHITECTURE.md")

checkout_folders='src|cli|lsp|tests|bench|fuzz|house|editors|examples|notes|scripts|tools'
top_files='SPEC.md|README.md|ARCHITECTURE.md|VERSION|CMakeLists.txt'
# Made by scripts/setup.sh on the machine, not kept in the checkout.
made_by_setup='tests/editors/node_modules'

failed=0
checked=0
for doc in "${documents[@]}"; do
    # Spans in backticks, fenced blocks left out (their text is commands and programs).
    while IFS= read -r path; do
        [[ $path =~ ^($checkout_folders)(/|$) || $path =~ ^($top_files)$ ]] || continue
        [[ $path == "$made_by_setup" ]] && continue
        checked=$((checked + 1))
        # The pattern is expanded, quoted parts aside: a plain path stays as it is.
        matches=$(cd "$source_dir" && compgen -G "$path")
        if [[ -z $matches ]]; then
            echo "FAIL: ${doc#"$source_dir"/} names \`$path\`, which is not in the checkout"
            failed=$((failed + 1))
        fi
    done < <(awk '/^```/ { fenced = !fenced; next } !fenced' "$doc" |
        grep -o '`[^`]*`' | tr -d '`' | grep -E '^[A-Za-z0-9_.*/-]+$' | sort -u)
done

echo "document paths: $checked checked, $failed missing"
((failed == 0))
