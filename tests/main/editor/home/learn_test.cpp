// The Learn section and the web video feeds: answers of the loopback server
// turned into items, the parsers on their own, the Learn selectors and the
// video and tour cards over headless frames, and the "[Home]" preferences.
#include "main/editor/home/home_screen.hpp"
#include "main/project/preferences.hpp"

#include "server.hpp"
#include "widget_fixture.hpp"

#include "qui/draw.hpp"
#include "qui/style.hpp"
#include "qui/renderer/font.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory_resource>
#include <thread>
#include <string>
#include <vector>

namespace {
namespace learn_test {

using namespace qui_home_screen;

// Every call below that takes a memory resource gets this one. It is the same object each time, so
// fini_context is handed the very resource that init_context was given.
std::pmr::memory_resource& heap() { return *std::pmr::new_delete_resource(); }

// A home-screen context with its item arena and nothing else: what the
// feeds and the cards need.
struct Home {
    Context ctx;
    Home() {
        // The block is made by hand because most tests here never run init_context. The capacity
        // has to state the real size of the block, since the items' texts are stored in it.
        ctx.arena_block = std::make_unique<std::byte[]>(arena_size);
        ctx.arena_capacity = arena_size;
    }
    ~Home() {
        // Covers tests that end with a request still in the list. In the network fixture TearDown
        // has disposed of the requests and cleared the list by then, so this loop finds nothing.
        for (const Pending_Request& p : ctx.pending) http::dispose(p.request);
    }
};

// The addresses the feeds use during one test; the previous ones come back
// afterwards.
struct Scoped_Addresses {
    // A member initializer runs before the constructor body, so the old addresses are copied
    // before the body overwrites them. Scopes may nest: an inner one puts back what the outer one
    // had set.
    Web_Addresses saved = web_addresses();
    explicit Scoped_Addresses(const Web_Addresses& a) { web_addresses() = a; }
    ~Scoped_Addresses() { web_addresses() = saved; }
};

// An item's texts as owned strings. The defaulted comparison and the stream operator let EXPECT_EQ
// compare whole lists in one step and print both readably when they differ.
struct Video {
    std::string path, name, description;
    friend bool operator==(const Video&, const Video&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Video& v) {
        return os << "{" << v.path << " | " << v.name << " | " << v.description << "}";
    }
};

// Copies the items in their order and checks on the way that each is a video without times. These
// checks are not fatal, so the list is still returned for comparison when one of them fails.
std::vector<Video> videos(const Context& ctx) {
    std::vector<Video> out;
    for (const Item& it : ctx.items) {
        EXPECT_EQ(it.kind, Item_Kind::Youtube_Video);
        EXPECT_EQ(it.creation_time, 0);
        EXPECT_EQ(it.modification_time, 0);
        out.push_back({std::string(it.path), std::string(it.name), std::string(it.description)});
    }
    return out;
}

// Leaves channel_feed at its default. A test that starts a channel request has to set it itself.
Web_Addresses feed_addresses() {
    Web_Addresses a;
    a.player_prefix = "https://video.example/embed/";
    a.watch_page = "https://video.example/watch?v=%s";
    a.thumbnail = "https://img.example/vi/%s/hq.jpg";
    return a;
}

// One feed entry as the channel feed writes it.
std::string entry(std::string_view title, std::string_view id, std::string_view description) {
    // The texts go in unescaped, so a caller who wants an entity writes it out. The "?" behind the
    // id matters: the scan needs it to find where the id ends, and a link without one stops the
    // scan.
    return std::string("<entry><media:group><media:title>") + std::string(title) +
           "</media:title><media:content url=\"https://video.example/embed/" + std::string(id) +
           "?version=3\" type=\"application/x-shockwave-flash\"/><media:description>" + std::string(description) +
           "</media:description></media:group></entry>\n";
}

// ---------------------------------------------------------------- over the network

class Learn_Feeds : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test starts a request
        // through a client that was not set up.
        ASSERT_TRUE(http::init(client, &tasks.ctx));
        home.ctx.http_client = &client;
    }
    void TearDown() override {
        // Requests are disposed of while the client still exists, and only then is the client shut
        // down. Clearing the list keeps the destructor of Home, which runs later, from disposing
        // of the same requests again.
        for (const Pending_Request& p : home.ctx.pending) http::dispose(p.request);
        home.ctx.pending.clear();
        http::fini(client);
    }
    // Polls as the frames do until nothing is pending.
    bool settle() {
        // The poll comes before the check, so the round that takes the last answer also ends the
        // wait.
        return http_test::wait_until([&] {
            poll_pending(home.ctx, heap());
            return home.ctx.pending.empty();
        });
    }
    // An address whose answer is `body` with status 200.
    static std::string serving(std::string_view body) {
        // The test's name in the path lets a test find its own request in the server's log. The
        // body must be encoded because JSON and markup contain characters such as "&" and "#" that
        // would otherwise cut the query short.
        return http_test::Server::get().url("/r/" + http_test::test_name() + "?body=" + http::uri_encode(body));
    }

