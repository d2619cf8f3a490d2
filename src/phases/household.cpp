#include "phases/household.hpp"

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/spawn.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {

bool run_mail_pull(const World& world, const MailPullRules& rules) {
    const fs::path script = sibling_script_under(world.home, "tarn_mara_mail.sh");
    if (!tarn::is_regular_file(script)) return rules.missing_script_passes;
    SpawnOptions options;
    options.out = Stream::discard;
    options.err = Stream::discard;
    options.inherit_in = rules.reads_our_input;
    options.own_group = false;
    options.time_limit = world.limits.mail_pull;
    auto ran = world.run({"bash", script.string(), "pull"}, options);
    // A script stopped at its limit counts as failed, whatever its exit state says.
    return ran && !ran->timed_out && ran->success();
}

bool run_learn_pack(const World& world, const LearnPackRules& rules) {
    const fs::path fixture = world.project_root / "examples" / "fixtures" / "fat_7l.html";
    if (!tarn::is_regular_file(fixture)) return true;
    const fs::path tiles = world.bus_dir() / "tarn_compress" / rules.tiles_name;
    if (rules.makes_folder) (void)make_dirs(tiles.parent_path());
    return pack_file(world, fixture.string(), tiles.string()).has_value();
}

}  // namespace tarn
