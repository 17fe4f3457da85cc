// The net mount against the loopback HTTPS server, with the clock injected.

#include "http/net.hpp"
#include "qio/fixture.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>

namespace {

using http_test::Server;

constexpr int64_t T0 = 951868800;  // Wed, 01 Mar 2000 00:00:00 GMT
std::atomic<int64_t> g_now{T0};

class Net : public qio_test::Fs {
protected:
    http_test::Tasks tasks;
    http::Net_Options options;
    qio::Mount* net = nullptr;
    Server* server = nullptr;

    void SetUp() override {
        Fs::SetUp();
        ctx.qts_ctx = &tasks.ctx;
        g_now = T0;
        server = &Server::get();
        options.clock = [] { return g_now.load(); };
        options.client.ca_file = server->ca_file();
        mount_net();
    }

    void mount_net() {
        net = http::mount_net(ctx, options);
        ASSERT_NE(net, nullptr);
    }
    // Ends the mount (which writes the index) and starts it again.
    void remount() {
        {
            qts::Recursive_Guard g(ctx.mount_mutex);
            qio::unmount_unlocked(ctx, *net);
        }
        mount_net();
    }
    http::Net_Mount& instance() { return *static_cast<http::Net_Mount*>(net->instance); }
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
    static std::string resource(std::string_view query = "", std::string_view suffix = "") {
        return "/r/" + name(suffix) + "?" + std::string(query);
    }
    std::vector<std::string> requests(std::string_view suffix = "") const {
        return server->log("/r/" + name(suffix) + "?");
    }
    std::string body_path(std::string_view mount_path) const {
        return "net-cache://" + http::net_body_name(http::net_cache_key(mount_path));
    }

    // Opens, waits for ready, reads the whole file; nothing when its size
    // cannot be had.
    std::optional<std::string> read(const std::string& virtual_path) {
        qio::Stream_Ptr s = qio::stream_open_file(ctx, virtual_path, {qio::File_Flag::READ});
        if (!s) {
            ADD_FAILURE() << "cannot open " << virtual_path;
            return std::nullopt;
        }
        EXPECT_TRUE(http_test::wait_until([&] { return qio::stream_ready(*s); }));
        const std::optional<uint64_t> size = qio::stream_size(*s);
        std::optional<std::string> out;
        if (size) {
            out.emplace(*size, '\0');
            if (*size > 0) {
                EXPECT_EQ(qio::stream_read_at(*s, out->data(), *size, 0), *size);
            }
        }
        qio::stream_close(s);
        return out;
    }
};

TEST_F(Net, OperationsOfAReadOnlyFileSystem) {
    const qio::Mount_Operations& ops = *net->operations;
    EXPECT_EQ(ops.name, "net");
    EXPECT_EQ(ops.temp, nullptr);
    const std::string p = path(resource());
    EXPECT_FALSE(ops.open(*net, p, {qio::File_Flag::READ, qio::File_Flag::WRITE}));
    EXPECT_FALSE(ops.open(*net, p, {qio::File_Flag::CREATE}));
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
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0, 101, 0}));

    g_now = T0 + 100;  // the last fresh second
    for (const std::string& again : {url(route), "http://" + path(route), "net://" + path(route), url(route) + "/"}) {
        EXPECT_EQ(read(again), http_test::test_name() + "#0") << again;
    }
    EXPECT_EQ(requests().size(), 1u);

    g_now = T0 + 101;  // now == time + lifetime: stale
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#1");
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0 + 101, 101, 0}));
}

TEST_F(Net, StaleMustRevalidateSendsTheStoredDateAndA304ServesTheStoredBytes) {
    const std::string route = resource("cc=max-age%3D10%2C%20must-revalidate");
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    g_now = T0 + 100;
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    const std::vector<std::string> log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("ims=- "), std::string::npos);
    EXPECT_NE(log[1].find("ims=Wed, 01 Mar 2000 00:00:00 GMT "), std::string::npos) << log[1];
    // The 304 renewed the entry.
    EXPECT_EQ(entry(path(route)), (http::Net_Cache_Entry{T0 + 100, 11, http::Net_Cache_Flag::MUST_REVALIDATE}));
    g_now = T0 + 105;
    EXPECT_EQ(read(url(route)), http_test::test_name() + "#0");
    EXPECT_EQ(requests().size(), 2u);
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
        const std::string suffix = "_" + std::to_string(i);
        g_now = T0;
        EXPECT_EQ(read(url(resource(c.query, suffix))), name(suffix) + "#0");
        g_now = T0 + c.later;
        EXPECT_EQ(read(url(resource(c.query, suffix))), name(suffix) + c.second) << c.query;
        const std::vector<std::string> log = requests(suffix);
        ASSERT_GE(log.size(), 2u) << c.query;
        EXPECT_NE(log[1].find("ims=" + c.ims), std::string::npos) << c.query << ": " << log[1];
        if (c.second == "#2") {
            ASSERT_EQ(log.size(), 3u);
            EXPECT_NE(log[2].find("ims=- "), std::string::npos) << log[2];
        }
    }
}

}  // namespace
