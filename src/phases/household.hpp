// The sibling mail pull and the learn pack, as the tick pass and the chore ring both run them.
//
// The two callers differ on purpose in a few points, each one named here rather than copied:
// whether a missing mail script counts as a pull, whether the pull reads our standard input,
// which tiles file the pack writes and whether it makes that file's folder.
#pragma once

#include <string_view>

#include "phases/world.hpp"

namespace tarn {

struct MailPullRules {
    bool missing_script_passes;  // no script to run: true counts as pulled, false as failed
    bool reads_our_input;        // our standard input (the script may ask); else empty input
};

// Runs the sibling's mail pull, output dropped, in our process group (its own children are its
// business, and a Ctrl-C reaches it too), stopped alone at the mail pull's limit. True when it
// exited 0 in time, or as the rules say when there is no script.
bool run_mail_pull(const World& world, const MailPullRules& rules);

struct LearnPackRules {
    std::string_view tiles_name;  // the tiles file in the bus's compress folder
    bool makes_folder;            // make the compress folder first
};

// Packs the fat fixture into the bus's compress folder; a missing fixture is no failure, so
// false only when it is there and will not pack.
bool run_learn_pack(const World& world, const LearnPackRules& rules);

}  // namespace tarn