    // Members are destroyed in reverse order, so the task context, whose address the client was
    // given, outlives both the client and the home context.
    http_test::Tasks tasks;
    http::Client client;
    Home home;
};

TEST_F(Learn_Feeds, VideoListBecomesItemsInListOrderAndLeavesPending) {
    const std::string list = R"([
        {"name": "First Smoke", "desc": "Line one\nline two", "url": "https://video.example/watch?v=aaa", "views": 12},
        {"url": "https://video.example/watch?v=bbb", "extra": {"nested": [1, 2]}, "desc": "", "name": "Second"},
        {"desc": "Third \u00e9", "name": "Third", "url": "https://video.example/watch?v=ccc"}
    ])";
    add_youtube_items_from_url_json(home.ctx, serving(list), heap());
    // Checked before any poll: the call only queues the request, and the items appear when a later
    // poll takes the answer.
    ASSERT_EQ(home.ctx.pending.size(), 1u);
    EXPECT_EQ(home.ctx.pending[0].kind, Request_Kind::Video_List);
    ASSERT_TRUE(settle());
    EXPECT_EQ(videos(home.ctx), (std::vector<Video>{
                                    {"https://video.example/watch?v=aaa", "First Smoke", "Line one\nline two"},
                                    {"https://video.example/watch?v=bbb", "Second", ""},
                                    {"https://video.example/watch?v=ccc", "Third", "Third \xC3\xA9"},
                                }));
}

TEST_F(Learn_Feeds, AnswersOtherThanAVideoListAddNothingAndLeavePending) {
    struct Case {
        const char* what;
        std::string address;
        std::string logged;  // what the server's log shows of the request
    };
    // The first answer has status 200, so there it is the parser that must refuse the body. The
    // next two fail by status, and the last gets no answer at all, so its log text is empty and
    // the log check is skipped.
    const Case cases[] = {
        {"an HTML error page with status 200",
         serving("<html><body><h1>Service unavailable</h1></body></html>"), "GET /r/" + http_test::test_name()},
        {"status 500", http_test::Server::get().url("/status/500"), "GET /status/500"},
        {"status 404", http_test::Server::get().url("/status/404"), "GET /status/404"},
        {"nothing listening", "http://127.0.0.1:1/videos.json", ""},
    };
    // All cases share one context. This works because each round ends with nothing pending and no
    // items, which is also what lets the next round expect exactly one request.
    for (const Case& c : cases) {
        add_youtube_items_from_url_json(home.ctx, c.address, heap());
        ASSERT_EQ(home.ctx.pending.size(), 1u) << c.what;
        ASSERT_TRUE(settle()) << c.what;
        EXPECT_TRUE(home.ctx.items.empty()) << c.what;
        // Without this check an empty item list could also mean that the request was never sent.
        if (!c.logged.empty()) {
            EXPECT_FALSE(http_test::Server::get().log(c.logged).empty()) << c.what;
        }
    }
}

TEST_F(Learn_Feeds, OnlyStatus200IsRead) {
    // A valid list under any other status adds nothing: the answer of a
    // completed request is given each status before the poll sees it.
    const std::string list = R"([{"name": "A", "desc": "", "url": "https://video.example/watch?v=a"}])";
    // 200 comes last and must add the item. That shows the list itself is valid, so the earlier
    // rounds added nothing because of their status alone.
    for (const int64_t code : {500, 404, 204, 201, 200}) {
        home.ctx.items.clear();
        add_youtube_items_from_url_json(home.ctx, serving(list), heap());
        ASSERT_EQ(home.ctx.pending.size(), 1u);
        // The reference is used only until the poll below, which takes the request out of the
        // pending list.
        http::Future& f = *home.ctx.pending[0].request;
        // The answer may be changed only once the future is done. Before that the worker may still
        // be writing it, and the two writes would race.
        ASSERT_TRUE(http_test::wait_until([&] { return f.done.load(); }));
        // std::get throws when the variant holds something else, such as a failed transfer, so the
        // alternative is checked first.
        ASSERT_TRUE(std::holds_alternative<http::Event_Response>(f.response)) << code;
        std::get<http::Event_Response>(f.response).code = code;
        poll_pending(home.ctx, heap());
        EXPECT_TRUE(home.ctx.pending.empty()) << code;
        EXPECT_EQ(home.ctx.items.size(), code == 200 ? 1u : 0u) << code;
    }
}

