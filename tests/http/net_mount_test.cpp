// The net mount against the loopback HTTPS server, with the clock injected.

#include "http/net.hpp"
#include "qio/fixture.hpp"
#include "qio/zip.hpp"
#include "server.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; spawn_to_file passes it on to the child.
extern char** environ;

namespace {

using http_test::Server;

constexpr int64_t T0 = 951868800;  // Wed, 01 Mar 2000 00:00:00 GMT
// The time as the mounts see it, moved by hand in each test. It is atomic because workers may read
// it while a test sets it.
std::atomic<int64_t> g_now{T0};

// `prefix` padded to a multiple of four bytes and followed by 28 bytes
// chosen so that the whole has the cache key `target`. Each of the four
// lanes is steered by 7 bytes of its own, found by meeting in the middle:
// the last 3 bytes of a lane add at most 123 * (33^2 + 33 + 1) to it, so a
// table of those sums answers which 4 bytes before them hit the target.
std::string colliding(std::string prefix, const http::Net_Key& target) {
    // Letters and digits only, so the added bytes can stand in a URL's query without escaping.
    static constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    while (prefix.size() % 4 != 0) prefix += 'x';
    // Runs the prefix through the same steps as the cache key: start value 5381, factor 33, byte i
    // into lane i % 4.
    uint32_t lane[4] = {5381, 5381, 5381, 5381};
    for (size_t i = 0; i < prefix.size(); ++i) lane[i % 4] = lane[i % 4] * 33 + static_cast<uint8_t>(prefix[i]);
    const uint32_t goal[4] = {uint32_t(target.lo), uint32_t(target.lo >> 32), uint32_t(target.hi),
                              uint32_t(target.hi >> 32)};
    // Powers of 33 that move a lane past the bytes still to come: p3 past three of them, p7 past
    // all seven. Both are meant modulo 2^32, as the lanes are.
    const uint32_t p3 = 33 * 33 * 33;
    const uint32_t p7 = p3 * p3 * 33;
    // The index is the sum itself, up to 123 * 1123 = 138129; -1 marks a sum that no three
    // characters give.
    std::vector<int32_t> tail(123 * (33 * 33 + 33 + 1) + 1, -1);  // sum of the last 3 bytes -> their indices
    const int n = static_cast<int>(ALPHABET.size());
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c) {
                const uint32_t sum = uint32_t(ALPHABET[a]) * 33 * 33 + uint32_t(ALPHABET[b]) * 33 + uint32_t(ALPHABET[c]);
                // Three indices packed as digits of base n. If several triples have the same sum
                // the last one stays, and any of them will do.
                tail[sum] = (a * n + b) * n + c;
            }
    std::string lanes[4];
    for (int j = 0; j < 4; ++j) {
        // Tries the first four bytes in order, up to 62^4 = 14776336 of them, and stops at the
        // first that works.
        for (int x = 0; x < n * n * n * n && lanes[j].empty(); ++x) {
            const int d[4] = {x / (n * n * n), x / (n * n) % n, x / n % n, x % n};
            uint32_t head = 0;
            for (int k : d) head = head * 33 + uint32_t(ALPHABET[k]);
            // The finished lane is lane * 33^7 + head * 33^3 + tail modulo 2^32. Solved for tail,
            // this is the sum that the last three bytes have to add; the unsigned wrap-around is
            // intended.
            const uint32_t need = goal[j] - lane[j] * p7 - head * p3;
            if (need >= tail.size() || tail[need] < 0) continue;
            const int t = tail[need];
            for (int k : d) lanes[j] += ALPHABET[k];
            lanes[j] += ALPHABET[t / (n * n)];
            lanes[j] += ALPHABET[t / n % n];
            lanes[j] += ALPHABET[t % n];
        }
    }
    // Deals the lanes out again, one byte of each in turn. The prefix has a length divisible by
    // four, so each byte falls into the lane it was computed for. A lane without a solution is
    // filled with '?', and the caller sees that the key does not match.
    for (int i = 0; i < 7; ++i) {
        for (const std::string& l : lanes) prefix += l.empty() ? '?' : l[i];
    }
    return prefix;
}

