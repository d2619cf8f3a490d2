// Build-time settings of the program.
//
// Everything the program knows about its installation is fixed when it is built and lives in
// one generated source file; nothing here is read from the environment at run time. The test
// suite links a second copy whose project folder is a scratch folder in the build tree.
#pragma once

#include <string_view>

namespace tarn {

// The project folder: VERSION, examples/, notes/, out/, releases/ (an absolute path).
std::string_view project_root_text();

// Machine label written into the prove receipt.
std::string_view box_label();

// The PEM file of the authorities the phases' HTTPS requests trust; empty for the system's
// trust store. A private deployment (or a test with hosts of its own) names its own.
std::string_view ca_file_setting();

enum class HostRole { lang, chat, wordmiser, main, fenn, rolf, bimo, carver };

// The host[:port] configured for one host role.
std::string_view host_setting(HostRole role);

}  // namespace tarn