TEST_F(Learn_Feeds, PollingNeverWaitsForARequestStillInFlight) {
    // With the only worker held, the request cannot run. A poll that asked
    // an incomplete future for its response would perform the transfer on
    // the frame's thread and add the item at once.
    http_test::Held_Worker held(tasks.ctx);
    ASSERT_TRUE(held.holding());
    add_youtube_items_from_url_json(
        home.ctx, serving(R"([{"name": "Late", "desc": "d", "url": "https://video.example/watch?v=late"}])"), heap());
    // Five polls stand for five frames. The request has to stay pending through all of them, with
    // no item added.
    for (int frame = 0; frame < 5; ++frame) poll_pending(home.ctx, heap());
    EXPECT_EQ(home.ctx.pending.size(), 1u);
    EXPECT_TRUE(home.ctx.items.empty());
    held.release();
    ASSERT_TRUE(settle());
    EXPECT_EQ(videos(home.ctx), (std::vector<Video>{{"https://video.example/watch?v=late", "Late", "d"}}));
}

TEST_F(Learn_Feeds, ChannelFeedKeepsEntitiesAndStopsWhereThePatternBreaks) {
    Web_Addresses a = feed_addresses();
    // The body travels in the query; the channel id takes the "%s".
    const std::string third = "<entry><media:group><media:title>Third</media:title><media:content "
                              "url=\"https://video.example/embed/ccc\"/><media:description>no query mark after this"
                              "</media:description></media:group></entry>\n";
    // Two whole entries, then one whose link has no "?" after the id. The third must be dropped
    // without losing the first two.
    const std::string feed = "<?xml version=\"1.0\"?><feed>" + entry("Smoke &amp; Fire", "abc_DEF-12", "One") +
                             entry("Second", "x2", "Two\nlines") + third + "</feed>";
    // The "%s" is added outside the encoded part, because encoding would change its percent sign.
    // The body's own percent escapes have to come through the filling unchanged.
    a.channel_feed = http_test::Server::get().url("/r/%s") + "?body=" + http::uri_encode(feed);
    Scoped_Addresses scope(a);
    add_youtube_items_from_channel_feed(home.ctx, "channel_" + http_test::test_name(), heap());
    ASSERT_EQ(home.ctx.pending.size(), 1u);
    EXPECT_EQ(home.ctx.pending[0].kind, Request_Kind::Channel_Feed);
    ASSERT_TRUE(settle());
    // The title keeps "&amp;" as written, since the feed scan does not resolve entities, while the
    // line break inside the second description survives.
    EXPECT_EQ(videos(home.ctx), (std::vector<Video>{
                                    {"https://video.example/watch?v=abc_DEF-12", "Smoke &amp; Fire", "One"},
                                    {"https://video.example/watch?v=x2", "Second", "Two\nlines"},
                                }));
    // The log is searched for the filled-in channel id. One match shows both that the id reached
    // the address and that the feed was asked for once.
    const std::vector<std::string> asked = http_test::Server::get().log("channel_" + http_test::test_name());
    EXPECT_EQ(asked.size(), 1u) << "the channel id in place of the format's %s";
}

TEST_F(Learn_Feeds, EmptyAddressesStartNoRequest) {
    Web_Addresses a = feed_addresses();
    a.channel_feed = "";
    Scoped_Addresses scope(a);
    // Three ways to have no address: an empty list address, an empty feed format with a channel id
    // and, further down, a feed format with an empty channel id.
    add_youtube_items_from_url_json(home.ctx, "", heap());
    add_youtube_items_from_channel_feed(home.ctx, "UC123", heap());
    // Written straight into the shared addresses. The scope above saved the previous ones before
    // this, so they still come back at the end of the test.
    web_addresses().channel_feed = "https://video.example/feeds?channel_id=%s";
    add_youtube_items_from_channel_feed(home.ctx, "", heap());
    EXPECT_TRUE(home.ctx.pending.empty());
    EXPECT_TRUE(home.ctx.items.empty());
}

TEST_F(Learn_Feeds, SwitchingTheSubSectionReleasesAPendingRequestUnanswered) {
    qui_test::Frame_Driver d(1280, 720);
    qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
    // Headless: the atlas gets no texture.
    const qui_renderer::Backend* backend = d.ui().renderer.backend;
    // The backend is taken away only while init_context runs and is put back before the first
    // frame is drawn.
    d.ui().renderer.backend = nullptr;
    init_context(home.ctx, d.ui(), &client, heap());
    d.ui().renderer.backend = backend;
    const auto frame = [&] {
        Result r;
        d.frame([&](qui::Context& ui) {
            if (!qui::begin_window(ui, "Home", {0, 0}, {1280, 720}, qui::NO_TITLE | qui::NO_MOVE | qui::NO_SHADOW)) return;
            qui::layout(ui, {qui::Unit(0)}, {qui::Unit(0)});
            r = home_screen(ui, home.ctx, heap());
            qui::end_window(ui);
        });
        return r;
    };
    // The first frame reports a section change of its own. It is used up here so that the one
    // expected after the press can only come from the press.
    ASSERT_EQ(frame().action, Action::Section_Changed);
    home.ctx.section = Section::Learn;
    home.ctx.learn_section = Learn_Section::Live_Streams;
    // The live-stream list cannot be answered while the only worker is held.
    http_test::Held_Worker held(tasks.ctx);
    ASSERT_TRUE(held.holding());
    const std::string streams =
        serving(R"([{"name": "Stream", "desc": "", "url": "https://video.example/watch?v=live"}])");
    add_youtube_items_from_url_json(home.ctx, streams, heap());
    frame();
    // The Live Streams underline; Tutorials ends 20 pixels left of it.
    qui::Rect bar;
    // Finds the underline by its look: an Accent rectangle less than 4 pixels high. If there is
    // none, bar keeps its zero width and the assertion after the loop stops the test before a
    // meaningless position is clicked.
    for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
        if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == d.ui().style.color(qui::Color_Id::Accent) &&
            p.size.y < 4)
            bar = {int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)};
    ASSERT_GT(bar.w, 0);
    // With the bar at x 200 and y 100, Tutorials ends at x 180, so the pointer goes to 174, 94:
    // six pixels inside that label and six above the underline.
    d.move(bar.x - 20 - 6, bar.y - 6);
    // A frame with the pointer over the selector but no button down. The request must survive
    // this, so its release below is due to the press.
    frame();
    ASSERT_EQ(home.ctx.pending.size(), 1u) << "still loading";
    d.press();
    EXPECT_EQ(frame().action, Action::Section_Changed);
    EXPECT_EQ(home.ctx.learn_section, Learn_Section::Tutorials);
    EXPECT_TRUE(home.ctx.pending.empty()) << "released at the switch";
    d.release();
    // The worker is let go only after the switch has emptied the pending list. Released earlier,
    // it could have sent the request, and the log check below would fail.
    held.release();
    // Twenty frames with 10 ms pauses give the freed worker about 200 ms to deliver an answer, if
    // the request had survived the switch.
    for (int i = 0; i < 20; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(home.ctx.items.empty()) << "no live-stream item arrives later";
    EXPECT_TRUE(http_test::Server::get().log("/r/" + http_test::test_name()).empty())
        << "withdrawn before it was sent";
    // Has to run in the test body, while the frame driver and the client still exist. TearDown
    // shuts the client down afterwards.
    fini_context(home.ctx, heap());
}

// ---------------------------------------------------------------- parsers

TEST(Learn_Parsers, VideoListIsStandardJsonAndMalformedElementsAreSkipped) {
    struct Case {
        const char* what;
        const char* body;
        std::vector<std::string> names;
    };
    // Two kinds of fault are told apart. A wrong element in well-formed JSON is skipped and its
    // neighbours stay. A syntax error, such as a trailing comma or a missing end bracket, discards
    // the whole list, even the good element before it.
    const Case cases[] = {
        {"an element that is not an object, then good ones",
         R"([7, "text", null, [1], {"name": "A", "desc": "", "url": "u"}, {"name": "B", "desc": "d", "url": "v"}])",
         {"A", "B"}},
        {"missing or non-string values",
         R"([{"name": "A", "desc": ""}, {"name": 1, "desc": "", "url": "u"}, {"name": "B", "desc": null, "url": "u"},
             {"name": "C", "desc": "", "url": ["u"]}, {"name": "D", "desc": "", "url": "u"}])",
         {"D"}},
        {"top level is an object", R"({"name": "A", "desc": "", "url": "u"})", {}},
        {"top level is a string", R"("[]")", {}},
        {"a trailing comma", R"([{"name": "A", "desc": "", "url": "u"},])", {}},
        {"a comment", "[ /* new */ {\"name\": \"A\", \"desc\": \"\", \"url\": \"u\"}]", {}},
        {"single quotes", "[{'name': 'A', 'desc': '', 'url': 'u'}]", {}},
        {"cut short", R"([{"name": "A", "desc": "", "url": "u"})", {}},
        {"empty body", "", {}},
        {"empty list", "[]", {}},
    };
    for (const Case& c : cases) {
        // A fresh context for each case, so no item of an earlier body is counted.
        Home home;
        read_video_list(home.ctx, c.body, heap());
        std::vector<std::string> names;
        for (const Item& it : home.ctx.items) names.emplace_back(it.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(Learn_Parsers, ChannelFeedScanStopsAtTheFirstMissingPieceAndKeepsWhatCameBefore) {
    Scoped_Addresses scope(feed_addresses());
    const std::string one = entry("One", "id1", "first");
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> names;
    };
    // Each body after the first breaks the pattern title, link prefix, id, "?", description at a
    // different place. An entry counts only when all its pieces are found, so a title alone leaves
    // no half-filled item.
    const Case cases[] = {
        {"two whole entries", one + entry("Two", "id2", "second"), {"One", "Two"}},
        {"the prefix ends the body", one + "<media:title>Two</media:title>https://video.example/embed/", {"One"}},
        {"no description after the link",
         one + "<media:title>Two</media:title>https://video.example/embed/id2?x", {"One"}},
        {"an unclosed title", one + "<media:title>Two", {"One"}},
        // Every search runs to the end of the body: a title without a link
        // of its own takes the link and description of the next entry,
        // which is used up with them.
        {"a title without a link of its own",
         "<media:title>Lonely</media:title>" + entry("Two", "id2", "second"), {"Lonely"}},
        {"nothing of the pattern", "<feed></feed>", {}},
    };
    for (const Case& c : cases) {
        Home home;
        read_channel_feed(home.ctx, c.body, heap());
        std::vector<std::string> names;
        for (const Item& it : home.ctx.items) names.emplace_back(it.name);
        EXPECT_EQ(names, c.names) << c.what;
    }

    // Without a player-link prefix or a watch-page format nothing can be
    // made of a feed.
    for (auto clear : {&Web_Addresses::player_prefix, &Web_Addresses::watch_page}) {
        // A nested scope: each round starts from full addresses and ends by restoring them, so
        // exactly one of the two is empty at a time.
        Scoped_Addresses partial(feed_addresses());
        web_addresses().*clear = "";
        Home home;
        read_channel_feed(home.ctx, one, heap());
        EXPECT_TRUE(home.ctx.items.empty());
    }
}

TEST(Learn_Parsers, WatchPageFormatIsFilledLiterally) {
    // A configured format is not a printf format: other directives stay.
    Web_Addresses a = feed_addresses();
    // Only the first "%s" takes the id. "%n", "%d" and the second "%s" must stay as text. Given to
    // printf, they would ask for arguments that do not exist, and "%n" would even write to memory.
    a.watch_page = "https://video.example/%n%d/watch?v=%s&t=%s";
    Scoped_Addresses scope(a);
    Home home;
    read_channel_feed(home.ctx, entry("One", "id1", "first"), heap());
    ASSERT_EQ(home.ctx.items.size(), 1u);
    EXPECT_EQ(home.ctx.items[0].path, "https://video.example/%n%d/watch?v=id1&t=%s");
}

TEST(Learn_Parsers, VideoIdIsTheLongestTailOfIdCharacters) {
    // The id is read from the end backwards. In "v=abc/" the last character is a slash, so the
    // tail is empty although "abc" stands before it. A text made only of id characters is an id as
    // a whole, and bytes outside ASCII are not id characters.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://www.video.example/watch?v=abc_DEF-12", "abc_DEF-12"},
        {"https://video.example/watch?v=abc/", ""},
        {"https://video.example/v/xyz?", ""},
        {"abc_DEF-12", "abc_DEF-12"},
        {"", ""},
        {"https://video.example/watch?v=\xC3\xA9t\xC3\xA9", ""},
    };
    for (const auto& [address, id] : cases) EXPECT_EQ(video_id(address), id) << address;
}

TEST(Learn_Parsers, ItemsKeepTheirTextsInTheArenaAndAFullArenaStoresThemEmpty) {
    Home home;
    std::string address = "https://video.example/watch?v=abc";
    std::string title = "Title", description = "Description";
    add_youtube_video_item(home.ctx, address, title, description, heap());
    add_guided_tour_item(home.ctx, "basic_overview", "Basic Overview", "A first look", heap());
    // Overwrites the strings with the same length, so their buffers are reused in place. An item
    // that merely pointed at the caller's text would now show a row of "x".
    address.assign(address.size(), 'x');
    title.assign(title.size(), 'x');
    ASSERT_EQ(home.ctx.items.size(), 2u);
    EXPECT_EQ(home.ctx.items[0].path, "https://video.example/watch?v=abc") << "a copy, not the caller's text";
    EXPECT_EQ(home.ctx.items[0].name, "Title");
    EXPECT_EQ(home.ctx.items[1].kind, Item_Kind::Guided_Tour);
    EXPECT_EQ(home.ctx.items[1].path, "basic_overview");
    EXPECT_EQ(home.ctx.items[1].description, "A first look");

    // Leaves 4 bytes, while "image_export" and "Image Export" need 12 each. The item is still
    // added and counted, only with empty texts, so code that reads items has to cope with an empty
    // path.
    home.ctx.arena_used = home.ctx.arena_capacity - 4;
    add_guided_tour_item(home.ctx, "image_export", "Image Export", "", heap());
    ASSERT_EQ(home.ctx.items.size(), 3u);
    EXPECT_TRUE(home.ctx.items[2].path.empty());
    EXPECT_TRUE(home.ctx.items[2].name.empty());
}

// ---------------------------------------------------------------- selectors and cards

class Learn_Widgets : public qui_test::Widget_Test {
protected:
    Home home;
};

TEST_F(Learn_Widgets, SelectorsStandSideBySideAndOnlyOfferedOnesDraw) {
    const Learn_Section all[] = {Learn_Section::Guided_Tours, Learn_Section::Tutorials, Learn_Section::Live_Streams};
    std::vector<qui::Rect> drawn;
    int32_t row_start = 0;
    const auto body = [&](qui::Context& ctx) {
        drawn.clear();
        // Read before any selector is placed, while the layout still begins where the row does.
        row_start = qui::current_layout(ctx).body.x;
        // Sets the gap that the position check below relies on: a selector at x 10 with width 100
        // puts the next one at 130. The matching pop keeps the style stack balanced for the next
        // frame.
        qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(20));
        for (Learn_Section s : all) {
            // A selector that is not offered leaves last_rect alone. Without this reset the
            // rectangle of the one before would be counted a second time.
            ctx.last_rect = {};
            learn_section_selector(ctx, home.ctx, s, heap());
            if (ctx.last_rect != qui::Rect{}) drawn.push_back(ctx.last_rect);
        }
        qui::pop_size(ctx);
    };
    frame(body);
    ASSERT_EQ(drawn.size(), 3u);
    qui_renderer::Font* bold = d.ui().style.fonts[size_t(qui::Font_Id::Font2_Bold)];
    const char* labels[] = {"Guided Tours", "Tutorials", "Live Streams"};
    for (size_t i = 0; i < 3; ++i) {
        // Widths are measured in the bold font for all three, selected or not, so the row does not
        // shift when the selection changes.
        EXPECT_EQ(drawn[i].w, qui::text_width_font(labels[i], bold)) << labels[i];
        EXPECT_EQ(drawn[i].y, drawn[0].y);
        if (i > 0) {
            EXPECT_EQ(drawn[i].x, drawn[i - 1].x + drawn[i - 1].w + 20) << labels[i];
        }
    }
    // The selected one is underlined in Accent; the dim ones are not.
    const qui_renderer::Color accent = d.ui().style.color(qui::Color_Id::Accent);
    // The count matters because the checks inside the loop would pass unnoticed if no Accent
    // rectangle were drawn at all.
    int underlines = 0;
    for (const auto& p : prims())
        if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == accent) {
            ++underlines;
            EXPECT_EQ(p.position.x, float(drawn[0].x));
            EXPECT_EQ(p.position.y + p.size.y, float(drawn[0].y + drawn[0].h));
            EXPECT_EQ(p.size.x, float(drawn[0].w));
        }
    EXPECT_EQ(underlines, 1);

    // The sections on offer are a bit mask. With one bit set, the other two selectors must take
    // neither room nor spacing.
    home.ctx.learn_sections = learn_bit(Learn_Section::Tutorials);
    frame(body);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, row_start) << "Tutorials alone starts the row";
    EXPECT_EQ(drawn[0].w, qui::text_width_font("Tutorials", bold));
}