// Starts a program with its standard output going to a file and `extra`
// ("NAME=value") added to this process's environment.
pid_t spawn_to_file(std::vector<std::string> args, const std::string& output, std::vector<std::string> extra = {}) {
    // argv and envp point into the strings of args and extra, which are parameters by value and so
    // live until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    // The additions come after the inherited variables and do not remove one of the same name.
    for (auto& e : extra) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the file itself, so its output can be read there while it is still running.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH:
    // argv[0] has to be a path.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a child and tells whether it ended by itself with status 0. The 40 seconds are longer
// than the 30 that net_child holds on at most. The pid must be that of a started child: callers
// check it first, because -1 would make kill address every process it may signal.
bool exits_cleanly(pid_t pid) {
    int status = 0;
    if (!http_test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(40))) {
        kill(pid, SIGKILL);
        // Collects the killed child, so that no zombie is left behind.
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixture for a net mount that caches in an archive under the test's own home directory. SetUp
// puts clock and certificate into options before it mounts, since the mount works with what it is
// given then; a derived fixture or test that wants other limits sets them before mounting or calls
// remount.
class Net : public qio_test::Fs {
protected:
    http_test::Tasks tasks;
    // Handed to the mount by address, so it has to outlive it.
    http::Net_Options options;
    // Set by mount_net. After an unmount it is stale until the next mount_net.
    qio::Mount* net = nullptr;
    Server* server = nullptr;

    void SetUp() override {
        Fs::SetUp();
        ctx.qts_ctx = &tasks.ctx;
        // The clock is global, so each test puts it back to its start.
        g_now = T0;
        server = &Server::get();
        options.clock = [] { return g_now.load(); };
        options.client.ca_file = server->ca_file();
        mount_net();
    }

    // ASSERT_NE leaves only this helper; a caller goes on even if the mount failed.
    void mount_net() {
        http::use_net_mount(ctx, &options);
        net = qio::mount_net(ctx);
        ASSERT_NE(net, nullptr);
    }
    // Ends the mount (which writes the index) and starts it again.
    void remount() {
        {
            // unmount_unlocked leaves the locking to its caller. The block ends the guard before
            // the mount is made again.
            qts::Recursive_Guard g(ctx.mount_mutex);
            qio::unmount_unlocked(ctx, *net);
        }
        mount_net();
    }
    // Looks the instance up through net on each call. The reference ends with the mount and must
    // not be kept across a remount.
    http::Net_Mount& instance() { return *static_cast<http::Net_Mount*>(net->instance); }
    // The entry stored for a mount path (host and route, without a scheme), copied under the
    // cache's mutex because workers may be storing a body at the same time.
    std::optional<http::Net_Cache_Entry> entry(std::string_view path) {
        http::Net_Cache& c = instance().cache;
        qts::Mutex_Guard g(c.mutex);
        auto it = c.entries.find(http::net_cache_key(path));
        if (it == c.entries.end()) return std::nullopt;
        return it->second;
    }

    // The mount path of a route of the TLS server.
    std::string path(std::string_view route) const { return server->host(true) + std::string(route); }
    std::string url(std::string_view route) const { return "https://" + path(route); }
    // A resource of its own per test (and per suffix), with a hit counter.
    static std::string name(std::string_view suffix = "") { return http_test::test_name() + std::string(suffix); }
    // The query steers the answer: cc sets Cache-Control, body and size the content. By default
    // the body is the resource's name and the hit number, as in "name#0", so the text read tells
    // which download it came from.
    static std::string resource(std::string_view query = "", std::string_view suffix = "") {
        return "/r/" + name(suffix) + "?" + std::string(query);
    }
    std::vector<std::string> requests(std::string_view suffix = "") const {
        // The '?' closes the name, so that "_1" does not also match the requests of "_11".
        return server->log("/r/" + name(suffix) + "?");
    }
    // Where the archive keeps the body of a mount path: the name is derived from the cache key
    // alone.
    std::string body_path(std::string_view mount_path) const {
        return "net-cache://" + http::net_body_name(http::net_cache_key(mount_path));
    }

    std::optional<std::string> read(const std::string& virtual_path) {
        return http_test::read_when_ready(ctx, virtual_path);
    }
};

TEST_F(Net, OperationsOfAReadOnlyFileSystem) {
    const qio::Mount_Operations& ops = *net->operations;
    EXPECT_EQ(ops.name, "net");
    EXPECT_EQ(ops.temp, nullptr);
    const std::string p = path(resource());
    EXPECT_FALSE(ops.open(*net, p, {qio::File_Flag::READ, qio::File_Flag::WRITE}));
    EXPECT_FALSE(ops.open(*net, p, {qio::File_Flag::CREATE}));
    // Opening for writing or creating is turned down before any request is made.
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(ops.truncate(*net, nullptr, 0));
    EXPECT_FALSE(ops.flush(*net, nullptr));
    EXPECT_FALSE(ops.remove(*net, p));
    EXPECT_FALSE(ops.rename(*net, p, p + "x"));
    EXPECT_FALSE(ops.mkdir(*net, p));
    EXPECT_FALSE(ops.rmdir(*net, p));
    EXPECT_FALSE(ops.list(*net, p));
    EXPECT_FALSE(ops.query(*net, p));
    EXPECT_EQ(ops.abspath(*net, p), p);
    EXPECT_EQ(ops.write_at(*net, nullptr, "x", 1, 0), 0u);

    // A read of nothing never waits, not even for a transfer that stalls.
    qio::Stream_Ptr s = qio::stream_open_file(ctx, url("/stall?" + http_test::test_name()), {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    // The transfer stalls, so the file stays unready for the whole test and the read below cannot
    // succeed by luck.
    EXPECT_FALSE(qio::stream_ready(*s));
    char c;
    EXPECT_EQ(ops.read_at(*net, s->file, &c, 0, 0), 0u);
    qio::stream_close(s);  // hands the running transfer back; the end of the mount aborts it
}

TEST_F(Net, AFreshBodyIsServedWithoutARequestUnderEveryScheme) {
    const std::string route = resource("cc=max-age%3D100");
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_NE(requests()[0].find("tls GET"), std::string::npos);
    // The lifetime is 101 and not 100: with no Age field the age counts as -1, and 100 - (-1) =
    // 101.
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0, 101, 0}));

    g_now = T0 + 100;  // the last fresh second
    // All four spellings lead to one entry: neither the scheme nor a slash at the end is part of
    // the key.
    for (const std::string& again : {url(route), "http://" + path(route), "net://" + path(route), url(route) + "/"}) {
        EXPECT_EQ(read(again), http_test::test_name() + "#0") << again;
    }
    EXPECT_EQ(requests().size(), 1u);

    g_now = T0 + 101;  // now == time + lifetime: stale
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#1");
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0 + 101, 101, 0}));
}

