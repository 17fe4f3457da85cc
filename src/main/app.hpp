#pragma once
// The application's services and the order in which they start and stop.

#include "http/http.hpp"
#include "http/net.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"

namespace pyrelith {

struct App {
    qts::Context tasks;
    qio::Context files;
    qlf::Context logs;
    // The client of the application's own requests; the "net" mount has its own.
    http::Client http;
    // What the "net" mount starts with; read by `start`.
    http::Net_Options net_options;
};

// Installs the log files as the calling thread's logger, then starts the task
// system, the file system (whose "net" mount is the network client's, with
// its cache "home://net-cache.zip"), the log files and the HTTP client.
void start(App& app);
// Stops what `start` started: the log files, the HTTP client, the file
// system (which writes the net cache's index) and the task system last.
void stop(App& app);

}  // namespace pyrelith