TEST_F(Learn_Widgets, PressingASelectorSwitchesTheSubSectionOnThePress) {
    qui::Rect streams;
    uint32_t bits = 0;
    const auto body = [&](qui::Context& ctx) {
        bits = 0;
        for (Learn_Section s : {Learn_Section::Guided_Tours, Learn_Section::Tutorials, Learn_Section::Live_Streams}) {
            const uint32_t b = learn_section_selector(ctx, home.ctx, s, heap());
            // All three selectors run in each frame, but only the result and place of Live Streams
            // are kept, as it is the one pressed.
            if (s == Learn_Section::Live_Streams) streams = ctx.last_rect, bits = b;
        }
    };
    // This frame only finds out where the selector stands. The pointer can be placed on it
    // afterwards.
    frame(body);
    d.move(streams.x + 3, streams.y + 3);
    frame(body);
    EXPECT_FALSE(bits & qui::CHANGED) << "hovering changes nothing";
    EXPECT_EQ(home.ctx.learn_section, Learn_Section::Guided_Tours);
    d.press();
    frame(body);
    EXPECT_TRUE(bits & qui::CHANGED);
    EXPECT_EQ(home.ctx.learn_section, Learn_Section::Live_Streams);
    d.release();
    frame(body);
    EXPECT_FALSE(bits & qui::CHANGED) << "reported once, on the press";
    EXPECT_EQ(home.ctx.learn_section, Learn_Section::Live_Streams);
}

