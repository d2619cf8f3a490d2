// tile doctor: the sibling's own tile module and this program's tile layer read each other.
#include <fmt/format.h>

#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "cli/checks/checks.hpp"
#include "cli/checks/self_checks.hpp"
#include "cli/process_context.hpp"
#include "lang/parser.hpp"
#include "run/interp.hpp"

namespace tarn::cli {

namespace {

// The check runs in the sibling's Python. Its two folders come in as arguments, never spliced
// into the text: the home folder (where the module lives) and this program's project folder
// (where this program's tiles are).
constexpr std::string_view check_script = R"PY(import os, sys
home, root = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(home, "mara", "crew"))
import tile_html
sample = "<html><body><p>hello tarn · pure like a river · tile bridge</p></body></html>"
packed = tile_html.pack_html(sample)
if packed.get("ok") is not True:
    print("FAIL pack", packed)
    sys.exit(1)
back = tile_html.unpack_html(packed["tiles"])
if back.get("ok") is not True or back.get("html") != sample:
    print("FAIL roundtrip", back)
    sys.exit(1)
hello_tiles = os.path.join(root, "out", "tile_s2", "hello.tiles")
if os.path.exists(hello_tiles):
    with open(hello_tiles, encoding="utf-8") as f:
        got = tile_html.unpack_html(f.read())
    with open(os.path.join(root, "examples", "fixtures", "hello_tile.html"), encoding="utf-8") as f:
        want = f.read()
    if got.get("ok") is not True or got.get("html") != want:
        print("FAIL cross crew←tarn", got)
        sys.exit(1)
    print("tile doctor · cross crew←tarn OK")
fat_tiles = os.path.join(root, "out", "tile_s2", "fat_7l.tiles")
if os.path.exists(fat_tiles):
    with open(fat_tiles, encoding="utf-8") as f:
        got = tile_html.unpack_html(f.read())
    html = got.get("html")
    if isinstance(html, str):
        html = html.encode("utf-8")
    with open(os.path.join(root, "examples", "fixtures", "fat_7l.html"), "rb") as f:
        want = f.read()
    if got.get("ok") is not True or html != want:
        print("FAIL cross fat crew←tarn")
        sys.exit(1)
    print("tile doctor · cross fat crew←tarn OK")
print("tile doctor · pack/unpack OK")
print("n_tiles", packed.get("n_tiles"), "tile_bytes", packed.get("tile_bytes"))
print("law", packed.get("law"), "· wire≠bitidentical · cross-unpack OK")
print("tile doctor · GREEN · Phase 8")
)PY";

// The script has no business running for long: two minutes bound a hung interpreter.
constexpr std::chrono::seconds check_script_limit{120};
// 1,048,576 bytes, a quarter of what the other children may print; the script writes only a few
// lines.
constexpr std::size_t check_capture_limit = std::size_t{1} << 20;

}  // namespace

int tile_doctor_command() {
    const Context ctx = process_context();
    const std::string home = ctx.env("HOME").value_or(".");
    const fs::path module = fs::path(home) / "mara" / "crew" / "tile_html.py";
    if (!tarn::is_regular_file(module)) {
        errf("tile doctor · RED · missing {}\n", module.string());
        return 1;
    }
    out("tile doctor · host tongue · ");
    SpawnOptions options;
    options.time_limit = check_script_limit;
    options.capture_limit = check_capture_limit;
    auto ran = ctx.run(
        {"python3", "-c", std::string(check_script), home, ctx.project_root.string()}, options);
    if (!ran) {
        errf("FAIL {}\n", ran.error());
        return 1;
    }
    if (ran->timed_out) {
        errf("FAIL {}\n", timed_out_text(check_script_limit));
        return 1;
    }
    if (!ran->success()) {
        err("FAIL\n");
        err(utf8_lossy(ran->err));
        err(utf8_lossy(ran->out));
        return 1;
    }
    out(ran->out);

    out("tile doctor · door_tile · ");
    auto program =
        parse_discarding(text_or_empty(example_under(ctx.project_root, "door_tile.tn").string()));
    if (!program) {
        outf("FAIL parse {}\n", program.error());
        return 1;
    }
    auto result = run(*program, ctx);
    if (!result) {
        outf("FAIL {}\n", result.error());
        return 1;
    }
    if (*result != 0) {
        outf("FAIL exit {}\n", *result);
        return 1;
    }
    out("OK\ntile doctor · GREEN · Phase 8\n");
    return 0;
}

}  // namespace tarn::cli
