// The home screen over headless frames: its sections and side panel, the
// My Projects sort controls, the Presets tag filter, the card grid's row
// limit, and project files with hostile previews and tags listed as recent
// projects. The item procedures (file items, name and date order, date
// labels, sprite-sheet frames) are checked on their own first.

#include "editor/home/preview_files.hpp"
#include "asset_services.hpp"
#include "frame_driver.hpp"
#include "http/http.hpp"
#include "widget_fixture.hpp"
#include "main/editor/home/home_screen.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "qio/qio.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/window.hpp"
#include "serialize/format.hpp"
#include "serialize/writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace {
namespace home_screen_test {

namespace hs = qui_home_screen;
using hs::Action;
using hs::Item;
using hs::Item_Kind;
using hs::Section;
using qui::Rect;

Item named(std::string_view name) { return {Item_Kind::Preset, name, name, {}, 0, 0}; }

// ---------------------------------------------------------------- order

// std::sort with a comparator that checks, on every call, that it is
// irreflexive and asymmetric; transitivity of both the order and its
// equivalence is checked over every triple.
TEST(HomeItems, NameOrderIsAStrictWeakOrderThatReadsOnlyLeadingDigits) {
    const std::vector<std::string_view> names = {
        "Nano", "nan", "NaN", "10", "9", "1e3", "", "Ä", "ä", "Zebra", "inf", "Infinity", "0x10", "007", "7",
        "1.5", "1.25", "9 Fire", "10 Smoke", "Fire", "fire", "Fire Big", "-5", "_x", "12345678901234567890123",
        "99999999999999999999999", "a", "B",
    };
    std::vector<Item> items;
    for (std::string_view n : names) items.push_back(named(n));
    const auto less = [](const Item& a, const Item& b) {
        const bool ab = hs::compare_item_names(a, b);
        EXPECT_FALSE(ab && hs::compare_item_names(b, a)) << a.name << " / " << b.name;
        return ab;
    };
    for (const Item& a : items) {
        EXPECT_FALSE(hs::compare_item_names(a, a)) << a.name;
        for (const Item& b : items)
            for (const Item& c : items) {
                const auto lt = hs::compare_item_names;
                const auto eq = [&](const Item& x, const Item& y) { return !lt(x, y) && !lt(y, x); };
                if (lt(a, b) && lt(b, c)) {
                    EXPECT_TRUE(lt(a, c)) << a.name << " < " << b.name << " < " << c.name;
                }
                if (eq(a, b) && eq(b, c)) {
                    EXPECT_TRUE(eq(a, c)) << a.name << " ~ " << b.name << " ~ " << c.name;
                }
            }
    }
    std::sort(items.begin(), items.end(), less);

    const auto before = [](std::string_view a, std::string_view b) { return hs::compare_item_names(named(a), named(b)); };
    const auto same = [&](std::string_view a, std::string_view b) { return !before(a, b) && !before(b, a); };
    EXPECT_TRUE(before("9 Fire", "10 Smoke"));
    EXPECT_TRUE(before("9", "10"));
    EXPECT_TRUE(before("1e3", "10")) << "the exponent is text, not part of the number";
    EXPECT_TRUE(before("1.25", "1.5"));
    EXPECT_TRUE(before("12345678901234567890123", "99999999999999999999999"));
    EXPECT_TRUE(same("Fire", "fire"));
    EXPECT_TRUE(before("Fire", "Fire Big"));
    EXPECT_TRUE(same("Ä", "ä")) << "letters beyond ASCII are lower-cased too";
    EXPECT_TRUE(before("", "0x10"));
    EXPECT_TRUE(before("", "a"));
    EXPECT_FALSE(same("Nano", "nan")) << "a word is not a number";
    EXPECT_TRUE(before("nan", "Nano"));
    EXPECT_FALSE(same("7", "007")) << "equal numbers are told apart by their text";
    EXPECT_TRUE(before("Zebra", "Ä"));
}

TEST(HomeItems, SortedCopiesAndDescendingIsTheExactReverse) {
    std::vector<Item> items = {
        {Item_Kind::Project, "/b", "B", {}, 30, 100}, {Item_Kind::Project, "/a", "A", {}, 10, 300},
        {Item_Kind::Project, "/c", "C", {}, 20, 200},
    };
    const auto names = [](const std::vector<Item>& v) {
        std::string s;
        for (const Item& it : v) s += it.name;
        return s;
    };
    EXPECT_EQ(names(hs::clone_and_sort_items(items, hs::Item_Sort_Field::Modified_Date, true)), "ACB") << "newest first";
    EXPECT_EQ(names(hs::clone_and_sort_items(items, hs::Item_Sort_Field::Name, false)), "ABC");
    EXPECT_EQ(names(hs::clone_and_sort_items(items, hs::Item_Sort_Field::Creation_Date, false)), "ACB");
    EXPECT_EQ(names(hs::clone_and_sort_items(items, hs::Item_Sort_Field::Creation_Date, true)), "BCA");
    EXPECT_EQ(names(items), "BAC") << "the stored list is never reordered";
    EXPECT_TRUE(hs::clone_and_sort_items({}, hs::Item_Sort_Field::Name, true).empty());
}

TEST(HomeItems, DateLabelsSayHowLongAgoOrAhead) {
    constexpr int64_t s = 1'000'000'000;
    const int64_t now = 1'700'000'000 * s;
    struct Case {
        int64_t modified;
        const char* label;
    };
    const Case cases[] = {
        {now - 90 * 60 * s, "1 hour ago"},
        {now - s / 2, "just now"},
        {now + s / 2, "just now"},
        {now, "just now"},
        {now - s, "1 second ago"},
        {now + 2 * 86400 * s + 5 * s, "2 days from now"},
        {now - 3 * 60 * s - 59 * s, "3 minutes ago"},
        {0, "19675 days ago"},  // a file dated at the epoch itself
    };
    for (const Case& c : cases) EXPECT_EQ(hs::date_label(now, c.modified), c.label) << c.modified;
    // Times from a damaged file system must not overflow.
    EXPECT_NE(hs::date_label(now, std::numeric_limits<int64_t>::min()).find("ago"), std::string::npos);
    EXPECT_NE(hs::date_label(-now, std::numeric_limits<int64_t>::max()).find("from now"), std::string::npos);
}

// The line under a card: a project's age, or that its file is missing (a
// project whose file is gone has no time, and shows no age at all); the
// other kinds have none.
TEST(HomeItems, CardCaptionsSayAProjectIsMissingInsteadOfAnAge) {
    constexpr int64_t s = 1'000'000'000;
    const int64_t now = 1'700'000'000 * s;
    Item gone{Item_Kind::Project, "/nowhere/gone.pyrel", "Gone", {}, 0, 0, true};
    EXPECT_EQ(hs::card_caption(now, gone), "File missing");
    gone.modification_time = now - 90 * 60 * s;  // whatever a time says, the file is gone
    EXPECT_EQ(hs::card_caption(now, gone), "File missing");
    const Item present{Item_Kind::Project, "/p.pyrel", "P", {}, 0, now - 3 * 86400 * s, false};
    EXPECT_EQ(hs::card_caption(now, present), "3 days ago");
    const Item epoch{Item_Kind::Project, "/old.pyrel", "Old", {}, 0, 0, false};
    EXPECT_EQ(hs::card_caption(now, epoch), "19675 days ago") << "a readable time of 0 is a date";
    for (const Item_Kind kind : {Item_Kind::Preset, Item_Kind::Template, Item_Kind::Youtube_Video, Item_Kind::Guided_Tour})
        EXPECT_EQ(hs::card_caption(now, Item{kind, "x", "X", {}, 0, 0, true}), "") << int(kind);
}

// ---------------------------------------------------------------- frames

qui_thumbnail::Thumbnail sheet(int64_t columns, int64_t rows, int64_t frames, double fps) {
    qui_thumbnail::Thumbnail t;
    t.width = 64 * columns, t.height = 36 * rows;
    t.columns = columns, t.rows = rows, t.frame_count = frames, t.frames_per_second = fps;
    return t;
}

TEST(HomeThumbnails, LongSheetsLoopFromFrame16AndCrossFadeTheirStartIn) {
    // 40 frames at 10 per second: the loop is frames 16..39 (24 frames,
    // 2.4 s); in its last 16 frames frames 0..15 fade in over it.
    const qui_thumbnail::Thumbnail t = sheet(8, 5, 40, 10);
    struct Case {
        double seconds;
        int32_t frame;
        int32_t fade;  // -1: none
        double alpha;
    };
    const Case cases[] = {
        {0.05, 16, -1, 0},  {0.75, 23, -1, 0},   {0.85, 24, 0, 0.0},  {1.25, 28, 4, 0.25},
        {2.35, 39, 15, 15.0 / 16}, {2.45, 16, -1, 0}, {4.85, 16, -1, 0}, {-0.05, 39, 15, 15.0 / 16},
    };
    for (const Case& c : cases) {
        std::array<hs::Thumbnail_Frame, 2> out{};
        const int n = hs::thumbnail_frames(t, c.seconds, out);
        EXPECT_EQ(out[0].frame, c.frame) << c.seconds;
        EXPECT_EQ(out[0].alpha, 1.0);
        ASSERT_EQ(n, c.fade < 0 ? 1 : 2) << c.seconds;
        if (n == 2) {
            EXPECT_EQ(out[1].frame, c.fade) << c.seconds;
            EXPECT_DOUBLE_EQ(out[1].alpha, c.alpha) << c.seconds;
        }
    }
    // Over many loops every frame shown lies in the loop and every faded
    // frame in the first 16.
    for (int i = -500; i < 500; ++i) {
        std::array<hs::Thumbnail_Frame, 2> out{};
        const int n = hs::thumbnail_frames(t, i * 0.037, out);
        EXPECT_GE(out[0].frame, 16);
        EXPECT_LE(out[0].frame, 39);
        if (n == 2) {
            EXPECT_LT(out[1].frame, 16);
        }
    }
}

TEST(HomeThumbnails, ShortAndHostileSheetsStayInsideTheSheet) {
    std::array<hs::Thumbnail_Frame, 2> out{};
    // 39 frames simply loop, all of them.
    const qui_thumbnail::Thumbnail short_sheet = sheet(8, 5, 39, 10);
    for (const auto& [seconds, frame] : std::vector<std::pair<double, int32_t>>{{0.05, 0}, {3.85, 38}, {3.95, 0}, {-0.05, 38}}) {
        EXPECT_EQ(hs::thumbnail_frames(short_sheet, seconds, out), 1);
        EXPECT_EQ(out[0].frame, frame) << seconds;
    }
    // Records that were never made safe: nothing divides by zero and the
    // frame stays within the cells the sheet has.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const qui_thumbnail::Thumbnail hostile[] = {
        sheet(0, 2, 5, 24), sheet(4, 0, 5, 24), sheet(4, 2, 5, nan), sheet(4, 2, 4294967295, 24),
        sheet(1, 1, 4294967295, std::numeric_limits<double>::infinity()), sheet(4, 2, 0, 24), sheet(-3, -3, 50, 24),
    };
    for (const qui_thumbnail::Thumbnail& t : hostile)
        for (double s : {-1e300, -655.36, 0.0, 3.3, 1e18, nan}) {
            const int n = hs::thumbnail_frames(t, s, out);
            const int64_t cells = std::max<int64_t>(1, t.columns) * std::max<int64_t>(1, t.rows);
            for (int i = 0; i < n; ++i) {
                EXPECT_GE(out[size_t(i)].frame, 0);
                EXPECT_LT(out[size_t(i)].frame, cells);
            }
        }
}

