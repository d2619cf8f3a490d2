#include "cli/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/console.hpp"
#include "cli/checks/checks.hpp"
#include "cli/phase_command.hpp"
#include "cli/program_commands.hpp"
#include "cli/tile_commands.hpp"

namespace tarn::cli {

namespace {

// How many arguments after the command word a command reads. `exactly` is enforced; with
// `any` the command reads what it needs and ignores the rest.
enum class Arity { any, exactly_one };

using Handler = int (*)(std::span<const std::string> rest);

// One table row. The word is a view and owns nothing, which works because the rows are built from
// string literals.
struct Command {
    std::string_view word;
    Arity arity;
    Handler handler;
};

constexpr std::array commands = {
    Command{"version", Arity::any, version_command},
    Command{"-V", Arity::any, version_command},
    Command{"--version", Arity::any, version_command},
    Command{"parse", Arity::exactly_one, parse_command},
    Command{"run", Arity::exactly_one, run_command},
    Command{"check", Arity::any, check_command},
    Command{"compile", Arity::exactly_one, compile_command},
    Command{"doctor", Arity::any, doctor_command},
    Command{"gates", Arity::any, gates_command},
    Command{"prove", Arity::any, prove_command},
    Command{"flow", Arity::any, prove_command},
    Command{"learn", Arity::any, learn_command},
    Command{"tile", Arity::any, tile_command},
    Command{"brain", Arity::any, phase_command<PhaseId::brain>},
    Command{"compress", Arity::any, phase_command<PhaseId::compress>},
    Command{"context", Arity::any, phase_command<PhaseId::context>},
    Command{"discern", Arity::any, phase_command<PhaseId::discern>},
    Command{"feed", Arity::any, phase_command<PhaseId::feed>},
    Command{"say", Arity::any, phase_command<PhaseId::say>},
    Command{"curious", Arity::any, phase_command<PhaseId::curious>},
    Command{"ask", Arity::any, phase_command<PhaseId::curious>},
    Command{"answer", Arity::any, phase_command<PhaseId::answer>},
    Command{"tick", Arity::any, phase_command<PhaseId::tick>},
    Command{"grow", Arity::any, phase_command<PhaseId::tick>},
    Command{"next", Arity::any, phase_command<PhaseId::chore>},
    Command{"chore", Arity::any, phase_command<PhaseId::chore>},
    Command{"watch", Arity::any, phase_command<PhaseId::watch>},
};

// Command words are 2 to 9 bytes long; anything else is a usage error before any lookup.
constexpr std::size_t min_word_len = 2;
// The bounds fit the table: `-V` has 2 bytes and `--version` has 9. A longer word added to the
// table would be refused before the lookup until this is raised.
constexpr std::size_t max_word_len = 9;

// Adjacent literals join into one string, and each row carries its own line feed, the last one
// included.
constexpr std::string_view usage_text =
    "usage: gototarn version\n"
    "       gototarn doctor              — Phase 17 · BRAIN+ · toolchain\n"
    "       gototarn gates               — Phase 17 · RIVER.tn · G1–G28\n"
    "       gototarn doctor              — Phase 18 · DISCERN+ · toolchain\n"
    "       gototarn gates               — Phase 18 · RIVER · discern\n"
    "       gototarn prove               — Phase 18 · discern · VRM logs\n"
    "       gototarn flow                — grow · same as prove (river verb)\n"
    "       gototarn learn               — Phase 14 · tile receipts · density measure\n"
    "       gototarn brain [pulse]       — Phase 17 · Tarn own brain · cite disk\n"
    "       gototarn discern [pulse]     — Phase 18 · judge VRM logs · never null pick\n"
    "       gototarn feed [pulse]        — Phase 22 · internet allowlist · harder challenges\n"
    "       gototarn context [pulse]     — Phase 23 · HUGE disk context · vs Alexa/Gemini\n"
    "       gototarn compress [pulse]    — Phase 25 · email disk gzip · small CPU\n"
    "       gototarn tick|grow           — Phase 26 · one small-CPU river pass · do it all\n"
    "       gototarn say [query]         — Phase 27 · speak from disk · not LLM\n"
    "       gototarn watch <url> [expect] [job] — Phase 29 · leave kid · Mara builds\n"
    "       gototarn watch doors         — leave kids on house doors\n"
    "       gototarn next|chore [list]   — Phase 31 · rotate chore · always grow\n"
    "       gototarn curious|ask         — Phase 34 · ask from disk · want to know\n"
    "       gototarn answer              — Phase 35 · lock one steal · not crawl\n"
    "       gototarn tile doctor         — Phase 8 · host tongue roundtrip\n"
    "       gototarn tile pack <in> <out.tiles>\n"
    "       gototarn tile unpack <in.tiles> <out>\n"
    "       gototarn tile cache [stats|clear] — Phase 19 · pack hash cache\n"
    "       gototarn parse   <file.tn>\n"
    "       gototarn run     <file.tn>\n"
    "       gototarn check   [file.tn]   — default: examples/door_cb1_tapme.tn\n"
    "       gototarn compile <file.tn>   — native buddy-compile (Phase 4)\n";

}  // namespace

// Compares the row's handler, not its spelling, so a new alias for version_command is recognised
// here without a change. The end test must come first, since an unknown word has no row to read.
bool is_version_word(std::string_view word) {
    auto it = std::ranges::find(commands, word, &Command::word);
    return it != commands.end() && it->handler == version_command;
}

void print_usage() { err(usage_text); }

int dispatch(const std::vector<std::string>& args) {
    // Guards both args[1] and begin() + 2 below. With exactly two arguments the remaining span is
    // empty but valid.
    if (args.size() < 2) return print_usage(), 2;
    std::string_view word = args[1];
    if (word.size() < min_word_len || word.size() > max_word_len) return print_usage(), 2;

    auto it = std::ranges::find(commands, word, &Command::word);
    if (it == commands.end()) return print_usage(), 2;

    // A view into args, without copying: `gototarn watch URL ok` gives the handler two strings,
    // URL and ok. It is valid only while args lives, which covers the handler's call.
    std::span<const std::string> rest(args.begin() + 2, args.end());
    // `parse` with no file has size 0 and with two files has size 2; both stop here, so the
    // handler can rely on rest[0].
    if (it->arity == Arity::exactly_one && rest.size() != 1) return print_usage(), 2;
    return it->handler(rest);
}

}  // namespace tarn::cli
