/*
 * Runs a Python HTTP and TLS server as a child process and gives tests its URLs, its log and some
 * helpers for qio and qts contexts. Server::get starts the server on first use and shares it
 * through g_server. Starting makes a certificate with openssl, spawns the script with a pipe as
 * its stdin, then polls for the file that holds its ports. The global test environment drops the
 * server in TearDown, and the destructor closes the pipe before it waits for the child.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace http_test {
namespace {

std::unique_ptr<Server> g_server;

// Waits for a child at most `limit`, killing it when it overstays.
bool wait_child(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    const bool exited = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!exited) {
        kill(pid, SIGKILL);
        // A blocking wait is fine after SIGKILL, and it reaps the child so that no zombie remains.
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into args, which is taken by value and so stays alive and writable until
    // the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 && wait_child(pid, std::chrono::seconds(60));
}

void clear_proxies() {
    // A proxy or CA setting inherited from the developer's shell could divert loopback requests or
    // change which certificates are accepted.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        unsetenv(name);
    }
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        clear_proxies();
        // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
        // whole test process.
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { Server::stop(); }
};

// The initializer registers the environment before main runs; googletest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// GET over a plain socket, bounded in time; the body, or empty.
std::string fetch(int port, std::string_view path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    // The ten seconds apply to each blocking call, not to the whole exchange; the capped read loop
    // keeps the total finite.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // HTTP/1.0 without keep-alive lets the server's close mark the end of the body, so no
        // length or chunk parsing is needed.
        const std::string req = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[65536];
            for (int i = 0; i < 10000; ++i) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                out.append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    // The blank line ends the headers: in "HTTP/1.0 200 OK\r\n\r\nhi" it is found at 15, so the
    // body starts at 19.
    const size_t body = out.find("\r\n\r\n");
    return body == std::string::npos ? std::string{} : out.substr(body + 4);
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so even a zero limit checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<std::string> read_when_ready(qio::Context& ctx, const std::string& virtual_path) {
    qio::Stream_Ptr s = qio::stream_open_file(ctx, virtual_path, {qio::File_Flag::READ});
    if (!s) {
        ADD_FAILURE() << "cannot open " << virtual_path;
        return std::nullopt;
    }
    EXPECT_TRUE(wait_until([&] { return qio::stream_ready(*s); }));
    const std::optional<uint64_t> size = qio::stream_size(*s);
    std::optional<std::string> out;
    // An unknown size yields nullopt, while an empty file yields an empty string without a read.
    if (size) {
        out.emplace(*size, '\0');
        if (*size > 0) {
            EXPECT_EQ(qio::stream_read_at(*s, out->data(), *size, 0), *size);
        }
    }
    qio::stream_close(s);
    return out;
}

Server& Server::get() {
    if (!g_server) {
        std::unique_ptr<Server> s(new Server);
        if (!s->start()) {
            ADD_FAILURE() << "the loopback test server did not start";
            throw std::runtime_error("no test server");
        }
        // Stored only after a successful start; on failure the local pointer's destructor cleans
        // up, and a later call tries again.
        g_server = std::move(s);
    }
    return *g_server;
}

void Server::stop() { g_server.reset(); }

bool Server::start() {
    clear_proxies();
    const std::string cert = dir_ / "cert.pem";
    const std::string key = dir_ / "key.pem";
    if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
              "subjectAltName=IP:127.0.0.1"})) {
        return false;
    }
    ca_file_ = cert;

    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the child; if it inherited that end, it would hold
    // its own stdin open and never see end of input. The dup2 onto stdin below survives the exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    const std::string port_file = dir_ / "ports";
    std::vector<std::string> args = {"/usr/bin/python3", PYR_HTTP_TEST_SERVER, "--port-file", port_file,
                                     "--cert", cert, "--key", key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    // Stored before rc is checked, so the destructor closes it even when the spawn failed.
    stdin_fd_ = pipe_fds[1];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // The port file's appearance is the signal that the server is up. On a timeout pid_ stays set,
    // so the destructor still ends the child.
    const bool listening = wait_until([&] { return access(port_file.c_str(), R_OK) == 0; }, std::chrono::seconds(30));
    if (!listening) return false;
    std::ifstream in(port_file);
    in >> port_ >> tls_port_ >> legacy_port_;
    return port_ > 0 && tls_port_ > 0 && legacy_port_ > 0;
}

Server::~Server() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the server leaves at end of input
    // The guard matters because waitpid and kill give -1 a wider meaning: any child, and every
    // process that may be signalled.
    if (pid_ > 0 && !wait_child(pid_, std::chrono::seconds(5))) {
        // wait_child has killed it
    }
}

std::string Server::host(bool tls) const { return "127.0.0.1:" + std::to_string(tls ? tls_port_ : port_); }
std::string Server::url(std::string_view path) const { return "http://" + host(false) + std::string(path); }
std::string Server::tls_url(std::string_view path) const { return "https://" + host(true) + std::string(path); }
std::string Server::legacy_tls_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(legacy_port_) + std::string(path);
}

std::vector<std::string> Server::log(std::string_view part) const {
    // A failed fetch gives an empty result, just like a log with no matching line; an empty part
    // matches every line.
    std::istringstream lines(fetch(port_, "/log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

Held_Worker::Held_Worker(qts::Context& tasks) {
    // With exactly one worker, a task that blocks it keeps everything queued later from running.
    // If this setup fails, holding_ is left as it was.
    if (!qts::resize(tasks, 1) || !wait_until([&] { return qts::worker_count(tasks) == 1; })) return;
    qts::queue_fn(tasks, [state = state_] {
        state->held = true;
        // The limit frees the worker after a minute even if release is never set.
        wait_until([&] { return state->release.load(); }, std::chrono::seconds(60));
    });
    holding_ = wait_until([this] { return state_->held.load(); });
}

Tasks::Tasks() { qts::init(ctx, {}); }
Tasks::~Tasks() { qts::fini(ctx); }

std::string test_name() {
    // This is null outside a running test, so call it only from within one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        // Parameterized tests have slashes in their names: "Inst/Suite" with "Case/0" becomes
        // "Inst_Suite_Case_0", usable as a single path component.
        if (c == '/') c = '_';
    }
    return name;
}

}  // namespace http_test