// ---------------------------------------------------------------- files

TEST(HomeItems, DirectoryListingsAddFilesOnlyWithReadableNamesAndProjectTimes) {
    pyr_test::Temp_Dir tmp;
    qio::Context io;
    io.sys_mount = qio::mount_unlocked(io, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
    ASSERT_NE(io.sys_mount, nullptr);
    std::filesystem::create_directory(tmp / "sub.pyrel");
    pyr_test::write_file(tmp / "notes.txt", "x");
    pyr_test::write_file(tmp / "big_fire-test.pyrel", "x");
    // A known modification time, 1.5 s past a round second.
    const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'001, 500'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "big_fire-test.pyrel").c_str(), times, 0), 0);

    hs::Context ctx;
    ctx.arena_block.reset(new std::byte[hs::arena_size]);
    ctx.arena_capacity = hs::arena_size;
    ctx.io = &io;
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
    hs::add_items_from_path(ctx, Item_Kind::Project, tmp.str(), alloc);
    ASSERT_EQ(ctx.items.size(), 2u) << "files only: the sub-directory is skipped, the text file is not";
    std::vector<Item> sorted = hs::clone_and_sort_items(ctx.items, hs::Item_Sort_Field::Name, false);
    EXPECT_EQ(sorted[0].name, "Big Fire Test");
    EXPECT_EQ(sorted[0].path, tmp / "big_fire-test.pyrel");
    EXPECT_EQ(sorted[0].modification_time, 1'600'000'001'500'000'000);
    EXPECT_GT(sorted[0].creation_time, 0);
    EXPECT_EQ(sorted[1].name, "Notes");

    EXPECT_FALSE(sorted[0].missing);
    // A directory that cannot be listed adds nothing; a project that no
    // longer exists is marked missing, with times of 0; other kinds never
    // read the file.
    hs::add_items_from_path(ctx, Item_Kind::Preset, std::string(tmp / "missing"), alloc);
    EXPECT_EQ(ctx.items.size(), 2u);
    hs::add_project_item(ctx, Item_Kind::Project, std::string(tmp / "gone.pyrel"), alloc);
    hs::add_project_item(ctx, Item_Kind::Template, std::string(tmp / "big_fire-test.pyrel"), alloc);
    EXPECT_TRUE(ctx.items[2].missing);
    EXPECT_EQ(ctx.items[2].modification_time, 0);
    EXPECT_FALSE(ctx.items[3].missing);
    EXPECT_EQ(ctx.items[3].modification_time, 0);
    EXPECT_EQ(ctx.items[3].name, "Big Fire Test");

    // Names of odd paths.
    struct Case {
        std::string_view path, name;
    };
    for (const Case& c : {Case{"", "."}, Case{"///", "/"}, Case{"exe://templates/smoke_ring.pyrel/", "Smoke Ring"},
                          Case{"a/archive.tar.gz", "Archive.tar"}, Case{"a/.hidden", ""}}) {
        hs::add_project_item(ctx, Item_Kind::Preset, c.path, alloc);
        EXPECT_EQ(ctx.items.back().name, c.name) << c.path;
    }
    qio::fini(io);
}

