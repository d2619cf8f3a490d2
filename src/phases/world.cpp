/*
 * Builds the World value that phases receive and answers its lookups. process_world fills the
 * fields from the process and the build settings, while the folder methods derive their paths from
 * home or project_root at each call, so a changed field shows in the next path.
 */
#include "phases/world.hpp"

#include <utility>

#include "base/build_config.hpp"
#include "base/paths.hpp"

namespace tarn {

namespace {

// Both factories below walk this list, so a role left out would keep an empty host string with no
// compile error.
constexpr HostRole all_roles[] = {HostRole::lang, HostRole::chat,  HostRole::wordmiser,
                                  HostRole::main, HostRole::fenn,  HostRole::rolf,
                                  HostRole::bimo, HostRole::carver};

}  // namespace

HttpClient http_client(HttpOptions options) {
    // The lambda holds its own copy of the options, so the client stays usable after this call
    // returns.
    return HttpClient{
        .fetch_all =
            [options](std::span<const FetchRequest> requests, const FetchDone& on_done) {
                http_fetch_each_with(requests, options, on_done);
            },
    };
}

HostSettings HostSettings::built_in() {
    HostSettings hosts;
    for (HostRole role : all_roles) hosts.set(role, std::string(host_setting(role)));
    return hosts;
}

HostSettings HostSettings::all_on(std::string_view host) {
    HostSettings hosts;
    for (HostRole role : all_roles) hosts.set(role, std::string(host));
    return hosts;
}

fs::path World::bus_dir() const { return bus_dir_under(home); }

fs::path World::mirror_dir() const { return mirror_dir_under(home); }

fs::path World::tile_cache_dir() const { return tile_cache_under(project_root); }

std::optional<std::string> World::env_text(std::string_view name) const {
    // The qualifier is needed: the member of the same name hides the free function.
    return tarn::env_text(env, name);
}

World process_world() {
    World world;
    world.project_root = project_root();
    world.home = home_text(process_home_env());
    world.hosts = HostSettings::built_in();
    world.run = process_runner();
    // Takes the runner assigned just above; in the other order the clock would be given an unset
    // one.
    world.clock = date_clock(world.run);
    HttpOptions http_options;
    http_options.ca_file = ca_file_setting();
    world.http = http_client(std::move(http_options));
    world.env = process_env();
    world.out = console_out();
    world.warn = console_err();
    return world;
}

}  // namespace tarn
