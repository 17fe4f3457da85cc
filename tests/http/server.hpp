#pragma once
// The loopback test server (server.py), started once per test process on
// first use and stopped when the tests end, and a test task system.
//
// The server listens on 127.0.0.1 only, plain and with TLS under a
// self-signed certificate made by the openssl command line. Proxy variables
// are cleared before any transfer so requests go straight to loopback.

#include "http/http.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace http_test {

class Server {
public:
    // The running server; fails the calling test when it cannot start.
    static Server& get();
    static void stop();

    std::string url(std::string_view path) const;      // http://127.0.0.1:PORT/path
    std::string tls_url(std::string_view path) const;  // https://127.0.0.1:PORT/path
    // https://127.0.0.1:PORT/path on a listener that speaks TLS 1.0 and 1.1 only.
    std::string legacy_tls_url(std::string_view path) const;
    std::string host(bool tls) const;                  // 127.0.0.1:PORT
    const std::string& ca_file() const { return ca_file_; }
    // The request log lines that contain `part`.
    std::vector<std::string> log(std::string_view part) const;

    ~Server();

private:
    Server() = default;
    bool start();
    pyr_test::Temp_Dir dir_;
    std::string ca_file_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    int tls_port_ = 0;
    int legacy_port_ = 0;
};

// Polls `done` every millisecond until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Opens a virtual path for reading, waits until it is ready and reads it
// whole; nothing when its size cannot be had. A path that does not open
// fails the calling test.
std::optional<std::string> read_when_ready(qio::Context& ctx, const std::string& virtual_path);

// A task system for one test, finished at the end of the test.
struct Tasks {
    qts::Context ctx;
    Tasks();
    ~Tasks();
};

// Shrinks the task system to one worker and keeps that worker busy until
// `release` (or the end of the scope), so requests stay pending meanwhile.
class Held_Worker {
public:
    explicit Held_Worker(qts::Context& tasks);
    ~Held_Worker() { release(); }
    bool holding() const { return holding_; }
    void release() { state_->release = true; }

private:
    struct State {
        std::atomic<bool> held{false}, release{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();  // shared with the holding task
    bool holding_ = false;
};

// A unique path element for the current test.
std::string test_name();

}  // namespace http_test
