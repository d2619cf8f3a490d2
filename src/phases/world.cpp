/*
 * Fills the host table, either from the build settings or with one host for all roles, and derives
 * the bus and mirror folders from the home folder.
 */
#include "phases/world.hpp"

#include "base/paths.hpp"

namespace tarn {

namespace {

// Both factories below walk this list, so a role left out of it would keep an empty host.
constexpr HostRole all_roles[] = {HostRole::lang, HostRole::chat,  HostRole::wordmiser,
                                  HostRole::main, HostRole::fenn,  HostRole::rolf,
                                  HostRole::bimo, HostRole::carver};

}  // namespace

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

}  // namespace tarn