class Learn_Cards : public Learn_Widgets {
protected:
    // One card of 340 x 300 at the window's top left.
    Result card(const Item& it) {
        Result r;
        frame([&](qui::Context& ctx) {
            qui::layout(ctx, {qui::Unit(340)}, {qui::Unit(300)});
            // Peeking reads the next cell without taking it, so the card drawn on the following
            // line gets that same rectangle.
            rect = qui::layout_peek(ctx);
            r = video_or_tour_card(ctx, home.ctx, it, {}, heap());
        });
        return r;
    }
    // One frame for each pointer state: away, hovering, pressed, released. Only the last frame's
    // result is returned, so a card that reported on the press would look like one that reported
    // nothing.
    Result click(const Item& it) {
        card(it);
        d.move(40, 40);
        card(it);
        d.press();
        card(it);
        d.release();
        return card(it);
    }
    // Where the last card was drawn, for tests that check positions inside it.
    qui::Rect rect;
};

TEST_F(Learn_Cards, ClickingAVideoOpensItsAddressAndReportsNothing) {
    qui_test::Spawn_Recorder recorder(d.ui());
    Scoped_Addresses scope(feed_addresses());
    const Item video{Item_Kind::Youtube_Video, "https://video.example/watch?v=abc_DEF-12", "Smoke", "A video", 0, 0};
    const Result r = click(video);
    EXPECT_EQ(r.action, Action::None);
    // One start for the whole click, although the card is drawn in four frames.
    ASSERT_EQ(qui_test::Spawn_Recorder::spawned().size(), 1u);
    // The address is an argument of its own, so no shell splits it or interprets characters such
    // as "?" and "&".
    EXPECT_EQ(qui_test::Spawn_Recorder::spawned()[0],
              (std::vector<std::string>{"xdg-open", "https://video.example/watch?v=abc_DEF-12"}));
}

