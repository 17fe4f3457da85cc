/*
 * Exercises the HTTP client against a server that all the tests share. The fixture gives each test
 * its own task system and client; start must run before the first request, and TearDown ends the
 * client if the test has not. A request yields a future, response waits for its outcome, and
 * dispose hands the future back, which frees it or withdraws a transfer still under way. Because
 * the server is shared, tests that look into its log put their own name into the URL. The later
 * tests cover cancelling, TLS, redirects and the growth of body buffers.
 */
#include "http/http.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using http_test::Server;
using http_test::Tasks;

// A client on its own task system, finished at the end of the test.
struct Client_Fixture : ::testing::Test {
    // Declared before the client, so it is destroyed after it: the client's work runs on these
    // workers.
    Tasks tasks;
    http::Client client;
    // start copies its argument here, so init gets an object that lives as long as the fixture
    // even when the argument is the temporary default.
    http::Options options;

    void start(const http::Options& o = {}) {
        options = o;
        ASSERT_TRUE(http::init(client, &tasks.ctx, options));
    }
    void TearDown() override {
        // A null state means that there is nothing to end, for instance after an init that failed;
        // the check also lets a test call fini itself.
        if (client.state) http::fini(client);
    }

    // Performs one request and hands back a copy of the outcome.
    http::Response fetch(const http::Request& r) {
        // response hands out a reference into the future, so the outcome is copied before dispose
        // may free it.
        http::Future* f = http::request(client, r);
        http::Response out = http::response(*f);
        http::dispose(f);
        return out;
    }
    http::Response get(const std::string& url) {
        http::Request r;
        r.url = url;
        return fetch(r);
    }
};

// Gives the response inside an outcome. With an error inside, the test is marked as failed but
// runs on with an empty response. The result refers into the argument: from a temporary, as in
// ok(get(url)), it has to be used within the same statement or copied.
const http::Event_Response& ok(const http::Response& r) {
    static const http::Event_Response none;
    const auto* e = std::get_if<http::Event_Response>(&r);
    EXPECT_NE(e, nullptr) << "an error instead of a response";
    return e ? *e : none;
}

// The counterpart of ok. A response where an error was expected fails the test and gives
// Error::None, which equals none of the errors the tests ask for.
http::Error error_of(const http::Response& r) {
    const auto* e = std::get_if<http::Event_Error>(&r);
    EXPECT_NE(e, nullptr) << "a response instead of an error";
    return e ? e->error : http::Error::None;
}

// Encoding goes byte by byte, without regard to characters: the two UTF-8 bytes of one accented
// letter become "%c3%a9". The last case gives its length, 2, because a plain literal would end at
// the zero byte.
TEST(Uri, EncodesEveryByteButUnreservedOnesInLowerCase) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"aZ09-._~", "aZ09-._~"},
        {"a b", "a%20b"},
        {"/+%", "%2f%2b%25"},
        {"\xc3\xa9", "%c3%a9"},
        {std::string_view("\0\xff", 2), "%00%ff"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(http::uri_encode(in), out) << in;
}

TEST(Uri, QueryParametersAreAppendedInMapOrder) {
    EXPECT_EQ(http::build_url("http://h/p", {}), "http://h/p");
    EXPECT_EQ(http::build_url("http://h/p", {{"q", "a b"}}), "http://h/p?q=a%20b");
    // The parameters are given as b, a and come out as a, b: the map's order decides, not the
    // caller's.
    EXPECT_EQ(http::build_url("http://h/p", {{"b", "2"}, {"a", "1"}}), "http://h/p?a=1&b=2");
    EXPECT_EQ(http::build_url("http://h/p?x=1", {{"q", "/"}}), "http://h/p?x=1?q=%2f");
}

TEST(Client, InitWithoutTaskSystemFailsAndHoldsNothing) {
    // The count covers the whole process, so the tests compare with its value at the start and do
    // not expect zero.
    const int64_t before = http::global_client_count();
    http::Client c;
    EXPECT_FALSE(http::init(c, nullptr));
    EXPECT_EQ(c.state, nullptr);
    EXPECT_EQ(http::global_client_count(), before);
}

