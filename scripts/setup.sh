#!/usr/bin/env bash
# Installs what gototarn needs to build, test and run, from Debian's packages. Idempotent:
# packages already present are left alone. Runs as root (or through sudo when available).
set -euo pipefail

packages=(
    # build
    cmake g++ ninja-build pkg-config git
    # libraries
    libcurl4 libcurl4-openssl-dev libdeflate-dev nlohmann-json3-dev libfmt-dev libutf8proc-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev hyperfine python3 openssl ca-certificates libssl-dev
    # fuzzing (libFuzzer with the sanitizers)
    clang-16 libclang-rt-16-dev
    # crates for natively compiled Tarn programs, used offline from Debian's registry
    librust-ureq-dev librust-flate2-dev
)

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
