/*
 * Builds the table of real phase functions and guards the call of an entry. call_pulse turns an
 * empty entry or exhausted memory into an ordinary result object, so its caller has one shape to
 * read. out_of_memory_error recognizes such a result by the ending of its error text, so its
 * wording must stay in step with out_of_memory.
 */
#include "phases/pulses.hpp"

#include <fmt/format.h>

#include <new>

#include "phases/answer.hpp"
#include "phases/brain.hpp"
#include "phases/compress.hpp"
#include "phases/context.hpp"
#include "phases/curious.hpp"
#include "phases/discern.hpp"
#include "phases/feed.hpp"
#include "phases/say.hpp"
#include "phases/watch.hpp"

namespace tarn {

PhasePulses real_pulses() {
    return PhasePulses{
        .feed = feed::pulse,
        .discern = discern::pulse,
        .brain = brain::pulse,
        .compress = compress::pulse,
        .context = context::pulse,
        .curious = curious::pulse,
        .answer = [](const World& world) { return answer::pulse(world); },
        .say = [](const World& world, std::string_view query) { return say::pulse(world, query); },
        .leave_house_doors = watch::leave_house_doors,
    };
}

nlohmann::json out_of_memory(std::string_view name) {
    return {{"ok", false}, {"error", fmt::format("{}: out of memory", name)}};
}

const nlohmann::json* out_of_memory_error(const nlohmann::json& result) {
    if (!result.is_object()) return nullptr;
    auto it = result.find("error");
    if (it == result.end() || !it->is_string()) return nullptr;
    // The pointer leads into result itself, so it is good only while the caller keeps that object
    // alive and unchanged.
    return it->get_ref<const std::string&>().ends_with(": out of memory") ? &*it : nullptr;
}

nlohmann::json call_pulse(const PulseFn& pulse, const World& world, std::string_view name) {
    if (!pulse) return {{"ok", false}, {"error", fmt::format("{} is not built in", name)}};
    try {
        // Only std::bad_alloc is turned into a result; another exception passes through to the
        // caller.
        return pulse(world);
    } catch (const std::bad_alloc&) {
        return out_of_memory(name);
    }
}

}  // namespace tarn