// While network paths are not allowed nothing is opened, not even a stored
// body, and no request leaves; the refusal names the host and nothing of
// a user name or password. Allowed again, the same path is read.
TEST_F(Net, NothingIsOpenedWhileNetworkPathsAreNotAllowed) {
    const std::string route = resource("cc=max-age%3D100");
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");  // stored now
    // The host as the refusals below name it, without route or query.
    const std::string host = std::string(qio::net_host(path(route)));
    ctx.net_allowed = false;
    // net_path_refused gives the host if the path is refused and nothing if it may be opened, as
    // for a native path.
    EXPECT_EQ(qio::net_path_refused(ctx, url(route)), host);
    EXPECT_EQ(qio::net_path_refused(ctx, "http://user:secret@" + path(route)), host);
    EXPECT_EQ(qio::net_path_refused(ctx, "/tmp/native"), std::nullopt);
    {
        pyr_test::Log_Capture log;
        // Refused although a fresh body is stored and no connection would be needed.
        EXPECT_FALSE(qio::stream_open_file(ctx, url(route), {qio::File_Flag::READ}));
        EXPECT_FALSE(qio::stream_open_file(ctx, url(resource("", "_new")), {qio::File_Flag::READ}));
        EXPECT_TRUE(log.has("Not connecting to \"" + host + "\"")) << (log.lines.empty() ? "" : log.lines[0]);
    }
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(requests("_new").empty());
    ctx.net_allowed = true;
    EXPECT_EQ(qio::net_path_refused(ctx, url(route)), std::nullopt);
    EXPECT_EQ(read(url(resource("", "_new"))), http_test::test_name() + "_new#0");
}

// The query is percent-encoded: it makes the server send "max-age=10, must-revalidate". The
// lifetime is thus 11 seconds.
TEST_F(Net, StaleMustRevalidateSendsTheStoredDateAndA304ServesTheStoredBytes) {
    const std::string route = resource("cc=max-age%3D10%2C%20must-revalidate");
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    g_now = T0 + 100;
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    const std::vector<std::string> log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("ims=- "), std::string::npos);
    // The date sent is the time held in the entry, T0, not a field of the stored response.
    EXPECT_NE(log[1].find("ims=Wed, 01 Mar 2000 00:00:00 GMT "), std::string::npos) << log[1];
    // The 304 renewed the entry.
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0 + 100, 11, http::Net_Cache_Flag::MUST_REVALIDATE}));
    // Counted from the renewal at T0 + 100 with a lifetime of 11, the body is fresh up to T0 +
    // 110, so no third request is made.
    g_now = T0 + 105;
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    EXPECT_EQ(requests().size(), 2u);

    // A whole-file read right after the open waits for the revalidation
    // instead of reading it as an empty file.
    g_now = T0 + 200;
    // At T0 + 200 the entry is stale again, so this read meets a revalidation that has only just
    // started.
    const std::optional<std::vector<uint8_t>> whole = qio::read_entire_file(ctx, url(route));
    ASSERT_TRUE(whole);
    EXPECT_EQ(qio_test::text_of(*whole), http_test::test_name() + "#0");
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(Net, WhatAnOpenAsksForFollowsTheEntry) {
    struct Case {
        std::string query;
        int64_t later;       // seconds after the first download
        std::string ims;     // start of the second request's If-Modified-Since; "-" for none
        std::string second;  // the hit whose body the second read gives
    };
    const Case cases[] = {
        {"cc=max-age%3D10", 100, "-", "#1"},                                 // stale: downloaded again
        {"cc=max-age%3D100%2C%20no-cache", 5, "Wed", "#0"},                  // fresh but no-cache: 304
        {"", 0, "-", "#1"},                                                  // lifetime 0: never fresh
        {"cc=must-revalidate", 0, "Wed", "#0"},                              // lifetime 0, must-revalidate
        {"cc=max-age%3D10%2C%20must-revalidate&ims=200", 100, "Wed", "#2"},  // a 200 to a revalidation is dropped
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A suffix per case gives each its own resource, hit counter and log.
        const std::string suffix = "_" + std::to_string(i);
        g_now = T0;
        EXPECT_EQ(read(url(resource(c.query, suffix))), name(suffix) + "#0");
        g_now = T0 + c.later;
        EXPECT_EQ(read(url(resource(c.query, suffix))), name(suffix) + c.second) << c.query;
        const std::vector<std::string> log = requests(suffix);
        // At least two, since the last case needs a third request.
        ASSERT_GE(log.size(), 2u) << c.query;
        EXPECT_NE(log[1].find("ims=" + c.ims), std::string::npos) << c.query << ": " << log[1];
        // Hit #0 is stored, the revalidation gets a 200 with #1, which is dropped, and a third
        // request without a date brings #2.
        if (c.second == "#2") {
            ASSERT_EQ(log.size(), 3u);
            EXPECT_NE(log[2].find("ims=- "), std::string::npos) << log[2];
        }
    }
}

