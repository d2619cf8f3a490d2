#!/usr/bin/env bash
# Installs what gototarn needs to build, test and run, from Debian's packages. Idempotent:
# packages already present are left alone. Runs as root (or through sudo when available).
#   scripts/setup.sh [--tests]
# --tests (scripts/test.sh) adds what only the test suite uses and a user's machine need not
# carry; scripts/run.sh and scripts/install.sh call it without.
set -euo pipefail

tests=0
case "${1:-}" in
    --tests) tests=1 ;;
    "") ;;
    *)
        echo "usage: scripts/setup.sh [--tests]" >&2
        exit 2
        ;;
esac

packages=(
    # build
    cmake g++ ninja-build pkg-config git ccache
    # libraries
    libcurl4 libcurl4-openssl-dev libdeflate-dev zlib1g-dev nlohmann-json3-dev libfmt-dev libutf8proc-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev hyperfine python3 openssl ca-certificates libssl-dev
    # fuzzing (libFuzzer with the sanitizers)
    clang-16 libclang-rt-16-dev
    # crates for natively compiled Tarn programs, used offline from Debian's registry
    librust-ureq-dev librust-flate2-dev
    # the machine side: manual pages (read and linted), the tick's timer units (verified),
    # completion loaded on first use and tried in each shell it is written for, the Vim
    # syntax tried in a Vim that has syntax highlighting (vim-tiny has none)
    man-db mandoc systemd bash-completion zsh fish vim
    # the reports: JUnit files checked against the schema (xmllint) and read by a second
    # reader (junitparser); the status page opened in a real, headless browser
    libxml2-utils python3-junitparser chromium
    # the language server tried in a real editor's client
    neovim
)
# For the test command only: the metrics file checked by promtool (in Debian's prometheus) and
# served by a node_exporter that the test starts itself. Debian starts both packages' services
# on installing them, a Prometheus server and an exporter listening on every address; the test
# needs neither running, so the ones this set-up installed are stopped and disabled again below.
test_daemons=(prometheus prometheus-node-exporter)
# curl scrapes that exporter (a minimal Debian has libcurl but not its command).
[ $tests -eq 1 ] && packages+=("${test_daemons[@]}" curl)
# The grammar tests' tool comes from npm. A machine with its own Node.js (and npm with it) keeps
# it; Debian's npm is added only where there is none, as it would not sit beside another one.
command -v npm >/dev/null || packages+=(npm)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# The services of the test-only packages installed just now: stopped and kept from starting at
# boot. Where systemd does not run (a container) nothing was started, and systemctl's failure
# is no failure of the set-up. A machine that had the packages before keeps its services as
# they were.
installed_daemons=()
for p in "${missing[@]}"; do
    for d in "${test_daemons[@]}"; do [ "$p" = "$d" ] && installed_daemons+=("$p"); done
done
if [ ${#installed_daemons[@]} -gt 0 ]; then
    as_root systemctl disable --now "${installed_daemons[@]}" >/dev/null 2>&1 || true
fi

# Natively compiled programs take their crates from Debian's registry (no network needed).
"$(dirname "$0")/cargo-offline.sh"

# The test tools that come from npm, each pinned by its folder's package-lock.json and installed
# into that folder's node_modules: the TextMate grammar's test tool (tests/editors) and the
# browser test's driver, puppeteer-core, which uses Debian's chromium and downloads no browser
# of its own (tests/browser). A folder whose installed tool is the pinned release is left
# alone. Without a tool its test is skipped, not failed, so a machine that cannot reach npm
# still builds and tests the rest.
npm_tool() {
    local dir=$1 tool=$2 what=$3
    dir=$(cd "$(dirname "$0")/../$dir" && pwd)
    if [ -f "$dir/node_modules/$tool/package.json" ] && command -v node >/dev/null &&
        node -e 'const [d, t] = process.argv.slice(1);
                 const pinned = require(d + "/package.json").devDependencies[t];
                 process.exit(require(d + "/node_modules/" + t + "/package.json").version === pinned ? 0 : 1);' \
            "$dir" "$tool"; then
        return 0
    fi
    if ! command -v npm >/dev/null; then
        echo "setup: npm not found; $what will be skipped" >&2
    elif ! (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
        echo "setup: npm could not install $tool; $what will be skipped" >&2
    fi
}
npm_tool tests/editors vscode-tmgrammar-test "the grammar tests"
npm_tool tests/browser puppeteer-core "the browser test"
