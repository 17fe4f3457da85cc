// The typed clipboard over fake platform callbacks.

#include "color_gradient/base64.hpp"
#include "qui/clipboard.hpp"

#include <gtest/gtest.h>

namespace {
namespace clipboard_test {

// Plays the platform clipboard with one string, reached through the untyped user pointer. set()
// copies the view, so the text does not depend on the caller's buffer afterwards.
struct Fake_Clipboard {
    std::string text;
    static void set(void* u, std::string_view t) { static_cast<Fake_Clipboard*>(u)->text = t; }
    static std::string get(void* u) { return static_cast<Fake_Clipboard*>(u)->text; }
};

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = qui::create_context();
        // The callbacks cast udata back to Fake_Clipboard, so it must point at one whenever they
        // are installed.
        ctx->io.udata = &board;
        ctx->io.set_clipboard = Fake_Clipboard::set;
        ctx->io.get_clipboard = Fake_Clipboard::get;
    }
    std::unique_ptr<qui::Context> ctx;
    Fake_Clipboard board;
};

// Views the characters without copying them, so the argument must outlive the span.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

TEST_F(Clipboard, PlainTextPassesUnchanged) {
    qui::set_clipboard(*ctx, qui::CLIPBOARD_TEXT, bytes("hello"));
    EXPECT_EQ(board.text, "hello");
    const qui::Clipboard_Value v = qui::get_clipboard(*ctx);
    EXPECT_EQ(v.type, qui::CLIPBOARD_TEXT);
    EXPECT_EQ(text_of(v.bytes), "hello");
    EXPECT_EQ(qui::get_clipboard_type(*ctx), qui::CLIPBOARD_TEXT);

    // An empty platform string reads as empty text, not as a failure.
    board.text.clear();
    EXPECT_EQ(qui::get_clipboard(*ctx).type, qui::CLIPBOARD_TEXT);
    EXPECT_TRUE(qui::get_clipboard(*ctx).bytes.empty());
}

TEST_F(Clipboard, TypedValuesRoundTripBehindTheMarker) {
    qui::set_clipboard(*ctx, 1, bytes("abc"));
    // The base64 holds eleven bytes: type 1 as eight bytes, low byte first (01, then seven 00),
    // and 61 62 63 for "abc".
    EXPECT_EQ(board.text, std::string(qui::clipboard_marker) + "AQAAAAAAAABhYmM=");
    EXPECT_EQ(qui::get_clipboard_type(*ctx), 1u);
    const qui::Clipboard_Value v = qui::get_clipboard(*ctx);
    EXPECT_EQ(v.type, 1u);
    EXPECT_EQ(text_of(v.bytes), "abc");

    // A large payload: the type probe reads only its first characters.
    const uint64_t graph = qui::clipboard_type_id("test.graph.v1");
    std::string big(50000, 'x');
    qui::set_clipboard(*ctx, graph, bytes(big));
    board.text += "!!";  // garbage past the probe does not reach the type
    EXPECT_EQ(qui::get_clipboard_type(*ctx), graph);
    // With the two stray characters gone the base64 is whole again, so the full read can return
    // the type and all 50000 bytes.
    board.text.resize(board.text.size() - 2);
    const qui::Clipboard_Value g = qui::get_clipboard(*ctx);
    EXPECT_EQ(g.type, graph);
    EXPECT_EQ(text_of(g.bytes), big);

    // An empty typed value still carries its type.
    qui::set_clipboard(*ctx, 7, {});
    // The payload is now just the eight type bytes, the shortest that still counts as typed; seven
    // are too few, as the malformed cases check.
    EXPECT_EQ(qui::get_clipboard(*ctx).type, 7u);
    EXPECT_TRUE(qui::get_clipboard(*ctx).bytes.empty());
}

TEST_F(Clipboard, TypeIdsAreFixedConstants) {
    // FNV-1a-64 of the versioned name: the same in every run and build.
    EXPECT_EQ(qui::clipboard_type_id(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(qui::clipboard_type_id("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_NE(qui::CLIPBOARD_TEXT, qui::clipboard_type_id("pyrelith.clipboard.text.v2"));
    // The malformed cases cut the marker at 15 characters, which is one short of it only while its
    // size is 16.
    static_assert(qui::clipboard_marker.size() == 16);
}

TEST_F(Clipboard, MalformedMarkedTextIsPlainText) {
    const std::string m(qui::clipboard_marker);
    // Seven bytes make well-formed base64, so this case is refused for its length and not by the
    // decoder.
    const std::string seven = color_gradient::base64_encode(std::vector<uint8_t>(7, 0xAB));
    const std::string cases[] = {
        m.substr(0, 15),       // a prefix of the marker
        m,                     // marker, no payload
        m + "%%%%",            // not base64
        m + "AQAAAAAAAAB",     // truncated base64
        m + seven,             // fewer than 8 payload bytes
        m + " AQAAAAAAAAA=",   // white space
        m.substr(0, 15) + "x" + "AQAAAAAAAABhYmM=",
    };
    // Refused text must come back unchanged, marker included, and the type probe must agree with
    // the full read.
    for (const std::string& c : cases) {
        board.text = c;
        const qui::Clipboard_Value v = qui::get_clipboard(*ctx);
        EXPECT_EQ(v.type, qui::CLIPBOARD_TEXT) << c;
        EXPECT_EQ(text_of(v.bytes), c);
        EXPECT_EQ(qui::get_clipboard_type(*ctx), qui::CLIPBOARD_TEXT) << c;
    }
}

TEST_F(Clipboard, NoPlatformCallbacksMeansAnEmptyClipboard) {
    ctx->io.set_clipboard = nullptr;
    ctx->io.get_clipboard = nullptr;
    // Setting without a callback must return quietly, and reading must give the text type rather
    // than call a null pointer.
    qui::set_clipboard(*ctx, 3, bytes("x"));
    EXPECT_EQ(qui::get_clipboard(*ctx).type, qui::CLIPBOARD_TEXT);
    EXPECT_EQ(qui::get_clipboard_type(*ctx), qui::CLIPBOARD_TEXT);
}

}  // namespace clipboard_test
}  // namespace
