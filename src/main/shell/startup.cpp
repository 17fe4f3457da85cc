/*
 * Fills the process-wide state once at start-up: the argument list first, then other modules'
 * tables, the random seed last. A flag set on entry makes a second call fatal.
 */
#include "main/shell/startup.hpp"

#include "graph/parameters.hpp"
#include "qse/fatal.hpp"
#include "qts/random.hpp"
#include "qui/sdl/input_maps.hpp"
#include "qui/text_commands.hpp"

namespace pyrelith {
namespace {

std::vector<std::string_view> g_args;
bool g_initialised = false;

}  // namespace

std::vector<std::string_view> make_args(int argc, char** argv) {
    std::vector<std::string_view> list;
    // A negative argc would turn into a huge size_t and make reserve throw, so it counts as 0.
    list.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) list.emplace_back(argv[i]);
    return list;
}

std::span<const std::string_view> args() { return g_args; }

void init_builtin_tables(int argc, char** argv) {
    if (g_initialised) qse::fatal_message("The built-in tables are built once");
    g_initialised = true;

    g_args = make_args(argc, argv);
    qui::init_multiline_commands();
    graph::init_sublabels();
    qui_sdl::init_input_maps();
    // Last: two runs draw different sequences; there is no fixed seed.
    qts::seed_random(qts::cycle_counter());
}

}  // namespace pyrelith
