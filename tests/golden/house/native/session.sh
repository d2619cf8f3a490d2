# The commands of the native house goldens: the self-checks whose native builds the quick
# goldens leave to a stand-in, here with the real cargo. Sourced by tests/golden/house_golden.sh.
start_stage 01_native
gt compile examples/hello.tn
gt compile "$try/exit3.tn"
gt compile "$try/probe_fails.tn"
gt doctor
gt prove