TEST_F(Net, NoStoreBodiesAreServedButNeverStored) {
    // The first answer may be stored, the second forbids it.
    const std::string route = resource("cc=max-age%3D10&cc=no-store");
    // cc appears twice: the first value goes with the first answer, the second with the next.
    EXPECT_EQ(read(url(route)), name() + "#0");
    const http::Net_Cache_Entry first{T0, 11, 0};
    EXPECT_EQ(entry(path(route)), first);
    g_now = T0 + 100;
    EXPECT_EQ(read(url(route)), name() + "#1");
    EXPECT_EQ(entry(path(route)), first);  // the older entry stays as it was
    // Reads the archive itself: the body of hit #1 was served, but the one stored is still #0.
    EXPECT_EQ(qio_test::text_of(*qio::read_entire_file(ctx, body_path(path(route)))), name() + "#0");

    // no-store wins over the max-age beside it, so neither an entry nor a body is left.
    const std::string never = resource("cc=no-store%2C%20max-age%3D100", "_never");
    EXPECT_EQ(read(url(never)), name("_never") + "#0");
    EXPECT_EQ(entry(path(never)), std::nullopt);
    EXPECT_FALSE(qio::exists(ctx, body_path(path(never))));
}

TEST_F(Net, AMissingStoredBodyLeadsToADownload) {
    // Fresh entry, body gone: downloaded. Revalidated entry, body gone: the
    // 304 cannot be served, so the body is downloaded after it.
    const std::string fresh = resource("cc=max-age%3D100", "_fresh");
    const std::string revalidated = resource("cc=max-age%3D10%2C%20must-revalidate", "_revalidated");
    EXPECT_EQ(read(url(fresh)), name("_fresh") + "#0");
    EXPECT_EQ(read(url(revalidated)), name("_revalidated") + "#0");
    // Removes only the body; the entry stays in the mount's memory and still looks usable.
    ASSERT_TRUE(qio::remove(ctx, body_path(path(fresh))));
    ASSERT_TRUE(qio::remove(ctx, body_path(path(revalidated))));
    // After 50 seconds the first entry (lifetime 101) is still fresh and the second (lifetime 11)
    // is stale.
    g_now = T0 + 50;
    EXPECT_EQ(read(url(fresh)), name("_fresh") + "#1");
    // Hit 1 was the revalidation answered by a 304, so the body downloaded after it is #2.
    EXPECT_EQ(read(url(revalidated)), name("_revalidated") + "#2");
    const std::vector<std::string> log = requests("_revalidated");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].find("ims=Wed"), std::string::npos);
    EXPECT_NE(log[2].find("ims=- "), std::string::npos);
}

TEST_F(Net, FailuresGiveNoBytesNoSizeAndReportThemselves) {
    // A 304 counts as a failure here because no date was sent, so there is no stored body it could
    // refer to.
    for (const std::string& u : {url("/status/404"), url("/status/304"), url("/status/204"), std::string("https://127.0.0.1:1/x")}) {
        qio::Stream_Ptr s = qio::stream_open_file(ctx, u, {qio::File_Flag::READ});
        // Opening succeeds in each case; the failure shows only once the transfer has ended.
        ASSERT_TRUE(s) << u;
        // A failed transfer makes the stream ready too; otherwise a reader waiting for it would
        // never wake.
        EXPECT_TRUE(http_test::wait_until([&] { return qio::stream_ready(*s); })) << u;
        char buf[16];
        EXPECT_EQ(net->operations->read_at(*net, s->file, buf, sizeof buf, 0), 0u) << u;
        // No size at all instead of size 0, which would pass for an empty file.
        EXPECT_EQ(net->operations->stat(*net, s->file), std::nullopt) << u;
        EXPECT_TRUE(net->operations->failed(*net, s->file)) << u;
        qio::stream_close(s);
    }
}