TEST_F(Learn_Cards, AVideoAddressThatIsNotAWebPageIsNeverOpened) {
    // Video lists come from the web: a hostile entry must not make the
    // browser handler open a local file or read an option.
    qui_test::Spawn_Recorder recorder(d.ui());
    for (const char* address :
         {"file:///etc/passwd", "--help", "javascript:alert(1)", "/usr/bin/xterm", "mailto:someone@example.org"}) {
        const Item video{Item_Kind::Youtube_Video, address, "Video", "", 0, 0};
        EXPECT_EQ(click(video).action, Action::None) << address;
    }
    // Checked once after the loop: a single start by any of the five addresses would show here.
    EXPECT_TRUE(qui_test::Spawn_Recorder::spawned().empty());
}

TEST_F(Learn_Cards, ClickingATourCardOpensTheTourItem) {
    qui_test::Spawn_Recorder recorder(d.ui());
    const Item tour{Item_Kind::Guided_Tour, "basic_overview", "Basic Overview", "The editor in ten steps", 0, 0};
    EXPECT_EQ(card(tour).action, Action::None) << "no click, no result";
    const Result r = click(tour);
    EXPECT_EQ(r.action, Action::Open_Item);
    // The result carries the item itself, so the caller learns which tour to open without looking
    // it up.
    EXPECT_EQ(r.item.kind, Item_Kind::Guided_Tour);
    EXPECT_EQ(r.item.path, "basic_overview");
    EXPECT_EQ(r.item.name, "Basic Overview");
    EXPECT_TRUE(qui_test::Spawn_Recorder::spawned().empty());
}

