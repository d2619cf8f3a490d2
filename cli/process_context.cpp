#include "cli/process_context.hpp"

#include <utility>

#include "base/build_config.hpp"
#include "base/paths.hpp"

namespace tarn::cli {

Context process_context() {
    Context ctx;
    ctx.project_root = project_root();
    ctx.home = home_text(env_raw("HOME"));
    HttpOptions http_options;
    http_options.ca_file = ca_file_setting();
    ctx.http = http_client(std::move(http_options));
    // Probes trust the system's store, as the natively built programs do; the authority file of
    // the build is the phases' own.
    ctx.http.get = http_get;
    ctx.run = process_runner();
    ctx.env = process_env();
    ctx.out = console_out();
    ctx.warn = console_err();
    return ctx;
}

World process_world() {
    World world;
    static_cast<Context&>(world) = process_context();
    world.hosts = HostSettings::built_in();
    world.clock = date_clock(world.run);
    return world;
}

}  // namespace tarn::cli