TEST_F(Net, ReadsAtAndBeyondTheEndGiveNothing) {
    const std::string route = resource("body=abcdef");
    qio::Stream_Ptr s = qio::stream_open_file(ctx, url(route), {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    char buf[8] = {};
    // The first read comes from the response, the later ones from the stored body.
    EXPECT_EQ(net->operations->read_at(*net, s->file, buf, 4, 2), 4u);
    // Four bytes from offset 2 of "abcdef".
    EXPECT_EQ(std::string(buf, 4), "cdef");
    // Offset 6 is exactly the end, and 60 lies far beyond it: both give 0 bytes, and the file can
    // still be read from the start afterwards.
    EXPECT_EQ(net->operations->read_at(*net, s->file, buf, 8, 6), 0u);
    EXPECT_EQ(net->operations->read_at(*net, s->file, buf, 8, 60), 0u);
    EXPECT_EQ(net->operations->read_at(*net, s->file, buf, 3, 0), 3u);
    qio::stream_close(s);
}

TEST_F(Net, TheIndexCarriesEntriesToTheNextRunAndCachedReadsLeaveTheArchiveAlone) {
    const std::string a = resource("cc=max-age%3D100", "_a");
    const std::string b = resource("cc=max-age%3D100%2C%20must-revalidate", "_b");
    EXPECT_EQ(read(url(a)), name("_a") + "#0");
    EXPECT_EQ(read(url(b)), name("_b") + "#0");
    remount();
    const std::optional<std::vector<uint8_t>> index = qio::read_entire_file(ctx, "net-cache://.metadata");
    ASSERT_TRUE(index);
    // The header and two records: 72 bytes.
    EXPECT_EQ(index->size(), 8u + 32u * 2u);
    EXPECT_EQ(entry(path(a)), (http::Net_Cache_Entry{T0, 101, 0}));
    EXPECT_EQ(entry(path(b)), (http::Net_Cache_Entry{T0, 101, http::Net_Cache_Flag::MUST_REVALIDATE}));

    const std::string archive = tmp / "home/net-cache.zip";
    // Taken while the mount is running. The reads below are served from the cache and must leave
    // the file unchanged byte for byte.
    const std::string before = pyr_test::read_file(archive);
    g_now = T0 + 10;
    EXPECT_EQ(read(url(a)), name("_a") + "#0");
    EXPECT_EQ(read(url(b)), name("_b") + "#0");
    EXPECT_EQ(requests("_a").size(), 1u);
    EXPECT_EQ(requests("_b").size(), 1u);
    EXPECT_EQ(pyr_test::read_file(archive), before);
}

TEST_F(Net, ANewerBodyReplacesTheStoredOneForLaterRuns) {
    const std::string route = resource("cc=max-age%3D10");
    EXPECT_EQ(read(url(route)), name() + "#0");
    // Ends the first run, so that the newer body has to replace one that is already in the archive
    // with its index.
    remount();
    g_now = T0 + 100;
    EXPECT_EQ(read(url(route)), name() + "#1");
    remount();
    // The second body was stored at T0 + 100 with a lifetime of 11, so it is still fresh here.
    g_now = T0 + 105;
    EXPECT_EQ(read(url(route)), name() + "#1");
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(qio_test::text_of(*qio::read_entire_file(ctx, body_path(path(route)))), name() + "#1");
}

TEST_F(Net, ADamagedIndexIsIgnored) {
    EXPECT_EQ(read(url(resource("cc=max-age%3D100"))), name() + "#0");
    {
        // The archive is let go first, because the test is about to open it through a mount of its
        // own.
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *net);
    }
    // Version 2: the whole index is ignored at the next start.
    std::vector<uint8_t> damaged = http::net_cache_encode({{http::Net_Key{1, 2}, {T0, 100, 0}}});
    damaged[0] = 2;
    // Opens the cache's archive as an ordinary zip mount, to put an index of another version in
    // place of the real one.
    ASSERT_TRUE(qio::mount_zip_from_path(ctx, "home://net-cache.zip", "scratch", {qio::File_Flag::WRITE}));
    ASSERT_TRUE(qio::write_entire_file(ctx, "scratch://.metadata", damaged));
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        // The scratch mount was made last, so it stands at the back of the list. It is ended
        // before the net mount opens the same archive.
        qio::unmount_unlocked(ctx, *ctx.mounts.back());
    }
    mount_net();
    // Held while the entries are looked at, as entry does.
    qts::Mutex_Guard g(instance().cache.mutex);
    EXPECT_TRUE(instance().cache.entries.empty());
}

TEST_F(Net, ABodyThatCannotBeWrittenIsNotRecorded) {
    // Files may grow to 32 KiB: the body's 64 KiB cannot be stored.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error instead, which is what the cache has to cope with.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, 32 << 10 = 32768 bytes, so it can be raised again without
    // privileges.
    small.rlim_cur = 32 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string route = resource("cc=max-age%3D100&size=65536");
    const std::optional<std::string> body = read(url(route));
    // Limit and handler are put back before anything is asserted: an ASSERT that fails leaves the
    // test at once and would let them carry over into later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 65536u);  // the reader still gets all of it
    // An entry without its body would point to nothing, so a failed write leaves neither.
    EXPECT_EQ(entry(path(route)), std::nullopt);
    EXPECT_FALSE(qio::exists(ctx, body_path(path(route))));
    // With max-age=100 an entry from the first read would still be fresh now, so the second
    // request shows that there was none.
    g_now = T0 + 10;
    EXPECT_EQ(read(url(route))->size(), 65536u);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_TRUE(entry(path(route)));  // stored once files may grow again
}

TEST_F(Net, ACachedBodyIsNeverServedForAnotherUrlOfTheSameKey) {
    // A plain-HTTP URL made to share the key of an HTTPS URL on another host.
    const std::string route = resource("cc=max-age%3D100");
    const std::string victim = path(route);
    const std::string attacker = colliding(
        "http://" + server->host(false) + "/r/" + name("_evil") + "?cc=max-age%3D100&body=evil&pad=",
        http::net_cache_key(victim));
    ASSERT_EQ(http::net_cache_key(attacker), http::net_cache_key(victim)) << attacker;

    EXPECT_EQ(read("net://" + attacker), "evil");
    // A fresh entry exists under this key, but its body belongs to the other URL. The key alone
    // therefore must not decide whether a body is served.
    EXPECT_EQ(read(url(route)), name() + "#0");  // asked for, not the stored body of the other URL
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(read(url(route)), name() + "#0");  // now its own body is stored and served
    EXPECT_EQ(requests().size(), 1u);
    remount();
    EXPECT_EQ(read(url(route)), name() + "#0");
    EXPECT_EQ(requests().size(), 1u);
    // Both URLs share one place in the archive, and storing the second body pushed out the first.
    // It is downloaded again, which makes two requests.
    EXPECT_EQ(read("net://" + attacker), "evil");
    EXPECT_EQ(requests("_evil").size(), 2u);
}

