#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds gototarn for this checkout
# (the checkout is the project folder), puts it on the path as ~/bin/gototarn, lays a demo
# house into out/demo-home and runs the self-checks there: `doctor`, then `prove`, which runs
# every example and every phase and ends with one verdict.
#
# The demo house stands in for the sibling agents (their scripts, their tile module and the
# files they leave in the bus folder), so nothing here needs the network or touches the real
# home. To run against a real house, run `gototarn prove` with HOME as it is.
#
# It installs with its manual pages and completions under ~/share.
#
# The whole output goes to out/run.log. The screen gets one line per stage with its time, the
# verdict lines of doctor and prove, every FAIL line, and at the end the verdict, the count
# of prove's steps, the receipt and the log. The exit status is prove's (or that of the
# first stage that failed).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/out/demo-home
log=$root/out/run.log
mkdir -p out
: >"$log"
on_terminal=0
[ -t 1 ] && on_terminal=1

# Shown and logged.
say() { printf '%s\n' "$*" | tee -a "$log"; }

# While a stage runs on a terminal: its name, the seconds so far and the log's last line,
# overwritten in place every second.
follow() {
    local name=$1 start=$2 last
    while sleep 1; do
        last=$(tail -n 1 "$log" | tr -d '\r' | cut -c1-50)
        printf '\r\033[K%s · %ss · %s' "$name" $((SECONDS - start)) "$last"
    done
}

# logged NAME COMMAND...: runs the command with its output in the log (at a terminal, the
# stage's seconds shown in place meanwhile); its status is left in `status` and the log's
# length before it in `from`.
logged() {
    local name=$1 follower=
    shift
    printf '\n== %s: %s\n' "$name" "$*" >>"$log"
    from=$(wc -l <"$log")
    if ((on_terminal)); then
        follow "$name" "$SECONDS" &
        follower=$!
    fi
    status=0
    "$@" >>"$log" 2>&1 || status=$?
    if [ -n "$follower" ]; then
        kill "$follower" 2>/dev/null || true
        wait "$follower" 2>/dev/null || true
        printf '\r\033[K'
    fi
}

# stage NAME COMMAND...: runs the command, then shows one line with the stage's time. A stage
# that fails shows the end of its output and ends the job.
stage() {
    local name=$1 start=$SECONDS
    logged "$@"
    if ((status != 0)); then
        say "$name · FAIL · status $status · $((SECONDS - start)) s · the end of its output:"
        sed -n '/^== '"$name"': /,$p' "$log" | tail -n 15
        say "log: $log"
        exit "$status"
    fi
    say "$name · $((SECONDS - start)) s"
}

# check NAME COMMAND...: a self-check; its verdict line and FAIL lines are shown in full.
check() {
    local name=$1 start=$SECONDS
    logged "$@"
    say "$name · $((SECONDS - start)) s"
    tail -n +"$((from + 1))" "$log" | grep -a -e 'FAIL' -e "^$name · GREEN" -e "^$name · RED" || true
    return "$status"
}

# The build uses every core, and ccache where it is there: scripts/install.sh then takes the
# same objects from it instead of compiling them all again.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build_program() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_PROJECT_ROOT="$root" \
        "${launcher[@]}"
    cmake --build build -j"$(nproc)" --target tarn_programs
}

# The demo HOME hides the real one, and with it cargo's home (its offline crate source) and
# rustup's toolchains: hand both along so that native builds keep working offline.
export CARGO_HOME=${CARGO_HOME:-$HOME/.cargo}
export RUSTUP_HOME=${RUSTUP_HOME:-$HOME/.rustup}
if [ -z "${CARGO:-}" ]; then
    CARGO=$(command -v cargo || echo "$CARGO_HOME/bin/cargo")
    export CARGO
fi

say "run · log: $log"
stage set-up scripts/setup.sh
# What the set-up changed in the user's cargo configuration is said on the screen too.
grep -a '^cargo-offline: ' "$log" || true
stage build build_program
stage install cmake --install build --prefix "$HOME"
# Whether the program can be run by name once this script is over.
on_path=0
case ":$PATH:" in *":$HOME/bin:"*) on_path=1 ;; esac
export PATH="$HOME/bin:$PATH"
stage "demo house" bash -c 'rm -rf "$1" && scripts/demo_house.sh "$1" "$2" && gototarn version' _ \
    "$demo" "$root"

doctor_status=0
check doctor env HOME="$demo" gototarn doctor || doctor_status=$?
prove_status=0
if ((doctor_status == 0)); then
    prove_from=$(($(wc -l <"$log") + 1))
    check prove env HOME="$demo" gototarn prove || prove_status=$?
    # A step of prove begins with its label "prove · <step> · " (the header and the verdict
    # aside); what the programs it runs print may follow, and its result is an OK or a FAIL
    # after the label or at the start of a later line.
    read -r passed failed < <(tail -n +"$prove_from" "$log" | awk '
        /^prove · / && !/^prove · (Phase 37 · |GREEN · |RED$|[0-9]+ s$)/ { steps++ }
        steps && (/^FAIL/ || /^prove · [^·]* · FAIL/) { failed[steps] = 1 }
        END { n = 0; for (s in failed) n++; print steps - n, n }')
fi

echo
if ((doctor_status != 0)); then
    say "verdict: RED · doctor failed (status $doctor_status); prove did not run"
    status=$doctor_status
elif ((prove_status == 0)); then
    say "verdict: GREEN · prove steps: $passed passed, $failed failed"
    status=0
else
    say "verdict: RED · prove steps: $passed passed, $failed failed"
    status=$prove_status
fi
say "receipt: $demo/fleet/bus/mara/TARN_PROVE_NOW.txt"
# doctor, prove and the tick prove runs each rewrite the status page and their JUnit files.
say "status page: $root/out/report/index.html (xdg-open it)"
say "log: $log"
((on_path)) || say "run: add $HOME/bin to PATH to run gototarn by name"
exit "$status"