// ---------------------------------------------------------------- frames

// A project file as the application writes it: an empty graph, the tag
// text and, when `image` is not empty, a preview record.
std::vector<uint8_t> project_file(std::string_view tags, const std::vector<uint8_t>& image = {}, uint32_t frames = 1,
                                  double fps = 24, uint32_t columns = 1, uint32_t rows = 1) {
    return home_test::project_file(tags, image, {frames, fps, columns, rows});
}

std::vector<uint8_t> png(int w, int h) { return home_test::encode_png(w, h, std::vector<uint8_t>(size_t(w * h * 4), 128)); }

class Home_Screen : public ::testing::Test {
protected:
    explicit Home_Screen(int32_t width = 1280, int32_t height = 900) : d(width, height), size{width, height} {}

    void SetUp() override {
        ASSERT_TRUE(services.ok);
        qui::Context& ui = d.ui();
        qui_renderer::load_style_fonts(ui.renderer, ui.style);
        ui.check_duplicate_ids = true;
        d.wants_update = true;  // previews animate: no idle waits
        ui.qio_ctx = &services.files;
        services.attach(ui.renderer);
        // Headless: the atlas gets no texture, so nothing is blitted, but
        // every card and thumbnail is still laid out and timed.
        const qui_renderer::Backend* backend = ui.renderer.backend;
        ui.renderer.backend = nullptr;
        hs::init_context(home, ui, nullptr, alloc);
        ui.renderer.backend = backend;
        thumbnails.io = &services.files;
        thumbnails.assets = &services.assets;
        thumbnails.tasks = &services.tasks;
        thumbnails.renderer = &ui.renderer;
        home.thumbnails = &thumbnails;
    }
    void TearDown() override {
        hs::fini_context(home, alloc);
        qui_thumbnail::fini(thumbnails);
        EXPECT_FALSE(log.has("pushes not popped"));
        EXPECT_FALSE(log.has("Two widgets"));
    }

