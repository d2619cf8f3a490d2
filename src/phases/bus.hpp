// The bus readers: how a phase reads the small files it shares with other phases and agents.
//
// Phases meet only through files in the bus folder and the project folder, and several
// processes use those folders at once. Readers therefore treat anything they cannot read or
// parse as missing: a phase never fails because of a file. One header per concept, all of
// them here for the phases that use several:
//   bus_read     bounded reads, whole or streamed
//   bus_lines    lines, picked out or rewritten
//   bus_json     JSON values, whole or one scalar
//   bus_kv       key=value files, both dialects
//   bus_version  the phase number in VERSION
#pragma once

#include "phases/bus_json.hpp"
#include "phases/bus_kv.hpp"
#include "phases/bus_lines.hpp"
#include "phases/bus_read.hpp"
#include "phases/bus_version.hpp"