TEST_F(Learn_Cards, WithoutAPictureTheCardShowsItsIconOnBackground4) {
    // The icon has to be registered before the card is drawn, or there would be no icon quad to
    // find below.
    qui_test::add_icon(d.ui(), "home_screen_play");
    const Item video{Item_Kind::Youtube_Video, "https://video.example/watch?v=abc", "Smoke", "first\nsecond", 0, 0};
    card(video);
    const qui::Style& st = d.ui().style;
    bool picture_area = false, background = false;
    for (const auto& p : prims()) {
        if (p.kind != qui_renderer::Prim_Kind::Rect) continue;
        // The row's height is given in units and converted as the interface does it, so the
        // comparison does not depend on the display scale.
        if (p.color == st.color(qui::Color_Id::Background4) && p.size.y == float(qui::unit_to_i32(d.ui(), 200)) &&
            p.size.x == float(rect.w))
            picture_area = true;
        if (p.color == qui_renderer::Color{255, 255, 255, 8} &&
            p.position.y == float(rect.y + st.size(qui::Size_Id::Corner_Radius2)))
            background = true;
    }
    EXPECT_TRUE(picture_area) << "the 200-pixel picture row filled with Background4";
    EXPECT_TRUE(background) << "the card's background starts one large radius down";
    const auto icons = qui_test::icon_quads(prims());
    ASSERT_EQ(icons.size(), 1u);
    // Allows one pixel of difference, because the icon's position may be rounded to whole pixels.
    EXPECT_NEAR(icons[0].position.x + icons[0].size.x / 2, rect.x + rect.w / 2.0, 1.0) << "centred in the picture row";
    EXPECT_LT(icons[0].position.y + icons[0].size.y, float(rect.y + qui::unit_to_i32(d.ui(), 200)));
}

