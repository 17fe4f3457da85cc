// The colour gradient editor: its key operations, its handles and strip
// driven headless with the frame driver, ".pyrelcg" files read back and
// refused, and the PNG image checked by pngcheck and ImageMagick.

#include "main/editor/node_details/tags/color_gradient_editor.hpp"

#include "asset_services.hpp"
#include "color_gradient/base64.hpp"
#include "qio/dialog.hpp"
#include "qio/mount.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "widget_fixture.hpp"

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace {
namespace color_gradient_editor_test {

namespace cg = color_gradient;
using pyrelith::node_details::Color_Gradient_Env;

cg::Color_Gradient make(cg::Color_Space space, std::initializer_list<cg::Key> keys) {
    return {space, std::vector<cg::Key>(keys)};
}

// ---------------------------------------------------------------- key operations

TEST(Gradient_Keys, AddingKeepsTheLookAndRefusesTakenPositionsAndAFullGradient) {
    cg::Color_Gradient g = make(cg::Color_Space::sRGB, {{{0, 0, 0, 1}, 0}, {{1, 1, 1, 1}, 1}});
    EXPECT_FALSE(pyrelith::node_details::add_gradient_key(g, 0));
    EXPECT_FALSE(pyrelith::node_details::add_gradient_key(g, 1));
    ASSERT_TRUE(pyrelith::node_details::add_gradient_key(g, 0.25));
    ASSERT_EQ(g.keys.size(), 3u);
    // A straight blend in sRGB: a quarter of the way from black to white.
    EXPECT_EQ(g.keys[2], (cg::Key{{0.25, 0.25, 0.25, 1}, 0.25}));

    // The text form carries at most 1024 keys: the 1025th is refused, so
    // every gradient the editor makes can be saved and exported.
    cg::Color_Gradient full;
    for (int i = 0; i < 1024; ++i) full.keys.push_back({{1, 0, 0, 1}, i / 1024.0});
    const cg::Color_Gradient before = full;
    EXPECT_FALSE(pyrelith::node_details::add_gradient_key(full, 0.9999));
    EXPECT_EQ(full, before);
    EXPECT_TRUE(cg::to_string(full).has_value());
}

TEST(Gradient_Keys, DeleteDistributeAndReverse) {
    const cg::Key a{{1, 0, 0, 1}, 0.9}, b{{0, 1, 0, 1}, 0.1}, c{{0, 0, 1, 1}, 0.5};
    cg::Color_Gradient g = make(cg::Color_Space::RGB, {a, b, c});
    pyrelith::node_details::equally_distribute(g);
    // Old order along the strip 0.1, 0.5, 0.9; now evenly spaced in that order.
    ASSERT_EQ(g.keys.size(), 3u);
    EXPECT_EQ(g.keys[0], (cg::Key{b.color, 0}));
    EXPECT_EQ(g.keys[1], (cg::Key{c.color, 0.5}));
    EXPECT_EQ(g.keys[2], (cg::Key{a.color, 1}));

    cg::Color_Gradient r = make(cg::Color_Space::HSV, {a, b, c});
    pyrelith::node_details::reverse_gradient(r);
    EXPECT_DOUBLE_EQ(r.keys[0].position, 1 - 0.9);
    EXPECT_DOUBLE_EQ(r.keys[1].position, 0.9);
    EXPECT_DOUBLE_EQ(r.keys[2].position, 0.5);
    EXPECT_EQ(r.keys[0].color, a.color) << "colours and list order stay";

    cg::Color_Gradient d = make(cg::Color_Space::sRGB, {a, b, c});
    pyrelith::node_details::delete_gradient_key(d, 0);
    ASSERT_EQ(d.keys.size(), 2u);
    EXPECT_EQ(d.keys[0], c) << "the last key moves into the freed slot";
    EXPECT_EQ(d.keys[1], b);
}

// ---------------------------------------------------------------- files

class Gradient_Files : public ::testing::Test {
protected:
    qui_test::Asset_Services svc;
    pyr_test::Temp_Dir tmp;
    pyr_test::Log_Capture log;
    const cg::Color_Gradient sample = make(
        cg::Color_Space::OKLab, {{{1, 0, 0, 1}, 0}, {{0, 0.5, 0, 0.25}, 0.3}, {{0.2, 0.4, 0.6, 0.8}, 1}});
};

TEST_F(Gradient_Files, TextFileRoundTripsAtHalfPrecision) {
    const std::string path = tmp / "g.pyrelcg";
    ASSERT_TRUE(pyrelith::node_details::export_color_gradient(svc.files, path, sample));
    const std::string bytes = pyr_test::read_file(path);
    EXPECT_EQ(bytes, *cg::to_string(sample)) << "the file is the text form alone, no line break";

    cg::Color_Gradient back = make(cg::Color_Space::sRGB, {{{0, 0, 0, 1}, 0.5}});
    ASSERT_TRUE(pyrelith::node_details::import_color_gradient(svc.files, path, back));
    EXPECT_EQ(back.color_space, cg::Color_Space::OKLab);
    ASSERT_EQ(back.keys.size(), sample.keys.size());
    for (size_t k = 0; k < back.keys.size(); ++k) {
        EXPECT_NEAR(back.keys[k].position, sample.keys[k].position, 1e-3);
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(back.keys[k].color[c], sample.keys[k].color[c], 1e-3);
    }
}

// The bytes of a text form written by hand: colour space, key count and keys.
std::string text_form(uint8_t space, uint16_t count, size_t keys_written) {
    std::vector<uint8_t> b{space, 0, uint8_t(count & 0xff), uint8_t(count >> 8)};
    for (size_t k = 0; k < keys_written; ++k)
        for (uint16_t h : {uint16_t(0x3800), uint16_t(0x3c00), uint16_t(0), uint16_t(0), uint16_t(0x3c00)})
            b.push_back(uint8_t(h & 0xff)), b.push_back(uint8_t(h >> 8));
    return cg::base64_encode(b);
}

TEST_F(Gradient_Files, BadFilesLeaveTheGradientUnchanged) {
    ASSERT_EQ(text_form(0, 1, 1).size() % 4, 0u);
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nothing: no file at all
    };
    const Case cases[] = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"not base64", "this is not a gradient"},
        {"trailing line feed", *cg::to_string(sample) + "\n"},
        {"fewer keys than counted", text_form(0, 3, 2)},
        {"more than 1024 keys", text_form(0, 1025, 1025)},
        {"unknown colour space", text_form(5, 1, 1)},
        {"colour space 255", text_form(255, 1, 1)},
    };
    for (const Case& c : cases) {
        const std::string path = tmp / (std::string(c.what) + ".pyrelcg");
        if (c.content) pyr_test::write_file(path, *c.content);
        cg::Color_Gradient g = sample;
        EXPECT_FALSE(pyrelith::node_details::import_color_gradient(svc.files, path, g)) << c.what;
        EXPECT_EQ(g, sample) << c.what;
    }
    // The same text with a known colour space is taken.
    const std::string good = tmp / "good.pyrelcg";
    pyr_test::write_file(good, text_form(4, 1, 1));
    cg::Color_Gradient g = sample;
    ASSERT_TRUE(pyrelith::node_details::import_color_gradient(svc.files, good, g));
    EXPECT_EQ(g, make(cg::Color_Space::OKLab, {{{1, 0, 0, 1}, 0.5}}));
}