TEST_F(Net, ABodyWhoseBytesNoLongerMatchTheirChecksumIsAMiss) {
    const std::string route = resource("cc=max-age%3D100");
    EXPECT_EQ(read(url(route)), name() + "#0");
    {
        // Ends the mount, so that body and index are in the archive before its bytes are changed.
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *net);
    }
    // Another writer's bytes where the body was: same length, other content.
    const std::string archive = tmp / "home/net-cache.zip";
    std::string bytes = pyr_test::read_file(archive);
    // The body can be found as plain text because it lies in the archive uncompressed.
    const size_t at = bytes.find(name() + "#0");
    ASSERT_NE(at, std::string::npos);
    // The character after the '#': "#0" becomes "#9". The length stays the same, so nothing else
    // in the archive moves.
    bytes[at + name().size() + 1] = '9';
    pyr_test::write_file(archive, bytes);
    mount_net();
    // The entry is still fresh, yet the changed body is not served; the next download brings #1.
    EXPECT_EQ(read(url(route)), name() + "#1");
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Net, ASecondMountOfTheSameArchiveRunsWithoutACache) {
    // Carries the address of the same options, so both mounts ask for the same archive.
    const qio::Mount_Request request{{}, static_cast<void*>(&options)};
    qio::Mount* second = qio::mount(ctx, "net2", {qio::Mount_Flag::READ}, http::MOUNT_NET, request);
    ASSERT_NE(second, nullptr);
    // A null cache.mount means that the mount runs without a cache. It still works, but each open
    // downloads.
    EXPECT_EQ(static_cast<http::Net_Mount*>(second->instance)->cache.mount, nullptr);
    EXPECT_TRUE(logs.has("in use by another process"));
    EXPECT_EQ(read("net2://" + path(resource("cc=max-age%3D100"))), name() + "#0");  // it still downloads
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *second);
    }
    // The first mount keeps its cache when the second one ends.
    EXPECT_NE(instance().cache.mount, nullptr);
}

TEST_F(Net, TwoProcessesOnOneArchiveNeverMixTheirBodies) {
    const std::string archive = tmp / "shared.zip";
    const std::string hold = tmp / "hold";
    auto urls = [&](std::string_view who) {
        std::vector<std::string> out;
        // Six resources per process. The children run on the real clock, so a max-age of 1000
        // seconds keeps the bodies fresh until the third run.
        for (int i = 0; i < 6; ++i) out.push_back(url(resource("cc=max-age%3D1000", "_" + std::string(who) + std::to_string(i))));
        return out;
    };
    auto run = [&](std::string_view who, const std::vector<std::string>& list, const std::string& holding) {
        // The order net_child expects: archive, certificate file, hold file, then the URLs.
        std::vector<std::string> args = {NET_CHILD, archive, server->ca_file(), holding};
        args.insert(args.end(), list.begin(), list.end());
        return spawn_to_file(args, tmp / (std::string(who) + ".out"));
    };
    auto output = [&](std::string_view who) { return pyr_test::read_file(tmp / (std::string(who) + ".out")); };
    const std::vector<std::string> a = urls("a"), b = urls("b");
    // Both keep their mounts until both have read everything.
    const pid_t pa = run("a", a, hold);
    const pid_t pb = run("b", b, hold);
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    // Kept as a value and checked only after the hold file is written, so the children are let go
    // even if one of them never got that far.
    const bool both_read = http_test::wait_until([&] {
        return output("a").find("READ\n") != std::string::npos && output("b").find("READ\n") != std::string::npos;
    });
    pyr_test::write_file(hold, "");
    EXPECT_TRUE(both_read);
    EXPECT_TRUE(exits_cleanly(pa));
    EXPECT_TRUE(exits_cleanly(pb));
    const bool a_cached = output("a").starts_with("CACHED\n");
    const bool b_cached = output("b").starts_with("CACHED\n");
    EXPECT_NE(a_cached, b_cached) << output("a") << output("b");  // exactly one holds the archive
    // With or without the cache, each process must have read its own bodies, each from a first
    // download.
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(output("a").find("BODY " + a[i] + " " + name("_a" + std::to_string(i)) + "#0\n"), std::string::npos);
        EXPECT_NE(output("b").find("BODY " + b[i] + " " + name("_b" + std::to_string(i)) + "#0\n"), std::string::npos);
    }

    // A later run finds the bodies of the process that held the archive and
    // nothing of the other one.
    std::vector<std::string> all = a;
    all.insert(all.end(), b.begin(), b.end());
    const pid_t pc = run("c", all, std::string(tmp / ""));  // an existing path: no holding on
    ASSERT_GT(pc, 0);
    EXPECT_TRUE(exits_cleanly(pc));
    const std::string c = output("c");
    EXPECT_TRUE(c.starts_with("CACHED\n")) << c;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string who = i < a.size() ? "_a" : "_b";
        // all lists the URLs of a, then those of b, so index 7 is number 1 of b.
        const size_t k = i % a.size();
        const bool was_cached = i < a.size() ? a_cached : b_cached;
        // A body from the archive still reads "#0". The process without the cache stored nothing,
        // so its URLs are downloaded a second time and give "#1".
        const std::string expected = name(who + std::to_string(k)) + (was_cached ? "#0" : "#1");
        EXPECT_NE(c.find("BODY " + all[i] + " " + expected + "\n"), std::string::npos) << all[i] << "\n" << c;
    }
}

