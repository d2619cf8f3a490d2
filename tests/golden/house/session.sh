# The commands of the quick house goldens, in the order a user's session would run them: each
# sees the files the ones before it left. Sourced by tests/golden/house_golden.sh, which gives
# `start_stage NAME` (the commands after it go to NAME.golden) and `gt ARGS...` (one command,
# run from the project folder); the small programs of house/programs/ lie in $try.

start_stage 01_usage
gt
gt x
gt help
gt versions
gt Version
gt --ver
gt watchdoors
gt parse
gt parse examples/hello.tn examples/hello.tn
gt run
gt compile
gt version
gt -V
gt --version extra

start_stage 02_programs
gt parse examples/hello.tn
gt parse examples/door_cb1_tapme.tn
gt parse examples/lex/lex_bad_escape.tn
gt parse examples/missing.tn
gt run examples/hello.tn
gt run "$try/files.tn"
gt run "$try/exit3.tn"
gt run "$try/unknown_probe.tn"
gt run "$try/probe_fails.tn"
gt run examples/tile_pack.tn
gt check
gt check examples/selfhost_on_fail.tn
# The stand-in cargo only prints; what a native program does past that is the native kind's.
gt compile examples/hello.tn

start_stage 03_tiles
gt tile
gt tile bogus
gt tile pack
gt tile pack examples/fixtures/hello_tile.html
gt tile pack examples/fixtures/hello_tile.html out/golden/hello.tiles
gt tile pack examples/fixtures/hello_tile.html out/golden/hello_again.tiles
gt tile pack examples/missing.html out/golden/missing.tiles
gt tile unpack out/golden/hello.tiles out/golden/hello.html
gt tile unpack out/golden/missing.tiles out/golden/missing.html
gt tile cache
gt tile cache stats
gt tile cache status
gt tile cache bogus
gt tile cache clear
gt tile cache stats
gt tile doctor

start_stage 04_phases
gt feed bogus
gt feed
gt feed pulse
gt discern bogus
gt discern now
gt brain bogus
gt brain last
gt brain
gt brain last
gt context bogus
gt context
gt context huge
gt compress bogus
gt compress email
gt compress pulse
gt say
gt say what is the boiler appointment
gt curious
gt ask
gt answer
gt watch
gt watch doors
gt watch house
gt watch https://door.tarn.invalid/ "Example" golden_job
gt watch https://door.tarn.invalid/
gt next list
gt next
gt chore
gt chore list

start_stage 05_tick
gt tick bogus
gt tick
gt grow once
gt tick pulse

start_stage 06_checks
gt learn
gt gates
gt doctor
gt prove
gt flow
gt tile cache stats