// ---------------------------------------------------------------- preferences

TEST(Learn_Preferences, WebAddressesAreReadFromHomeAndWrittenOnlyWhenSet) {
    qio::Context files;
    pyrelith::Preferences defaults;
    pyrelith::read_preferences(defaults, "[General]\nshow_startup = false\n", files, "1.0");
    EXPECT_EQ(defaults.web_addresses, pyrelith::Web_Addresses{}) << "empty by default: no request, no card";
    // Kept as the reference for the text written later with addresses set.
    const std::string plain = pyrelith::write_preferences(defaults, "1.0");
    EXPECT_EQ(plain.find("[Home]"), std::string::npos);

    const std::string text = "[Home]\n"
                             "tutorial_videos_url = https://example.org/tutorials.json\n"
                             "channel_feed_url = https://video.example/feeds/videos.xml?channel_id=%s\n"
                             "channel_id = UC_x-1\n"
                             "watch_page_url = https://video.example/watch?v=%s\n"
                             "x_url = https://x.example/pyrelith\n";
    pyrelith::Preferences p;
    pyrelith::read_preferences(p, text, files, "1.0");
    EXPECT_EQ(p.web_addresses.tutorial_list, "https://example.org/tutorials.json");
    EXPECT_EQ(p.web_addresses.channel_feed, "https://video.example/feeds/videos.xml?channel_id=%s");
    EXPECT_EQ(p.web_addresses.channel_id, "UC_x-1");
    EXPECT_EQ(p.web_addresses.watch_page, "https://video.example/watch?v=%s");
    EXPECT_EQ(p.web_addresses.x, "https://x.example/pyrelith");
    EXPECT_TRUE(p.web_addresses.stream_list.empty());

    const std::string written = pyrelith::write_preferences(p, "1.0");
    // If no "[Home]" were written, find would return npos and the whole text would be compared,
    // which could still match. The read-back below settles that, as the addresses would then come
    // back empty.
    EXPECT_EQ(written.substr(0, written.find("\n[Home]\n")), plain)
        << "the other sections are written as before";
    pyrelith::Preferences back;
    pyrelith::read_preferences(back, written, files, "1.0");
    // Comparing the whole structure also covers the addresses the text never set: they must still
    // be empty after being written and read again.
    EXPECT_EQ(back.web_addresses, p.web_addresses);
    qio::fini(files);
}

}  // namespace learn_test
}  // namespace