    // One frame of the home screen filling the window; the thumbnails are
    // updated the way the main window does it.
    // One frame of the home screen; after Section_Changed the list is filled
    // as the main window would, unless `refill` is off (to look before).
    hs::Result frame(bool refill = true) {
        hs::Result r;
        d.frame([&](qui::Context& ui) {
            if (!qui::begin_window(ui, "Home", {0, 0}, size, qui::NO_TITLE | qui::NO_MOVE | qui::NO_SHADOW)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            qui::layout(ui, fill, fill, true);
            r = hs::home_screen(ui, home, alloc);
            qui::end_window(ui);
        });
        qui_thumbnail::update(thumbnails);
        if (refill && r.action == Action::Section_Changed) fill(home.section);
        return r;
    }
    // What the main window lists for a section.
    void fill(Section s) {
        for (const std::string& p : recent)
            if (s == Section::Home || s == Section::My_Projects) hs::add_project_item(home, Item_Kind::Project, p, alloc);
        if (s == Section::Presets)
            for (const std::string& p : presets) hs::add_project_item(home, Item_Kind::Preset, p, alloc);
    }
    std::vector<qui_renderer::Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }
    // The filled rectangles of one colour, in reading order.
    std::vector<Rect> rects_of(qui_renderer::Color c) {
        std::vector<Rect> out;
        for (const auto& p : prims())
            if (p.color == c && p.kind != qui_renderer::Prim_Kind::Rect_Textured && p.size.x > 4 && p.size.y > 4)
                out.push_back({int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)});
        std::sort(out.begin(), out.end(), [](Rect a, Rect b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        return out;
    }
    // Project cards without a picture yet: their placeholder fill.
    size_t placeholder_cards() { return rects_of(d.ui().style.color(qui::Color_Id::Background4)).size(); }
    hs::Result click(Rect r) {
        d.move(r.x + r.w / 2, r.y + r.h / 2);
        frame();
        d.press();
        const hs::Result pressed = frame();
        d.release();
        const hs::Result released = frame();
        return pressed.action != Action::None ? pressed : released;
    }
    // Row i of the navigation group (the first faint white group).
    Rect nav_row(int i) {
        // The links' group follows only when they have addresses (none here).
        const std::vector<Rect> groups = rects_of({255, 255, 255, 8});
        EXPECT_GE(groups.size(), 1u);
        const qui::Context& ui = d.ui();
        const int32_t sy = ui.style.size(qui::Size_Id::Spacing_Y);
        const Rect g = groups.empty() ? Rect{} : groups[0];
        return {g.x + 8, g.y + 8 + i * (32 + sy), g.w - 16, 32};
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Frames until the meta cache has read every file asked for.
    void settle_tags() {
        for (int i = 0; i < 64 && (home.meta_cache.pending.size() || i < 2); ++i) frame();
    }

    pyr_test::Log_Capture log;
    qui_test::Frame_Driver d;
    std::array<int32_t, 2> size;
    qui_test::Asset_Services services;
    qui_thumbnail::Context thumbnails;
    hs::Context home;
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
    pyr_test::Temp_Dir dir;
    std::vector<std::string> recent, presets;
};

TEST_F(Home_Screen, FirstFrameOpensHomeAndSelectorsSwitchOnPress) {
    EXPECT_EQ(home.section, Section::None);
    hs::Result r = frame();
    EXPECT_EQ(r.action, Action::Section_Changed);
    EXPECT_EQ(home.section, Section::Home);
    EXPECT_EQ(frame().action, Action::None) << "no input, nothing to report";

    struct Case {
        int row;
        Section section;
    };
    // The already selected section reports a change and empties the list too.
    for (const Case& c : {Case{1, Section::Learn}, Case{2, Section::Presets}, Case{3, Section::My_Projects},
                          Case{3, Section::My_Projects}, Case{0, Section::Home}}) {
        frame();
        hs::add_item(home, {Item_Kind::Project, "/x", "X", {}, 0, 0});
        home.search = "smoke";
        home.selected_tags = 5;
        const Rect row = nav_row(c.row);
        d.move(row.x + row.w / 2, row.y + row.h / 2);
        frame();
        d.press();
        // Filled by the test's main window after the result; look before.
        const hs::Result pressed = frame(false);
        EXPECT_EQ(pressed.action, Action::Section_Changed) << "on the press";
        EXPECT_EQ(home.section, c.section);
        EXPECT_TRUE(home.items.empty());
        EXPECT_TRUE(home.search.empty());
        EXPECT_EQ(home.selected_tags, 0u);
        EXPECT_EQ(home.arena_used, 0u);
        d.release();
        EXPECT_EQ(frame().action, Action::None) << "the release reports nothing more";
    }

    // New Project and Open Project: on the click, the section stays.
    const std::vector<Rect> accent = rects_of(d.ui().style.color(qui::Color_Id::Accent));
    ASSERT_EQ(accent.size(), 1u) << "the New Project button";
    // At this size the side panel holds everything: its bottom block sits
    // low in the panel and no scroll bar thumb (a Widget-coloured fill taller
    // than any button) stands beside it.
    EXPECT_GT(accent[0].y, size[1] / 2);
    for (const Rect& r : rects_of(d.ui().style.color(qui::Color_Id::Widget)))
        EXPECT_FALSE(r.x < 320 && r.h > 100) << "a scroll bar at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_EQ(click(accent[0]).action, Action::New_Project);
    Rect open = accent[0];
    open.y += 32 + 16;
    EXPECT_EQ(click(open).action, Action::Open_Project);
    EXPECT_EQ(home.section, Section::Home);
}

TEST_F(Home_Screen, LearnSelectorsChangeTheSubSectionOnPress) {
    frame();
    click(nav_row(1));
    ASSERT_EQ(home.section, Section::Learn);
    EXPECT_EQ(home.learn_section, hs::Learn_Section::Guided_Tours);
    hs::add_guided_tour_item(home, "basic_overview", "Basic Overview", "The editor in a few steps", alloc);
    frame();
    // The selected selector is underlined in Accent; the next one stands 20
    // to the right of it.
    Rect bar;
    for (const auto& p : prims())
        if (p.color == d.ui().style.color(qui::Color_Id::Accent) && p.position.x > 300 && p.size.y < 4)
            bar = {int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)};
    ASSERT_GT(bar.w, 0);
    // A tour card gives Open_Item with the tour's id.
    std::vector<Rect> cards;
    for (const Rect& r : rects_of({255, 255, 255, 8}))
        if (r.x > 300) cards.push_back(r);
    ASSERT_EQ(cards.size(), 1u);
    const hs::Result picked = click({cards[0].x, cards[0].y, cards[0].w, cards[0].h / 2});
    EXPECT_EQ(picked.action, Action::Open_Item);
    EXPECT_EQ(picked.item.kind, Item_Kind::Guided_Tour);
    EXPECT_EQ(picked.item.path, "basic_overview");
    home.search = "overview";
    d.move(bar.x + bar.w + 20 + 8, bar.y - 8);
    frame();
    d.press();
    const hs::Result pressed = frame(false);
    d.release();
    frame();
    EXPECT_EQ(pressed.action, Action::Section_Changed);
    EXPECT_EQ(home.learn_section, hs::Learn_Section::Tutorials);
    EXPECT_EQ(home.section, Section::Learn);
    EXPECT_TRUE(home.items.empty());
    EXPECT_TRUE(home.search.empty());
}

TEST_F(Home_Screen, EmptySectionsShowTheLoaderAndNoTitles) {
    // The loader's three dots are the only icons registered here.
    qui_test::add_icon(d.ui(), "animation_curve_point");
    d.ui().icons.texture_data[1]["animation_curve_point"] = d.ui().icons.texture_data[0]["animation_curve_point"];
    const auto dots = [&] { return qui_test::icon_quads(prims()).size(); };
    // Text in the main panel (right of the side panel).
    const auto main_text = [&] {
        size_t n = 0;
        for (const auto& g : qui_test::glyphs(prims())) n += g.position.x > 300 ? 1 : 0;
        return n;
    };
    frame();
    frame();
    EXPECT_EQ(dots(), 3u);
    EXPECT_EQ(main_text(), 0u) << "Home without items draws no title";
    http::Future in_flight;  // never done: the poll keeps it
    home.pending.push_back({&in_flight, hs::Request_Kind::Video_List});
    frame();
    EXPECT_EQ(dots(), 0u) << "a request is still on its way";
    home.pending.clear();
    // One template: its group's title and nothing else.
    hs::add_project_item(home, Item_Kind::Template, "exe://templates/campfire.pyrel", alloc);
    frame();
    EXPECT_EQ(dots(), 0u);
    EXPECT_GT(main_text(), 0u);
}

TEST_F(Home_Screen, RecentProjectsShowOneRowNewestFirst) {
    // p3 was modified last, p1 just before it.
    const int64_t modified[] = {1000, 4000, 2000, 5000, 3000};
    for (int i = 0; i < 5; ++i) {
        recent.push_back(write("p" + std::to_string(i) + ".pyrel", project_file("")));
        const timespec times[2] = {{modified[i], 0}, {modified[i], 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, recent.back().c_str(), times, 0), 0);
    }
    frame();
    frame();
    // 1280 - 290 wide: two cards of at least 340 and 40 between them.
    const std::vector<Rect> cards = rects_of(d.ui().style.color(qui::Color_Id::Background4));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].y, cards[1].y) << "one row";
    // A click on a card's picture opens that project, newest first.
    const size_t stored = home.items.size();
    for (const auto& [card, name] : {std::pair{cards[0], "p3.pyrel"}, std::pair{cards[1], "p1.pyrel"}}) {
        const hs::Result r = click(card);
        EXPECT_EQ(r.action, Action::Open_Item);
        EXPECT_EQ(r.item.kind, Item_Kind::Project);
        EXPECT_EQ(r.item.path, dir / name);
        EXPECT_EQ(r.item.modification_time, modified[name[1] - '0'] * 1'000'000'000);
    }
    EXPECT_EQ(home.items.size(), stored) << "a pick changes nothing on the screen";
    // Below the cards (the name and the date) is no click target.
    EXPECT_EQ(click({cards[0].x, cards[0].y + cards[0].h + 8, cards[0].w, 10}).action, Action::None);
    // My Projects lists every one.
    home.section = Section::My_Projects;
    hs::clear_items(home);
    fill(Section::My_Projects);
    frame();
    EXPECT_EQ(placeholder_cards(), 5u);
}

