// Pyrelith: the process entry.

#include "main/shell/app.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/run_mode.hpp"
#include "main/shell/startup.hpp"
#include "qam/fbx_process.hpp"
#include "qio/dialog.hpp"
#include "qio/process.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // A reader of one FBX file for the program that started it: nothing of
    // the application starts.
    if (argc >= 2 && std::string_view(argv[1]) == qam::fbx_reader_flag)
        return qam::fbx_reader_main(std::vector<std::string_view>(argv, argv + argc));
    // The supervisor of a post-export command: it ends the command's process
    // group when this program dies, however it dies.
    if (argc >= 2 && std::string_view(argv[1]) == qio::process_supervisor_flag)
        return qio::process_supervisor_main(std::vector<std::string_view>(argv, argv + argc));
    // One GTK file chooser for the program that started it: the toolkit and
    // its connection to the display live and end in that process alone.
    if (argc >= 2 && std::string_view(argv[1]) == qio::file_chooser_flag)
        return qio::file_chooser_main(std::vector<std::string_view>(argv, argv + argc));
    // Help and version are printed before anything starts: no log, no
    // window, with or without a display.
    if (const std::optional<std::string> text = pyrelith::informational_output(pyrelith::make_args(argc, argv))) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // The global tables exist before anything else runs.
    pyrelith::init_builtin_tables(argc, argv);
    return pyrelith::run_application(pyrelith::app, pyrelith::args());
}
