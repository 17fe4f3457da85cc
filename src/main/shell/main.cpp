// Pyrelith: the process entry.

#include "main/shell/app.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/startup.hpp"

int main(int argc, char** argv) {
    // The global tables exist before anything else runs.
    pyrelith::init_builtin_tables(argc, argv);
    return pyrelith::run_application(pyrelith::app, pyrelith::args());
}
