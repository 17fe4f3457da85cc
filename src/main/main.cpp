// Pyrelith: start-up and shutdown of the application's services.

#include "main/app.hpp"

namespace pyrelith {

App app;

int main(int /*argc*/, char** /*argv*/) {
    start(app);
    stop(app);
    return 0;
}

}  // namespace pyrelith

int main(int argc, char** argv) { return pyrelith::main(argc, argv); }
