// The tile command: packing, unpacking and the pack cache from the command line.
//
// A thin layer over the tile files module: it checks the sub-command and its arguments (a
// usage line and status 2 on a mistake), calls one operation and turns its outcome into a
// status line and an exit status.
#pragma once

#include <span>
#include <string>

namespace tarn::cli {

// `rest` holds the sub-command and its arguments.
int tile_command(std::span<const std::string> rest);

}  // namespace tarn::cli