TEST_F(Net, TlsBefore12IsRefusedEvenWhereTheSystemAllowsIt) {
    // A TLS configuration that lets TLS 1.0 and 1.1 through, as some systems
    // have; the client must still refuse them.
    const std::string conf = tmp / "openssl.cnf";
    pyr_test::write_file(conf,
                         "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n"
                         "[ssl_sect]\nsystem_default = system_default_sect\n"
                         "[system_default_sect]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
    const std::string legacy = server->legacy_tls_url("/status/200");
    const std::string current = url("/status/200");
    // Run in a process of its own because OpenSSL takes its configuration from the environment
    // when it starts up.
    const pid_t pid = spawn_to_file({NET_CHILD, tmp / "legacy.zip", server->ca_file(), tmp / "", legacy, current},
                                    tmp / "legacy.out", {"OPENSSL_CONF=" + conf});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exits_cleanly(pid));
    const std::string out = pyr_test::read_file(tmp / "legacy.out");
    EXPECT_NE(out.find("FAILED " + legacy + "\n"), std::string::npos) << out;
    // The second URL is read under the same configuration, which shows that the first failed for
    // its protocol version and not for the set-up.
    EXPECT_NE(out.find("BODY " + current + " status 200\n"), std::string::npos) << out;
}

TEST_F(Net, FailedDownloadsFailWholeFileReads) {
    const std::string port = server->host(true).substr(server->host(true).find(':'));
    // A redirect from the TLS server to the plain one.
    const std::string downgrade = "/goto?to=" + server->url("/status/200");
    for (const std::string& u : {url("/status/404"),                         // an error status
                                 "https://localhost" + port + "/status/200",  // a certificate for another name
                                 std::string("https://127.0.0.1:1/x"),        // refused
                                 url(downgrade)}) {                           // out of TLS
        SCOPED_TRACE(u);
        // Nothing instead of an empty vector, so callers can tell a failed download from an empty
        // file.
        EXPECT_EQ(qio::read_entire_file(ctx, u), std::nullopt);
        qio::Stream_Ptr s = qio::stream_open_file(ctx, u, {qio::File_Flag::READ});
        // The open itself still succeeds, so the read is where the failure has to show.
        ASSERT_TRUE(s);
        char c;
        EXPECT_FALSE(qio::stream_read(*s, &c, 1));
        qio::stream_close(s);
    }
    // An empty body that did arrive is an empty file.
    EXPECT_EQ(qio::read_entire_file(ctx, url(resource("body="))), std::vector<uint8_t>{});
}

// Each worker sits in a read that waits for a transfer, and transfers need workers too. If the
// readers did nothing but wait, no worker would be left to run the transfers and none would
// finish.
TEST_F(Net, WholeFileReadsOnEveryWorkerAtOnceAllFinish) {
    const size_t workers = qts::worker_count(tasks.ctx);
    std::atomic<size_t> finished{0}, right{0};
    for (size_t i = 0; i < workers; ++i) {
        qts::queue_fn(tasks.ctx, [this, i, &finished, &right] {
            const std::string suffix = "_" + std::to_string(i);
            const auto body = qio::read_entire_file(ctx, url(resource("", suffix)));
            // right is raised before finished, so that once finished has reached the number of
            // workers right no longer changes.
            if (body && qio_test::text_of(*body) == name(suffix) + "#0") ++right;
            ++finished;
        });
    }
    const bool all = http_test::wait_until([&] { return finished.load() == workers; }, std::chrono::seconds(10));
    EXPECT_TRUE(all);
    // Should they be stuck, more workers run the transfers they wait for.
    if (!all) qts::resize(tasks.ctx, 2 * static_cast<int64_t>(workers) + 1);
    // The tasks refer to the two counters on this stack, so the test waits for all of them before
    // it goes on.
    ASSERT_TRUE(http_test::wait_until([&] { return finished.load() == workers; }));
    EXPECT_EQ(right.load(), workers);
}

TEST_F(Net, ClosingAFileMidDownloadFreesItsWorker) {
    const size_t workers = qts::worker_count(tasks.ctx);
    const std::string route = "/trickle?" + http_test::test_name();
    std::vector<qio::Stream_Ptr> files;
    // One slow download per worker, so that all of them are busy when the files are closed.
    for (size_t i = 0; i < workers; ++i) {
        files.push_back(qio::stream_open_file(ctx, url(route), {qio::File_Flag::READ}));
        ASSERT_TRUE(files.back());
    }
    // Makes sure that the downloads have really begun; closing a file that is only queued would
    // prove nothing about its worker.
    ASSERT_TRUE(http_test::wait_until([&] { return server->log(route).size() >= workers; }));
    for (qio::Stream_Ptr& s : files) qio::stream_close(s);
    std::atomic<bool> ran{false};
    // Can run only if closing a file has freed a worker; the trickle by itself would go on much
    // longer than the four seconds allowed.
    qts::queue_fn(tasks.ctx, [&ran] { ran = true; });
    EXPECT_TRUE(http_test::wait_until([&] { return ran.load(); }, std::chrono::seconds(4)));
}

TEST_F(Net, OnlyTheFinalResponseDecidesFreshness) {
    // A year of max-age on the redirect, none on its target: never fresh.
    const std::string target = "/r/" + name() + "?";
    // The target contains no '&', so cc belongs to /goto and is sent with the redirect, not with
    // the final answer.
    const std::string route = "/goto?to=" + target + "&cc=max-age%3D31536000";
    EXPECT_EQ(read(url(route)), name() + "#0");
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0, 0, 0}));
    // The clock has not moved, but with a lifetime of 0 the entry is stale at the very moment it
    // is stored.
    EXPECT_EQ(read(url(route)), name() + "#1");
}