TEST_F(Gradient_Files, FailedWritesAreReportedAsFailures) {
    const std::string in_missing_dir = tmp / "no/such/dir/g.pyrelcg";
    EXPECT_FALSE(pyrelith::node_details::export_color_gradient(svc.files, in_missing_dir, sample));
    EXPECT_FALSE(pyrelith::node_details::export_color_gradient_png(svc.assets, tmp / "no/such/dir/g.png", sample));
    EXPECT_FALSE(std::filesystem::exists(tmp / "no"));
    // A gradient without a text form is not written as an empty file.
    cg::Color_Gradient big;
    for (int i = 0; i < 1025; ++i) big.keys.push_back({{0, 0, 0, 1}, i / 1025.0});
    const std::string path = tmp / "big.pyrelcg";
    EXPECT_FALSE(pyrelith::node_details::export_color_gradient(svc.files, path, big));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Output of a command run on a file we wrote; the path comes from the test's
// own temporary directory.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(Gradient_Files, PngIs512By16WithTheGradientInEveryRow) {
    const cg::Color_Gradient g = make(cg::Color_Space::sRGB,
                                      {{{1, 0, 0, 1}, 0}, {{0, 1, 0, 0.5}, 0.5}, {{0, 0, 1, 1}, 1}});
    const std::string path = pyr_test::artifact_dir() + "/color_gradient_export.png";
    std::filesystem::remove(path);
    ASSERT_TRUE(pyrelith::node_details::export_color_gradient_png(svc.assets, path, g));

    EXPECT_NE(run("pngcheck '" + path + "' 2>&1").find("OK"), std::string::npos);
    EXPECT_EQ(run("identify -format '%w %h %[channels]' '" + path + "'"), "512 16 srgba");
    const std::string rgba = run("convert '" + path + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), 512u * 16 * 4);
    for (int y = 1; y < 16; ++y)
        ASSERT_EQ(rgba.compare(size_t(y) * 2048, 2048, rgba, 0, 2048), 0) << "row " << y;
    // Column i shows the gradient at i / 511, straight alpha.
    for (int x : {0, 100, 255, 256, 400, 511}) {
        const cg::Color want = cg::get_color(g, x / 511.0);
        for (int c = 0; c < 4; ++c) {
            const int got = uint8_t(rgba[size_t(x) * 4 + size_t(c)]);
            EXPECT_NEAR(got, std::trunc(want[size_t(c)] * 255), 1) << "x " << x << " channel " << c;
        }
    }
    // The ends are the end keys.
    EXPECT_EQ(uint8_t(rgba[0]), 255);
    EXPECT_NEAR(uint8_t(rgba[511 * 4 + 2]), 255, 1);
}