TEST(Client, GlobalStateLastsUntilTheLastClientEnds) {
    Tasks tasks;
    const int64_t before = http::global_client_count();
    http::Client a, b;
    ASSERT_TRUE(http::init(a, &tasks.ctx));
    ASSERT_TRUE(http::init(b, &tasks.ctx));
    EXPECT_EQ(http::global_client_count(), before + 2);
    http::fini(a);
    EXPECT_EQ(http::global_client_count(), before + 1);
    http::fini(b);
    EXPECT_EQ(http::global_client_count(), before);
}

TEST_F(Client_Fixture, EveryStatusIsAResponseWithItsBody) {
    start();
    Server& s = Server::get();
    // An HTTP error status is still a response: 404 and 500 arrive as Event_Response with code and
    // body. Event_Error is left for transfers that gave no usable answer.
    for (int code : {200, 404, 500}) {
        const http::Response r = get(s.url("/status/" + std::to_string(code)));
        const http::Event_Response& e = ok(r);
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.data, "status " + std::to_string(code));
        EXPECT_EQ(e.content_type, "text/plain");
        EXPECT_EQ(e.cookies, "");
    }
}

TEST_F(Client_Fixture, HeaderNamesAreLowerCasedAndValuesTrimmed) {
    start();
    // Copied into a value, because the outcome returned by get is gone at the end of this
    // statement.
    const http::Event_Response e = ok(get(Server::get().url("/rawheaders")));
    EXPECT_EQ(e.data, "raw");
    EXPECT_EQ(e.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(e.headers.at("x-note"), "a:b");
    EXPECT_EQ(e.headers.at("x-space "), "v");  // a space before the colon stays in the name
    EXPECT_EQ(e.headers.at("x-padded"), "padded value");
    for (const auto& [name, value] : e.headers) {
        EXPECT_FALSE(name.empty());
        // Names are lower-cased, so a status line such as "HTTP/1.1 200 OK" wrongly taken for a
        // field would show up as "http/".
        EXPECT_EQ(name.find("http/"), std::string::npos) << "status line taken as a field";
    }
    EXPECT_EQ(ok(get(Server::get().url("/dup"))).headers.at("x-dup"), "two");
}

TEST_F(Client_Fixture, RedirectsAreFollowedWithinTheLimit) {
    start();
    Server& s = Server::get();
    const http::Event_Response e = ok(get(s.url("/redirect/3")));
    EXPECT_EQ(e.code, 200);
    EXPECT_EQ(e.data, "landed");
    EXPECT_EQ(e.headers.at("location"), "/redirect/0");  // fields of the redirects are kept
    EXPECT_EQ(e.headers.at("x-hop"), "1");
    // The limit is ten redirects: the tenth is still followed, the eleventh turns the whole
    // request into an error, and so does a route that redirects without end.
    EXPECT_EQ(ok(get(s.url("/redirect/10"))).code, 200);
    EXPECT_EQ(error_of(get(s.url("/redirect/11"))), http::Error::Unknown);
    EXPECT_EQ(error_of(get(s.url("/loop"))), http::Error::Unknown);
}

TEST_F(Client_Fixture, OnlyHttpAndHttpsAreSpoken) {
    start();
    EXPECT_EQ(error_of(get(Server::get().url("/to-file"))), http::Error::Unknown);
    // Here the URL itself names another scheme, and the request fails even though no redirect is
    // involved.
    EXPECT_EQ(error_of(get("file:///etc/hostname")), http::Error::Unknown);
    EXPECT_EQ(error_of(get("ftp://127.0.0.1:1/x")), http::Error::Unknown);
}

TEST_F(Client_Fixture, BodiesAreSentWholeAndMakeTheRequestAPost) {
    start();
    Server& s = Server::get();
    // The length is given because the text contains zero bytes; built from the bare literal, the
    // string would end after "a".
    const std::string binary("a\0b\0\xff\r\nc", 8);
    struct Case {
        http::Method method;
        std::string body;
        std::string sent_as;
    };
    // A body turns even a Get into a POST, while an empty body leaves the method as asked: an
    // empty Post stays POST and an empty Get stays GET.
    for (const Case& c : {Case{http::Method::Post, binary, "POST"}, Case{http::Method::Get, "text", "POST"},
                          Case{http::Method::Post, "", "POST"}, Case{http::Method::Get, "", "GET"}}) {
        http::Request r;
        r.method = c.method;
        r.url = s.url("/echo");
        r.body = c.body;
        const http::Event_Response e = ok(fetch(r));
        // The server names the method it received in x-method and sends the body back, so both are
        // checked as they arrived.
        EXPECT_EQ(e.headers.at("x-method"), c.sent_as);
        EXPECT_EQ(e.data, c.body);
    }
}

TEST_F(Client_Fixture, CookieHeadersAndQueryReachTheServer) {
    start();
    http::Request r;
    r.url = Server::get().url("/echo");
    r.cookie = "k=v";
    r.headers = {{"X-Custom", "yes"}};
    r.query = {{"q", "a b"}};
    const http::Event_Response e = ok(fetch(r));
    EXPECT_EQ(e.headers.at("x-cookie"), "k=v");
    EXPECT_EQ(e.headers.at("x-custom"), "yes");
    EXPECT_EQ(e.headers.at("x-path"), "/echo?q=a%20b");
    // The same request object goes out again without cookie and headers. The server answers "-"
    // for a missing cookie, so nothing of the first transfer may carry over into the second.
    r.cookie.clear();
    r.headers.clear();
    EXPECT_EQ(ok(fetch(r)).headers.at("x-cookie"), "-");
}

TEST_F(Client_Fixture, LineBreaksInHeaderFieldsAreRefusedBeforeAnythingIsSent) {
    start();
    Server& s = Server::get();
    // The test's name in the query sets these requests apart in the log that all tests share.
    const std::string path = "/echo?" + http_test::test_name();
    struct Case {
        std::string name, value, cookie;
    };
    // A line break would end the field and let the rest pass as a header of its own. The cases put
    // one into a value (CR LF and a bare LF), into a name and into the cookie.
    for (const Case& c : {Case{"X-Custom", "a\r\nX-Injected: 1", ""}, Case{"X-Custom", "a\nb", ""},
                          Case{"X-Bad\r\nName", "v", ""}, Case{"X-Custom", "ok", "k=v\r\nX-Injected: 1"}}) {
        http::Request r;
        r.url = s.url(path);
        r.headers = {{c.name, c.value}};
        r.cookie = c.cookie;
        EXPECT_EQ(error_of(fetch(r)), http::Error::Unknown);
    }
    // The error alone could also come from the server's side; the empty log shows that no request
    // got there.
    EXPECT_TRUE(s.log(path).empty());
}

TEST_F(Client_Fixture, TransfersThatRunTooLongOrTooLargeFailInBoundedTime) {
    http::Options o;
    o.low_speed_time = 1'000'000'000;
    // 1 << 20 is 1048576 bytes, and the cap is inclusive: a body of exactly 1048576 arrives, one
    // of 2097152 fails.
    o.max_body = 1 << 20;
    start(o);
    Server& s = Server::get();
    // A stall trips the low-speed limit even without a request timeout.
    EXPECT_EQ(error_of(get(s.url("/stall"))), http::Error::Timedout);
    http::Request r;
    r.url = s.url("/stall");
    // Now the request brings a timeout of its own. Both limits end in Timedout, so the error does
    // not tell which of them ran out.
    r.timeout = 200'000'000;
    EXPECT_EQ(error_of(fetch(r)), http::Error::Timedout);
    // Over the cap, announced or not.
    EXPECT_EQ(error_of(get(s.url("/large?bytes=2097152"))), http::Error::Unknown);
    EXPECT_EQ(error_of(get(s.url("/large?bytes=2097152&chunked=1"))), http::Error::Unknown);
    EXPECT_EQ(error_of(get(s.url("/endless"))), http::Error::Unknown);
    // Up to the cap is fine.
    EXPECT_EQ(ok(get(s.url("/large?bytes=1048576&chunked=1"))).data.size(), 1048576u);
}

TEST_F(Client_Fixture, ProgressIsReportedOnlyForAKnownSize) {
    start();
    Server& s = Server::get();
    http::Request r;
    r.url = s.url("/progress");
    http::Future* f = http::request(client, r);
    // Called only to wait for the end. Progress is then read from the future, which has to happen
    // before dispose.
    http::response(*f);
    EXPECT_EQ(f->progress.load(), 100);
    http::dispose(f);
    r.url = s.url("/large?bytes=1000&chunked=1");
    f = http::request(client, r);
    http::response(*f);
    // A chunked body announces no length, so there is nothing to measure against and progress
    // stays at 0 although the transfer is complete. Whether a request has ended is told by done,
    // not by progress.
    EXPECT_EQ(f->progress.load(), 0);
    http::dispose(f);
}

TEST_F(Client_Fixture, ResponseOfADoneFutureReturnsTheSameOutcome) {
    start();
    http::Request r;
    r.url = Server::get().url("/status/200");
    http::Future* f = http::request(client, r);
    // A reference into the future, good until dispose.
    const http::Response& first = http::response(*f);
    ASSERT_TRUE(f->done.load());
    // The addresses are compared, not the contents: asking again must not build a second outcome.
    EXPECT_EQ(&http::response(*f), &first);
    EXPECT_EQ(ok(first).code, 200);
    http::dispose(f);
    // Handing back no future at all is allowed.
    http::dispose(nullptr);
}

TEST_F(Client_Fixture, APendingRequestHandedBackIsNeverSent) {
    start();
    Server& s = Server::get();
    // Hold the only worker while the request is made and handed back.
    http_test::Held_Worker held(tasks.ctx);
    ASSERT_TRUE(held.holding());
    const std::string path = "/status/200?" + http_test::test_name();
    http::Request r;
    r.url = s.url(path);
    http::Future* f = http::request(client, r);
    // A request counts as running from the moment it is made, even though no worker has taken it
    // up yet.
    EXPECT_EQ(client.state->running.load(), 1);
    http::dispose(f);
    // The worker is still held here, so it is dispose itself that lowers the count and not a
    // transfer that ended.
    EXPECT_EQ(client.state->running.load(), 0);
    held.release();
    // A later request is still performed by the tasks left queued.
    r.url = s.url("/status/201");
    EXPECT_EQ(ok(fetch(r)).code, 201);
    // Ended before the log is read, so that no transfer of this client can still reach the server
    // afterwards.
    http::fini(client);
    EXPECT_TRUE(s.log(path).empty());
}

TEST_F(Client_Fixture, FiniAbortsStalledTransfersAndReleasesHandedBackFutures) {
    start();  // default limits: only the abort can end these transfers soon
    Server& s = Server::get();
    std::vector<http::Future*> futures;
    const std::string path = "/stall?" + http_test::test_name();
    for (int i = 0; i < 3; ++i) {
        http::Request r;
        r.url = s.url(path);
        futures.push_back(http::request(client, r));
    }
    // Waits until the server has seen all three requests. Without this, fini might meet requests
    // that are only queued, and the abort of running transfers would go untested.
    ASSERT_TRUE(http_test::wait_until([&] { return s.log(path).size() >= 3; }));
    http::dispose(futures[1]);  // handed back while they run
    http::dispose(futures[2]);
    http::fini(client);
    // fini returns only when the transfer has ended, so the outcome can be read from the future
    // directly, without waiting.
    ASSERT_TRUE(futures[0]->done.load());
    EXPECT_EQ(error_of(futures[0]->response), http::Error::Unknown);
    delete futures[0];  // never handed back, so fini left it alone
}

// The shared state outlives the client for the dispose tasks still queued.
TEST(Client, TasksQueuedAfterFiniTouchNoFreedClient) {
    Tasks tasks;
    http_test::Held_Worker held(tasks.ctx);
    ASSERT_TRUE(held.holding());
    // On the heap, so that its memory can really be given back while tasks are still queued; a
    // client on the stack would stay readable until the end of the test.
    auto client = std::make_unique<http::Client>();
    ASSERT_TRUE(http::init(*client, &tasks.ctx));
    http::Request r;
    r.url = "http://127.0.0.1:1/";
    http::dispose(http::request(*client, r));  // withdrawn; its worker task and a dispose task stay queued
    // Has to return although the only worker is held and cannot run the queued tasks.
    http::fini(*client);
    client.reset();
    // Now the queued tasks run, after the client's memory is gone. There is nothing to compare:
    // the test passes if they finish without touching it.
    held.release();
}

TEST_F(Client_Fixture, TlsNeedsATrustedCertificateForTheRightHost) {
    start();
    Server& s = Server::get();
    // Without ca_file the client has no reason to trust the test server's certificate.
    EXPECT_EQ(error_of(get(s.tls_url("/status/200"))), http::Error::Unknown);
    // The certificate file is given at init, so the client is ended and started anew with it.
    http::fini(client);

    http::Options o;
    o.ca_file = s.ca_file();
    start(o);
    EXPECT_EQ(ok(get(s.tls_url("/status/200"))).code, 200);
    // Without a scheme the URL is fetched over https.
    EXPECT_EQ(ok(get(s.host(true) + "/status/202")).code, 202);
    // The same kind of URL on the plain port fails, since https is spoken there too and the server
    // does not answer with TLS.
    EXPECT_EQ(error_of(get(s.host(false) + "/status/200")), http::Error::Unknown);
    // The certificate names 127.0.0.1 only.
    const std::string port = s.host(true).substr(s.host(true).find(':'));
    // Same server, port and trusted certificate, but asked for under a name that the certificate
    // does not carry. The port taken above includes its colon.
    EXPECT_EQ(error_of(get("https://localhost" + port + "/status/200")), http::Error::Unknown);
}

TEST_F(Client_Fixture, RedirectsKeepCredentialsAtTheirOriginAndNeverLeaveTls) {
    http::Options o;
    o.ca_file = Server::get().ca_file();
    start(o);
    Server& s = Server::get();
    const std::string port = s.host(false).substr(s.host(false).find(':'));
    struct Case {
        std::string from;       // the URL asked for; it redirects to `to`
        std::string to;
        std::string credentials;  // what the target receives: "k=v yes", or "- -" for nothing
    };
    const Case cases[] = {
        {s.url(""), "/echo", "k=v yes"},                                     // same origin
        {s.url(""), "http://localhost" + port + "/echo", "- -"},            // another host
        {s.url(""), s.tls_url("/echo"), "- -"},                             // another scheme and port
        {s.tls_url(""), s.tls_url("/echo"), "k=v yes"},                     // same TLS origin
        {s.tls_url(""), s.url("/echo?" + http_test::test_name()), ""},      // out of TLS: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        http::Request r;
        // from is only the base of a server address; its /goto route answers with a redirect to
        // the address in "to".
        r.url = c.from + "/goto";
        r.query = {{"to", c.to}};
        r.cookie = "k=v";
        r.headers = {{"X-Custom", "yes"}};
        const http::Response out = fetch(r);
        // Empty credentials mark a redirect that must not be followed at all, so there is no
        // response to look at.
        if (c.credentials.empty()) {
            EXPECT_EQ(error_of(out), http::Error::Unknown);
            continue;
        }
        const http::Event_Response& e = ok(out);
        EXPECT_EQ(e.code, 200);
        // Cookie and custom header are compared as one text, so dropping only one of them, as in
        // "- yes", fails as well.
        EXPECT_EQ(e.headers.at("x-cookie") + " " + e.headers.at("x-custom"), c.credentials);
    }
    EXPECT_TRUE(s.log("/echo?" + http_test::test_name()).empty());  // the plain target was never asked
}

TEST_F(Client_Fixture, OnlyTheFinalResponseFillsTheFinalFields) {
    start();
    Server& s = Server::get();
    http::Request r;
    r.url = s.url("/goto");
    // The cc value is sent with the redirect and not with /status/200, so it tells the fields of
    // the two hops apart.
    r.query = {{"to", "/status/200"}, {"cc", "max-age=31536000"}};
    const http::Event_Response e = ok(fetch(r));
    EXPECT_EQ(e.code, 200);
    // headers collects the fields of the whole chain, while final_headers holds those of the last
    // answer alone. Decisions about the body, such as its freshness, need the latter.
    EXPECT_EQ(e.headers.at("cache-control"), "max-age=31536000");  // every hop's fields
    EXPECT_FALSE(e.final_headers.contains("cache-control"));
    EXPECT_FALSE(e.final_headers.contains("location"));
    EXPECT_EQ(e.final_headers.at("content-type"), "text/plain");
}

TEST_F(Client_Fixture, HandedBackTransfersStopAndFreeTheirWorkers) {
    start();  // default limits: a trickle would hold its worker for minutes
    Server& s = Server::get();
    // One endless transfer per worker, so that none is left over for anything else.
    const size_t workers = qts::worker_count(tasks.ctx);
    const std::string path = "/trickle?" + http_test::test_name();
    std::vector<http::Future*> futures;
    for (size_t i = 0; i < workers; ++i) {
        http::Request r;
        r.url = s.url(path);
        futures.push_back(http::request(client, r));
    }
    // Every worker runs one of them before they are handed back.
    ASSERT_TRUE(http_test::wait_until([&] { return s.log(path).size() >= workers; }));
    for (http::Future* f : futures) http::dispose(f);
    std::atomic<bool> ran{false};
    // This task can run only once a worker has let go of its transfer, so it shows that dispose
    // stops transfers that are already running.
    qts::queue_fn(tasks.ctx, [&ran] { ran = true; });
    EXPECT_TRUE(http_test::wait_until([&] { return ran.load(); }, std::chrono::seconds(4)));
    // The count also has to return to zero, so each transfer was really closed and not merely
    // forgotten.
    EXPECT_TRUE(http_test::wait_until([&] { return client.state->running.load() == 0; }, std::chrono::seconds(4)));
}

TEST_F(Client_Fixture, BodiesGrowWithinTheCap) {
    http::Options o;
    // Picked to lie between 70000 and twice that: a buffer that doubled freely on the way to 70000
    // bytes could end up with almost 140000.
    o.max_body = 100'000;
    start(o);
    Server& s = Server::get();
    // The buffer as the transfer left it, read in place: a copy would have
    // a capacity of its own.
    auto capacity_of = [&](const std::string& route, size_t size) -> size_t {
        http::Request r;
        r.url = s.url(route);
        http::Future* f = http::request(client, r);
        const http::Event_Response& e = ok(http::response(*f));
        EXPECT_EQ(e.data.size(), size) << route;
        const size_t capacity = e.data.capacity();
        http::dispose(f);
        return capacity;
    };
    // Without a length the buffer doubles, but never past the cap; with one
    // it is reserved once, at that length.
    EXPECT_LE(capacity_of("/large?bytes=70000&chunked=1", 70000), 100'000u);
    EXPECT_EQ(capacity_of("/large?bytes=70000", 70000), 70000u);
    EXPECT_EQ(capacity_of("/large?bytes=100000&chunked=1", 100000), 100'000u);
    // The default cap is 64 MiB, 67108864 bytes.
    EXPECT_EQ(http::Options{}.max_body, int64_t(64) << 20);
}

}  // namespace