TEST_F(Net, TheArchiveStaysWithinItsBoundWhileBodiesAreStored) {
    // Limits are taken up at mounting, hence the remount.
    options.cache_max_bytes = 4000;
    remount();
    const std::string archive = tmp / "home/net-cache.zip";
    uint64_t largest = 0;
    // Twelve bodies of 600 bytes are 7200 in all, so older ones must be dropped while the mount is
    // running.
    for (int i = 0; i < 12; ++i) {
        // Each body is a second younger than the one before, which gives "newest" a clear meaning.
        g_now = T0 + i;
        const std::string suffix = "_" + std::to_string(i);
        EXPECT_EQ(read(url(resource("cc=max-age%3D100&size=600", suffix)))->size(), 600u);
        // Measured after each body, since the bound has to hold all along and not just at the end.
        largest = std::max<uint64_t>(largest, std::filesystem::file_size(archive));
    }
    EXPECT_LE(largest, 4000u);
    // The newest body is among those kept.
    EXPECT_TRUE(entry(path(resource("cc=max-age%3D100&size=600", "_11"))));
    EXPECT_EQ(read(url(resource("cc=max-age%3D100&size=600", "_11")))->size(), 600u);
    // The read just before came from the archive, or there would be a second request.
    EXPECT_EQ(requests("_11").size(), 1u);
}

TEST_F(Net, LeftoversOfAKilledRebuildAreRemovedAtTheNextStart) {
    // What a rebuild killed before its rename leaves beside the archive.
    const std::filesystem::path home = tmp / "home";
    // The name looked for is a dot, the archive's name, twelve hex digits and ".tmp".
    const std::string leftover = home / ".net-cache.zip.0123456789ab.tmp";
    pyr_test::write_file(leftover, std::string(4096, 'z'));
    // Near misses that must stay: a middle part that is not hex digits, another archive's name,
    // and no leading dot.
    const std::vector<std::string> others = {home / ".net-cache.zip.notes.tmp", home / ".other.zip.0123456789ab.tmp",
                                             home / "net-cache.zip.0123456789ab.tmp"};
    for (const std::string& o : others) pyr_test::write_file(o, "keep");
    remount();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    for (const std::string& o : others) EXPECT_TRUE(std::filesystem::exists(o)) << o;
}

class Net_Bounded : public Net {
protected:
    void SetUp() override {
        // Set before Net::SetUp, which mounts with these limits.
        options.cache_max_entries = 2;
        options.cache_max_bytes = 1000;
        Net::SetUp();
    }
};

TEST_F(Net_Bounded, TheArchiveKeepsTheNewestBodiesWithinItsBounds) {
    std::vector<std::string> routes;
    for (int i = 0; i < 3; ++i) {
        // The bodies are stored at T0, T0 + 1 and T0 + 2, so the first is the oldest.
        g_now = T0 + i;
        routes.push_back(resource("cc=max-age%3D100", "_" + std::to_string(i)));
        EXPECT_EQ(read(url(routes.back())), name("_" + std::to_string(i)) + "#0");
    }
    // One byte over the limit of 1000 for the whole cache, so it could not stay even alone.
    const std::string big = resource("cc=max-age%3D100&size=1001", "_big");
    EXPECT_EQ(read(url(big))->size(), 1001u);  // served, too large to keep
    EXPECT_EQ(entry(path(big)), std::nullopt);
    // A file in the archive that no entry refers to; the remount has to clear it away.
    ASSERT_TRUE(qio::write_entire_file(ctx, "net-cache://abc", qio::as_bytes("stray")));
    remount();

    // Three entries against a limit of two: the oldest goes, and its body with it.
    EXPECT_EQ(entry(path(routes[0])), std::nullopt);
    EXPECT_TRUE(entry(path(routes[1])));
    EXPECT_TRUE(entry(path(routes[2])));
    EXPECT_FALSE(qio::exists(ctx, body_path(path(routes[0]))));
    EXPECT_TRUE(qio::exists(ctx, body_path(path(routes[2]))));
    EXPECT_FALSE(qio::exists(ctx, "net-cache://abc"));
    std::vector<std::string> names;
    const std::optional<std::vector<qio::Ent>> listed = qio::list(ctx, "net-cache://");
    ASSERT_TRUE(listed);
    for (const qio::Ent& e : *listed) names.push_back(e.name);
    EXPECT_EQ(names.size(), 3u) << testing::PrintToString(names);  // two bodies and the index
}

class Net_Uncached : public Net {
protected:
    void SetUp() override {
        // Names a mount that does not exist, so the archive cannot be opened and the net mount has
        // to do without it.
        options.archive = "nowhere://net-cache.zip";
        Net::SetUp();
    }
};

TEST_F(Net_Uncached, WithoutTheArchiveEveryOpenDownloads) {
    EXPECT_EQ(instance().cache.mount, nullptr);
    const std::string route = resource("cc=max-age%3D100");
    EXPECT_EQ(read(url(route)), name() + "#0");
    // The clock stands still and max-age is 100, so with a cache this would have been "#0" again.
    EXPECT_EQ(read(url(route)), name() + "#1");
    EXPECT_EQ(entry(path(route)), std::nullopt);
    remount();
    // The mount must not fall back to the usual place in the home directory, not even when it ends
    // and starts again.
    EXPECT_FALSE(qio::exists(ctx, tmp / "home/net-cache.zip"));
}

}  // namespace
