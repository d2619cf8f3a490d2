#include "phases/pulses.hpp"

#include <fmt/format.h>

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
        .answer = answer::pulse,
        .say = say::pulse,
        .leave_house_doors = watch::leave_house_doors,
    };
}

nlohmann::json call_pulse(const PulseFn& pulse, const World& world, std::string_view name) {
    if (!pulse) return {{"ok", false}, {"error", fmt::format("{} is not built in", name)}};
    return pulse(world);
}

}  // namespace tarn
