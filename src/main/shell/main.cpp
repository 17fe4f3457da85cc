// Pyrelith: the process entry.

#include "main/shell/app.hpp"
#include "main/shell/startup.hpp"

namespace pyrelith {

int main() {
    start(app);
    stop(app);
    return 0;
}

}  // namespace pyrelith

int main(int argc, char** argv) {
    // The global tables exist before anything else runs.
    pyrelith::init_builtin_tables(argc, argv);
    return pyrelith::main();
}