// ---------------------------------------------------------------- the editor, headless

// Chooser answers for the editor's file actions, and the titles shown.
std::deque<std::optional<std::string>> answers;
std::vector<std::string> titles;
std::optional<std::string> answer(std::string_view title) {
    titles.emplace_back(title);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
}
const qio::Dialog_Provider scripted{
    .name = "scripted",
    .init = [](qio::Context&) -> std::optional<void*> { return nullptr; },
    .fini = [](void*) {},
    .open_file = [](void*, std::string_view t, std::string_view, std::string_view,
                    std::span<const qio::File_Filter>) { return answer(t); },
    .save_file = [](void*, std::string_view t, std::string_view, std::string_view,
                    std::span<const qio::File_Filter>) { return answer(t); },
    .open_folder = [](void*, std::string_view t, std::string_view) { return answer(t); },
};

class Gradient_Editor : public qui_test::Widget_Test {
protected:
    Gradient_Editor() {
        // Choosers open in "exe://" until a folder was chosen.
        const qio::Mount_Flags tree{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
        const qio::File_Flags rw{qio::File_Flag::READ, qio::File_Flag::WRITE};
        svc.files.exe_mount = qio::mount(svc.files, "exe", tree, qio::MOUNT_PATH, {rw, tmp.str()});
        qio::register_dialog_unlocked(svc.files, scripted);
        qio::set_dialog_provider(svc.files, "scripted");
        answers.clear();
        titles.clear();
        env = {&saved, nullptr, &svc.files, &svc.assets, &dirs};
    }
    // One frame of the editor on `g`; B is its two-row gradient area.
    void draw() {
        frame([&](qui::Context& ctx) {
            const qui::Rect cell = qui::layout_next(ctx);
            qui::layout_push_next(ctx, cell);
            const int32_t h = ctx.style.size(qui::Size_Id::Height);
            b = {cell.x, cell.y, cell.w, 2 * h};
            lower_y = cell.y + 2 * h + ctx.style.size(qui::Size_Id::Spacing_Y) + h / 2;
            pyrelith::node_details::ui_color_gradient(ctx, g, env);
            qui::push_id_string(ctx, "color_gradient");
            import_hovered = ctx.hover_id == qui::get_id_string(ctx, "Import");
            export_hovered = ctx.hover_id == qui::get_id_string(ctx, "Export");
            hover = ctx.hover_id;
            qui::pop_id(ctx);
        });
    }
    // The first frame sizes the window's body; the second lays out as every later one.
    void settle() {
        draw();
        draw();
    }
    int32_t height() { return d.ui().style.size(qui::Size_Id::Height); }
    // A point on the strip at position t; on the handle of a key at t.
    std::array<int32_t, 2> strip_at(double t) { return {b.x + int32_t(std::trunc(t * b.w)), b.y + 4}; }
    std::array<int32_t, 2> handle_at(double t) {
        return {b.x + int32_t(std::trunc(t * b.w)), b.y + b.h / 2 + height() / 2};
    }
    void click(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        draw();
        d.press();
        draw();
        d.release();
        draw();
    }

    qui_test::Asset_Services svc;
    pyr_test::Temp_Dir tmp;
    std::vector<cg::Color_Gradient> saved;
    std::array<std::string, pyrelith::last_directory_type_count> dirs;
    Color_Gradient_Env env;
    cg::Color_Gradient g;
    qui::Rect b{};
    int32_t lower_y = 0;
    bool import_hovered = false, export_hovered = false;
    uint64_t hover = 0;
    // Scans from the right end of the lower row for the button.
    std::optional<int32_t> find_in_lower_row(const bool& hovered) {
        for (int32_t x = b.x + b.w - 1; x > b.x; x -= 4) {
            d.move(x, lower_y);
            draw();
            draw();
            if (hovered) return x;
        }
        return std::nullopt;
    }
};

TEST_F(Gradient_Editor, AnEmptyGradientShowsBlackToWhiteInItsFirstFrame) {
    g.color_space = cg::Color_Space::HSV;
    draw();
    EXPECT_EQ(g, make(cg::Color_Space::HSV, {{{0, 0, 0, 1}, 0}, {{1, 1, 1, 1}, 1}}));
}

TEST_F(Gradient_Editor, ClickingTheStripAddsAKeyOfTheSameColourUnlessOneSitsThere) {
    settle();
    click(strip_at(0.25));
    ASSERT_EQ(g.keys.size(), 3u);
    const double t = g.keys[2].position;
    EXPECT_DOUBLE_EQ(t, std::trunc(0.25 * b.w) / b.w);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(g.keys[2].color[size_t(c)], t);
    // A click where a key already sits exactly adds nothing.
    click(strip_at(0.25));
    EXPECT_EQ(g.keys.size(), 3u);
}

TEST_F(Gradient_Editor, DeleteRemovesTheSelectedKeyOnlyWithoutModifiersOrTextFocus) {
    struct Case {
        const char* what;
        std::vector<qui::Key> held;
        bool text_box_active;
        size_t keys_left;
    };
    const Case cases[] = {
        {"plain Delete", {}, false, 2},
        {"Ctrl held", {qui::Key::Left_Ctrl}, false, 3},
        {"Shift held", {qui::Key::Left_Shift}, false, 3},
        {"a text box is being edited", {}, true, 3},
    };
    for (const Case& c : cases) {
        g = {};
        settle();
        click(strip_at(0.5));  // adds and selects the middle key
        ASSERT_EQ(g.keys.size(), 3u) << c.what;
        const cg::Key added = g.keys[2];
        d.move(0, 390);  // the key goes wherever the mouse is
        draw();
        // A box holding the keyboard takes Delete for its characters.
        d.ui().text_edit_state.id = d.ui().active_id = c.text_box_active ? 12345 : 0;
        for (qui::Key k : c.held) d.key_down(k);
        d.tap(qui::Key::Delete);
        draw();
        for (qui::Key k : c.held) d.key_up(k);
        draw();
        d.ui().text_edit_state.id = 0;
        EXPECT_EQ(g.keys.size(), c.keys_left) << c.what;
        if (c.keys_left == 3) {
            EXPECT_EQ(g.keys[2], added) << c.what;
        }
        // Reset the toolkit's selection for the next case.
        d.move(b.x + 2, b.y + b.h + 200);
        d.press();
        draw();
        d.release();
        draw();
    }
}

TEST_F(Gradient_Editor, DraggingAHandlePinsItsPositionToTheStrip) {
    g = make(cg::Color_Space::sRGB, {{{1, 0, 0, 1}, 0.25}, {{0, 0, 1, 1}, 0.75}});
    settle();
    const auto p = handle_at(0.25);
    d.move(p[0], p[1]);
    draw();
    d.press();
    draw();
    d.move(b.x + b.w + 300, p[1]);  // past the right end
    draw();
    EXPECT_EQ(g.keys[0].position, 1);
    d.move(b.x + (b.w * 9) / 10, p[1] + 40);  // past the other key; leaving the lane vertically is fine
    draw();
    EXPECT_DOUBLE_EQ(g.keys[0].position, double((b.w * 9) / 10) / b.w);
    d.move(b.x - 500, p[1]);  // past the left end
    draw();
    EXPECT_EQ(g.keys[0].position, 0);
    d.release();
    draw();
    EXPECT_EQ(g.keys[0].color, (cg::Color{1, 0, 0, 1})) << "list order stays while keys cross";
    EXPECT_EQ(g.keys[1].position, 0.75);
}

TEST_F(Gradient_Editor, SavedGradientsAreAddedAndAppliedWithTheirColourSpace) {
    // Values a half float holds exactly: the saved copy passes through the text form.
    g = make(cg::Color_Space::Constant, {{{0.5, 0.25, 1, 1}, 0.375}});
    settle();
    const int32_t cell = height() + int32_t(std::lround(4 * d.ui().style.scale));
    click({b.x + height() / 2, lower_y});  // the add button is the first cell
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], g);
    click({b.x + cell + height() / 2, lower_y});
    ASSERT_EQ(saved.size(), 2u);

    saved[1] = make(cg::Color_Space::OKLab, {{{0, 1, 0, 1}, 0}, {{1, 0, 1, 0.5}, 1}});
    click({b.x + cell + height() / 2, lower_y});
    EXPECT_EQ(g, saved[1]);
    EXPECT_EQ(saved.size(), 2u);

    // Saved gradients with an unknown colour space are not applied.
    saved[0].color_space = cg::Color_Space(7);
    click({b.x + height() / 2, lower_y});
    EXPECT_EQ(g, saved[1]);

    // From 128 saved gradients on there is no add button.
    saved.assign(128, g);
    const auto before = saved.size();
    const int32_t row2 = lower_y + 13 * (height() + int32_t(std::lround(4 * d.ui().style.scale)));
    click({b.x + 8 * cell + height() / 2, row2});  // where the add button would follow
    EXPECT_EQ(saved.size(), before);
}