class Narrow_Home_Screen : public Home_Screen {
protected:
    Narrow_Home_Screen() : Home_Screen(600, 1200) {}
};

TEST_F(Narrow_Home_Screen, RecentProjectsNarrowerThanOneCardAreAllShown) {
    for (int i = 0; i < 3; ++i) recent.push_back(write("p" + std::to_string(i) + ".pyrel", project_file("")));
    frame();
    frame();
    const std::vector<Rect> cards = rects_of(d.ui().style.color(qui::Color_Id::Background4));
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_LT(cards[0].y, cards[1].y) << "one per row";
}

TEST_F(Home_Screen, MyProjectsSortControls) {
    frame();
    nav_row(3);
    const Rect row = nav_row(3);
    click(row);
    ASSERT_EQ(home.section, Section::My_Projects);
    EXPECT_EQ(home.sort_field, hs::Item_Sort_Field::Modified_Date);
    EXPECT_TRUE(home.sort_descending);

    // The dropdown is the only Widget-coloured fill of the main panel; the
    // arrow button stands right of it.
    const int32_t main_x = 300;
    const auto dropdown = [&] {
        for (const Rect& r : rects_of(d.ui().style.color(qui::Color_Id::Widget)))
            if (r.x > main_x) return r;
        return Rect{};
    };
    const auto menu = [&]() -> const qui::Window* {
        for (const auto& [id, w] : d.ui().window_state)
            if (w->open && w->popup) return w;
        return nullptr;
    };
    const auto choose = [&](int entry) {
        const Rect dd = dropdown();
        ASSERT_GT(dd.w, 0);
        click(dd);
        frame();
        const qui::Window* m = menu();
        ASSERT_NE(m, nullptr);
        const int32_t h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
        click({m->rect.x, m->rect.y + entry * h, m->rect.w, h});
        frame();
    };
    choose(0);
    EXPECT_EQ(home.sort_field, hs::Item_Sort_Field::Name);
    EXPECT_FALSE(home.sort_descending) << "names ascend";
    choose(2);
    EXPECT_EQ(home.sort_field, hs::Item_Sort_Field::Creation_Date);
    EXPECT_TRUE(home.sort_descending) << "dates descend";
    const Rect dd = dropdown();
    click({dd.x + dd.w, dd.y, 32, 32});
    EXPECT_FALSE(home.sort_descending) << "the arrow flips it";
    EXPECT_EQ(home.sort_field, hs::Item_Sort_Field::Creation_Date);
}

