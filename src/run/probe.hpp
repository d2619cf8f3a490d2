// Probes: the interpreter's checks of HTTP endpoints.
//
// A probe is a list of GETs and expectations on the most recent response; evaluating it stops
// at the first failure.
#pragma once

#include <expected>
#include <string>

#include "base/http.hpp"
#include "lang/ast.hpp"

namespace tarn {

// Runs the probe's steps with the getter; the first failure's message, or success.
std::expected<void, std::string> eval_probe(const ProbeDef& probe, const HttpGet& get);

}  // namespace tarn