TEST_F(Gradient_Editor, ImportAsksForAFileAndReplacesTheGradientOnlyWhenOneIsChosen) {
    const cg::Color_Gradient incoming = make(cg::Color_Space::RGB, {{{0, 0.5, 1, 1}, 0.25}, {{1, 1, 0, 0.5}, 0.75}});
    const std::string good = tmp / "in.pyrelcg", bad = tmp / "bad.pyrelcg";
    pyr_test::write_file(good, *cg::to_string(incoming));
    pyr_test::write_file(bad, "not a gradient");
    settle();
    const cg::Color_Gradient before = g;
    // Find the button along the lower row, from the right end.
    std::optional<int32_t> import_x;
    for (int32_t x = b.x + b.w - 1; x > b.x && !import_x; x -= 4) {
        d.move(x, lower_y);
        draw();
        draw();
        if (import_hovered) import_x = x;
    }
    ASSERT_TRUE(import_x);

    answers = {std::nullopt};  // cancelled: nothing read, no folder remembered
    click({*import_x, lower_y});
    EXPECT_EQ(titles, std::vector<std::string>{"Load Color Gradient"});
    EXPECT_EQ(g, before);
    EXPECT_EQ(dirs[size_t(pyrelith::Last_Directory_Type::Color_Gradient)], "");

    answers = {bad};
    click({*import_x, lower_y});
    EXPECT_EQ(g, before);
    EXPECT_TRUE(log.has("Could not load the color gradient")) << "a refused file is reported";

    answers = {good};
    click({*import_x, lower_y});
    EXPECT_EQ(g, incoming);
    EXPECT_EQ(dirs[size_t(pyrelith::Last_Directory_Type::Color_Gradient)], tmp.str());
    EXPECT_EQ(dirs[size_t(pyrelith::Last_Directory_Type::Color_Gradient_Image)], "");
}