TEST_F(Home_Screen, PresetTagFilterClicksAndHiddenPresets) {
    presets = {
        write("fire_only.pyrel", project_file("fire")),
        write("fire_smoke.pyrel", project_file("smoke fire 24-gb")),
        write("magic.pyrel", project_file("magic")),
    };
    frame();
    click(nav_row(2));
    ASSERT_EQ(home.section, Section::Presets);
    ASSERT_EQ(home.items.size(), 3u);
    settle_tags();
    EXPECT_EQ(placeholder_cards(), 3u);

    // The tag buttons in reading order: All, then the table's tags. An
    // active one is tinted with the accent colour.
    const qui::Style& st = d.ui().style;
    qui_renderer::Color active = st.color(qui::Color_Id::Accent);
    active.a = uint8_t(active.a * 0.2);
    const auto buttons = [&] {
        std::vector<Rect> out;
        for (const auto& p : prims())
            if ((p.color == st.color(qui::Color_Id::Widget) || p.color == active) && p.position.x > 300 &&
                p.kind != qui_renderer::Prim_Kind::Rect_Textured && int32_t(p.size.x) != 362)
                out.push_back({int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)});
        std::sort(out.begin(), out.end(), [](Rect a, Rect b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        return out;
    };
    std::vector<Rect> tags = buttons();
    ASSERT_EQ(tags.size(), 9u);
    const auto tag = [&](int i) { return tags[size_t(i) + 1]; };  // index into the tag table
    const auto ctrl_click = [&](Rect r) {
        d.key_down(qui::Key::Left_Ctrl);
        click(r);
        d.key_up(qui::Key::Left_Ctrl);
        frame();
    };

    click(tag(1));  // Fire
    EXPECT_EQ(home.selected_tags, 1u << 1);
    EXPECT_EQ(placeholder_cards(), 2u);
    ctrl_click(tag(2));  // Ctrl + Smoke: both
    EXPECT_EQ(home.selected_tags, (1u << 1) | (1u << 2));
    frame();
    EXPECT_EQ(placeholder_cards(), 1u) << "only presets tagged with both";
    click(tag(2));  // plain click on a selected one while two are selected
    EXPECT_EQ(home.selected_tags, 0u);
    click(tag(4));  // Magic alone
    EXPECT_EQ(home.selected_tags, 1u << 4);
    click(tag(4));  // again: cleared, All active
    EXPECT_EQ(home.selected_tags, 0u);
    ctrl_click(tag(4));
    ctrl_click(tag(4));
    EXPECT_EQ(home.selected_tags, 0u) << "Ctrl toggles off too";
    click(tag(0));
    click(tags[0]);  // All
    EXPECT_EQ(home.selected_tags, 0u);

    // A preset whose tags are not read yet is hidden while a tag is
    // selected and shown once they arrive.
    home.selected_tags = 1u << 1;
    qui_home_screen_meta_cache::clear_cache(home.meta_cache);
    frame();
    EXPECT_EQ(placeholder_cards(), 0u);
    settle_tags();
    EXPECT_EQ(placeholder_cards(), 2u);

    // The search text is cleared by a section change.
    home.search = "fire";
    frame();
    EXPECT_EQ(placeholder_cards(), 2u);
    click(nav_row(3));
    EXPECT_TRUE(home.search.empty());
}

// Project files with hostile previews and tags, listed as recent projects
// and shown in My Projects: previews are read on workers and drawn every
// frame while time runs, tags are read one file a frame.
TEST_F(Home_Screen, HostileProjectFilesNeverCrashTheStartPage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> image = png(32, 16);
    recent = {
        write("columns0.pyrel", project_file("fire", image, 5, 24, 0, 2)),
        write("rows0.pyrel", project_file("fire", image, 5, 24, 4, 0)),
        write("fpsnan.pyrel", project_file("fire", image, 5, nan, 4, 2)),
        write("frames.pyrel", project_file("fire", image, 4294967295u, 24, 4, 2)),
        write("sound.pyrel", project_file("smoke", image, 8, 24, 4, 2)),
        write("long.pyrel", project_file("smoke", image, 48, 24, 8, 6)),
        write("not_a_project.pyrel", png(4, 4)),
        dir / "gone.pyrel",
    };
    std::vector<uint8_t> tags = project_file("fire smoke", image, 5, 24, 4, 2);
    for (int k = 0; k < 4; ++k) tags[116 + size_t(k)] = 0xFF;  // tag length 0xFFFFFFFF
    recent.push_back(write("taglength.pyrel", tags));

    frame();
    click(nav_row(3));
    ASSERT_EQ(home.items.size(), recent.size());
    home.selected_tags = 0;
    for (int i = 0; i < 200; ++i) {
        d.advance(i % 2 ? 0.37 : -0.11);
        if (i == 100) home.sort_field = hs::Item_Sort_Field::Name;
        ASSERT_NE(frame().action, Action::Section_Changed);
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    size_t ready = 0;
    for (const qui_thumbnail::Thumbnail* t : thumbnails.thumbnails) {
        ready += (t->flags & qui_thumbnail::READY) ? 1 : 0;
        if (t->flags & qui_thumbnail::READY) {
            EXPECT_GE(t->columns, 1);
            EXPECT_LE(t->frame_count, t->columns * t->rows) << t->path;
        }
    }
    EXPECT_EQ(ready, 7u) << "six sheets and the damaged tag text";
    const qui_home_screen_meta_cache::Tag_List* damaged =
        qui_home_screen_meta_cache::get_item(home.meta_cache, recent.back());
    ASSERT_NE(damaged, nullptr);
    EXPECT_TRUE(damaged->empty());
    // Ready previews replace the placeholders of the two files without one.
    EXPECT_EQ(placeholder_cards(), 2u);
}

}  // namespace home_screen_test
}  // namespace
