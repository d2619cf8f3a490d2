#!/usr/bin/env bash
# Installs what gototarn needs to build, test and run, from Debian's packages. Idempotent:
# packages already present are left alone. Runs as root (or through sudo when available).
set -euo pipefail

packages=(
    # build
    cmake g++ ninja-build pkg-config git ccache
    # libraries
    libcurl4 libcurl4-openssl-dev libdeflate-dev nlohmann-json3-dev libfmt-dev libutf8proc-dev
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
)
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

# Natively compiled programs take their crates from Debian's registry (no network needed).
"$(dirname "$0")/cargo-offline.sh"

# The TextMate grammar's test tool, pinned by tests/editors/package-lock.json, into
# tests/editors/node_modules. Without it the grammar test is skipped, not failed, so a
# machine that cannot reach npm still builds and tests the rest.
editors=$(cd "$(dirname "$0")/../tests/editors" && pwd)
if [ -x "$editors/node_modules/.bin/vscode-tmgrammar-test" ]; then
    :
elif ! command -v npm >/dev/null; then
    echo "setup: npm not found; the grammar tests will be skipped" >&2
elif ! (cd "$editors" && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "setup: npm could not install vscode-tmgrammar-test; the grammar tests will be skipped" >&2
fi

# The browser test's driver, puppeteer-core pinned by tests/browser/package-lock.json (it uses
# Debian's chromium and downloads no browser of its own). Without it that test is skipped.
browser=$(cd "$(dirname "$0")/../tests/browser" && pwd)
if [ -d "$browser/node_modules/puppeteer-core" ]; then
    :
elif ! command -v npm >/dev/null; then
    echo "setup: npm not found; the browser test will be skipped" >&2
elif ! (cd "$browser" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "setup: npm could not install puppeteer-core; the browser test will be skipped" >&2
fi