TEST_F(Gradient_Editor, ExportEntriesWriteTheFilesAndReportFailedWrites) {
    g = make(cg::Color_Space::sRGB, {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}});
    settle();
    const std::optional<int32_t> export_x = find_in_lower_row(export_hovered);
    ASSERT_TRUE(export_x);
    // Opens the menu and chooses its `entry`-th item (0 text, 1 image).
    auto choose = [&](int entry) {
        click({*export_x, lower_y});
        uint64_t last = hover;
        int seen = -1;
        for (int32_t y = lower_y + 1; y < lower_y + 200; ++y) {
            d.move(*export_x, y);
            draw();
            if (hover != 0 && hover != last && !export_hovered && ++seen == entry) {
                click({*export_x, y});
                return true;
            }
            last = hover;
        }
        return false;
    };
    const std::string text = tmp / "out.pyrelcg", image = tmp / "out.png";
    answers = {text};
    ASSERT_TRUE(choose(0));
    EXPECT_EQ(titles.back(), "Save Color Gradient");
    EXPECT_EQ(pyr_test::read_file(text), *cg::to_string(g));
    answers = {image};
    ASSERT_TRUE(choose(1));
    EXPECT_EQ(titles.back(), "Save Color Gradient Image");
    EXPECT_EQ(run("identify -format '%w %h' '" + image + "'"), "512 16");
    EXPECT_EQ(dirs[size_t(pyrelith::Last_Directory_Type::Color_Gradient_Image)], tmp.str());
    EXPECT_FALSE(log.has("Could not save"));

    answers = {tmp / "missing/out.pyrelcg"};
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(log.has("Could not save the color gradient to"));
    answers = {tmp / "missing/out.png"};
    ASSERT_TRUE(choose(1));
    EXPECT_TRUE(log.has("Could not save the color gradient image to"));
}

}  // namespace color_gradient_editor_test
}  // namespace
