// learn: the learn phase in this process's world, and its verdict line.
#include "phases/learn.hpp"

#include "base/console.hpp"
#include "base/json_member.hpp"
#include "cli/checks/checks.hpp"
#include "cli/process_context.hpp"

namespace tarn::cli {

int learn_command(std::span<const std::string>) {
    const bool ok = read_ok(learn::pulse(process_world()));
    out(ok ? "learn · GREEN · Phase 14\n" : "learn · RED\n");
    return ok ? 0 : 1;
}

}  // namespace tarn::cli
