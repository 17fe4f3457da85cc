// The preferences file: reading rules, the byte-stable rewrite, the list
// sections, damaged files, recent projects, last folders and the export
// path variables.

#include "main/project/preferences.hpp"

#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/utf8.hpp"
#include "qui/shortcuts.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <list>
#include <map>

namespace {
namespace preferences_test {

namespace fs = std::filesystem;
using pyrelith::Preferences;

constexpr std::string_view running = "1.1.2";

class Preferences_Test : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "exe");
        fs::create_directories(tmp / "config");
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        const qio::Mount_Flags tree{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.exe_mount = qio::mount(files, "exe", tree, qio::MOUNT_PATH,
                                     {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "exe"});
        const qio::Mount* config = qio::mount(files, "config", tree, qio::MOUNT_PATH,
                                              {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "config"});
        ASSERT_TRUE(files.sys_mount && files.exe_mount && config);
        exe = fs::canonical(tmp / "exe").string();
    }
    void TearDown() override { qio::fini(files); }

    Preferences read(std::string_view text) {
        Preferences p;
        pyrelith::read_preferences(p, text, files, running);
        return p;
    }

    pyr_test::Temp_Dir tmp;
    qio::Context files;
    std::string exe;
};

TEST_F(Preferences_Test, FirstRunWritesEveryKeyAndRewritesByteForByte) {
    Preferences p;
    EXPECT_TRUE(pyrelith::load_config(p, files, running));  // no file: defaults
    EXPECT_FALSE(p.show_startup);
    EXPECT_EQ(p.open_window, "Release Notes");
    EXPECT_EQ(pyrelith::swap_interval(p), 0);
    ASSERT_TRUE(pyrelith::save_config(p, files, running));
    const std::string first = pyr_test::read_file(tmp / "config/config.ini");
    EXPECT_TRUE(first.starts_with("[General]\nshow_startup = false\nui_scale = 1\n"));
    for (const char* line : {"max_undo_history = 1024\n", "frame_limit = 60\n", "content_scale = 1\n",
                             "version = 1.1.2\n", "old_pyrelith_path = C:\\PyrelithBeta\\PyrelithBeta.exe\n",
                             "dialog_provider = gtk3\n", "\n[UI]\nlayout_index = 0\nlayout0 = \n",
                             "graph_tree_split = 0.2\ngraph_grid_type = Dot\n", "minimap_location = Bottom_Right\n",
                             "\n[Window]\ndisplay_config = 0\nmaximized = false\nx = 0\n", "manip_scale = 100\n",
                             "raymarch_step_len = 1.5\n", "SDF_aa = FXAA\nSOIT_quality = Low\n",
                             "\n[Shortcuts]\n\n[User Variables]\n\n[Image Dimension Presets]\n\n[Last Directories]\n",
                             "\n[Recent Projects]\n\n[Color Picker]\nshow_saved = false\n\n[Saved Colors]\n\n[Recent Colors]\n"
                             "\n[Color Gradients]\n\n[Camera]\ncontrol_kind = Default\npan_sensitivity = 10\n"
                             "orbit_sensitivity_degrees = 0.4\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line;
    // Written only in some states.
    for (const char* key : {"debug_sleep", "debug =", "autoload", "template_project", "post_export_command",
                            "last_update_available_version", "use_long_caption_filepath"})
        EXPECT_EQ(first.find(key), std::string::npos) << key;

    // A full state, read back and written again: the same bytes.
    Preferences full = read(first);
    full.debug_sleep = 0.25;
    full.debug = true;
    full.autoload = " spaced path ";
    full.post_export_command = "notify \"done\"";
    full.layouts[2] = "AAAB";
    full.user_variables = {{"shot", "s01"}, {"empty", ""}};
    full.image_dimension_presets = {{"HD", 1920, 1080}};
    full.recent_projects = {exe + "/a.pyrel"};
    full.last_directories[static_cast<size_t>(pyrelith::Last_Directory_Type::Export_Vdb)] = exe + "/vdb";
    full.color_presets.saved = {{0.2, 0.4, 0.6, 1}};
    full.color_presets.recent = {{1e-05, 1e+06, 0, 0.5}};
    full.color_presets.show_saved = 1;
    color_gradient::Color_Gradient gradient;
    gradient.keys = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 0.5}, 1}};
    full.saved_gradients = {gradient};
    pyrelith::bind_shortcut(full.shortcuts, "ctrl+shift+z", "redo");
    pyrelith::bind_shortcut(full.shortcuts, "ctrl+=", "zoom-in");
    const std::string second = pyrelith::write_preferences(full, running);
    EXPECT_EQ(pyrelith::write_preferences(read(second), running), second);
    for (const char* line : {"debug_sleep = 0.25\n", "autoload = \" spaced path \"\n", "Ctrl+Shift+Z = redo\n",
                             "Ctrl+= = zoom-in\n", "preset0 = HD, 1920, 1080\n", "empty = \n",
                             "color0 = \"0.2 0.4 0.6 1\"\n", "color0 = \"1e-05 1e+06 0 0.5\"\n"})
        EXPECT_NE(second.find(line), std::string::npos) << line;
    const Preferences back = read(second);
    EXPECT_EQ(back.autoload, " spaced path ");
    EXPECT_EQ(back.post_export_command, "notify \"done\"");
    EXPECT_EQ(back.saved_gradients, full.saved_gradients);
    EXPECT_EQ(back.color_presets, full.color_presets);
    EXPECT_EQ(back.shortcuts.size(), 2u);
}

TEST_F(Preferences_Test, NumbersAreWrittenInGeneralNotation) {
    const std::pair<double, const char*> cases[] = {{60, "60"}, {0.2, "0.2"}, {1e6, "1e+06"}, {1e-5, "1e-05"},
                                                    {123456, "123456"}, {0.0001, "0.0001"}, {-2.5, "-2.5"},
                                                    {1.0 / 3, "0.3333333333333333"}, {1e100, "1e+100"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(pyrelith::format_f64(v), text);
}

TEST_F(Preferences_Test, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const Preferences&)> check;
    };
    const Case cases[] = {
        {"undo history below, above and not a number", "[General]\nmax_undo_history = 10\n",
         [](const Preferences& p) { EXPECT_EQ(p.max_undo_history, 128); }},
        {"undo history above", "[General]\nmax_undo_history = 100000\n",
         [](const Preferences& p) { EXPECT_EQ(p.max_undo_history, 65536); }},
        {"undo history not a number", "[General]\nmax_undo_history = 2k\n",
         [](const Preferences& p) { EXPECT_EQ(p.max_undo_history, 1024); }},
        {"camera bounds", "[Camera]\npan_sensitivity = 0\norbit_sensitivity_degrees = 90\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.camera_control.pan_sensitivity, 1);
             EXPECT_EQ(p.camera_control.orbit_sensitivity_degrees, 15);
         }},
        {"enumerators match by case", "[UI]\ngraph_grid_type = grid\nminimap_location = Top_Left\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.graph_grid_type, pyrelith::Grid_Type::Dot);
             EXPECT_EQ(p.minimap_location, pyrelith::Anchor::Top_Left);
         }},
        {"negative position, negative size", "[Window]\nx = -20\nwidth = -20\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.x, 0);
             EXPECT_EQ(p.width, -20);
         }},
        {"blanks around unquoted text", "[General]\nautoload =   a b   \n",
         [](const Preferences& p) { EXPECT_EQ(p.autoload, "a b"); }},
        {"names in any case", "[general]\nVSYNC = TRUE\n",
         [](const Preferences& p) { EXPECT_EQ(pyrelith::swap_interval(p), -1); }},
        {"a second General header goes on with the first: the later value of a key both set",
         "[General]\nvsync = true\nmidi_port = 3\n[UI]\n[General]\nmidi_port = 4\n",
         [](const Preferences& p) {
             EXPECT_TRUE(p.vsync);
             EXPECT_EQ(p.midi_port, 4);
         }},
        {"an invalid escape drops the key", "[General]\ndialog_provider = \"z\\qenity\"\n",
         [](const Preferences& p) { EXPECT_EQ(p.dialog_provider, "gtk3"); }},
        {"quoted blanks", "[General]\ntemplate_project = \" t \"\n",
         [](const Preferences& p) { EXPECT_EQ(p.template_project, " t "); }},
        {"unknown keys and sections", "[General]\nnonsense = 1\n[Nowhere]\nvsync = true\n",
         [](const Preferences& p) { EXPECT_FALSE(p.vsync); }},
        {"ui scale with content scale", "[General]\nui_scale = 2\ncontent_scale = 1.5\n",
         [](const Preferences& p) { EXPECT_EQ(pyrelith::startup_ui_scale(p), 1); }},
        {"ui scale alone", "[General]\nui_scale = 2\n",
         [](const Preferences& p) { EXPECT_EQ(pyrelith::startup_ui_scale(p), 2); }},
        {"the start-up window wins over release notes", "[General]\nshow_startup = true\nversion = 1.0.0\n",
         [](const Preferences& p) { EXPECT_EQ(p.open_window, "#startup"); }},
        {"the same version opens nothing", "[General]\nversion = 1.1.2\n",
         [](const Preferences& p) { EXPECT_EQ(p.open_window, ""); }},
        {"a layout slot out of range", "[UI]\nlayout_index = 9\n",
         [](const Preferences& p) { EXPECT_EQ(p.layout_index, 0); }},
        {"a gap in preset indices", "[Image Dimension Presets]\npreset0 = A, 1, 2\npreset2 = C, 5, 6\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.image_dimension_presets, (std::vector<pyrelith::Image_Dimension_Preset>{{"A", 1, 2}}));
         }},
        {"preset numbers with prefixes", "[Image Dimension Presets]\npreset0 = Hex , 0x10, 1_000\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.image_dimension_presets, (std::vector<pyrelith::Image_Dimension_Preset>{{"Hex", 16, 1000}}));
         }},
        {"user variable names keep their case", "[User Variables]\nMyDir = /x\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.user_variables, (std::list<pyrelith::User_Variable>{{"MyDir", "/x"}}));
         }},
        {"last directories by name", "[Last Directories]\nexport_image = /img\nexportimage = /no\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.last_directories[static_cast<size_t>(pyrelith::Last_Directory_Type::Export_Image)], "/img");
             size_t set = 0;
             for (const std::string& d : p.last_directories) set += !d.empty();
             EXPECT_EQ(set, 1u);
         }},
        {"a shortcut line replaces the command of its stroke",
         "[Shortcuts]\nctrl+s = project-open\nctrl+nothing = x\nnot-a-key = y\n",
         [](const Preferences& p) {
             ASSERT_EQ(p.shortcuts.size(), 1u);
             EXPECT_EQ(qui::key_stroke_to_string(p.shortcuts[0].key_stroke), "Ctrl+S");
             EXPECT_EQ(p.shortcuts[0].command, "project-open");
         }},
        {"colours: gap, parts, numeric beginnings",
         "[Saved Colors]\ncolor0 = \"0.2 0.4 0.6 1\"\ncolor1 = 0.5x 1 zz 1\ncolor3 = 1 1 1 1\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.color_presets.saved, (std::vector<pyrelith::Color>{{0.2, 0.4, 0.6, 1}, {0.5, 1, 0, 1}}));
             EXPECT_TRUE(p.color_presets.recent.empty());
         }},
        {"recent colours beyond what a picker keeps: the newest nine",
         "[Recent Colors]\ncolor0 = 0 0 0 1\ncolor1 = 0.1 0 0 1\ncolor2 = 0.2 0 0 1\ncolor3 = 0.3 0 0 1\n"
         "color4 = 0.4 0 0 1\ncolor5 = 0.5 0 0 1\ncolor6 = 0.6 0 0 1\ncolor7 = 0.7 0 0 1\ncolor8 = 0.8 0 0 1\n"
         "color9 = 0.9 0 0 1\ncolor10 = 1 0 0 1\n",
         [](const Preferences& p) {
             ASSERT_EQ(p.color_presets.recent.size(), 9u);
             EXPECT_EQ(p.color_presets.recent.front()[0], 0.2);
             EXPECT_EQ(p.color_presets.recent.back()[0], 1);
         }},
        {"a damaged gradient is skipped", "[Color Gradients]\ngradient0 = !!!\n",
         [](const Preferences& p) { EXPECT_TRUE(p.saved_gradients.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.text));
    }
}

// Numbers a setting cannot hold give its default: "nan" and "inf" (a clamp
// lets NaN through, and the value would be written back and stick), and
// integers beyond a 32-bit field, which would wrap (4294967396 as 100); an
// integer out of range is also logged. The rewritten file holds the defaults.
TEST_F(Preferences_Test, NumbersASettingCannotHoldGiveItsDefault) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const Preferences&)> check;
        const char* warning;  // a logged line holds this, when given
    };
    const Preferences defaults;
    const Case cases[] = {
        {"ui scale nan", "[General]\nui_scale = nan\n",
         [](const Preferences& p) { EXPECT_EQ(pyrelith::startup_ui_scale(p), 1); }, nullptr},
        {"ui scale inf", "[General]\nui_scale = inf\nframe_limit = -inf\n",
         [&](const Preferences& p) {
             EXPECT_EQ(p.ui_scale, 1);
             EXPECT_EQ(p.frame_limit, defaults.frame_limit);
         },
         nullptr},
        {"content scale nan keeps the ui scale", "[General]\nui_scale = 2\ncontent_scale = nan\n",
         [](const Preferences& p) { EXPECT_EQ(pyrelith::startup_ui_scale(p), 2); }, nullptr},
        {"clamped camera values", "[Camera]\npan_sensitivity = nan\norbit_sensitivity_degrees = 1e999\n",
         [&](const Preferences& p) {
             EXPECT_EQ(p.camera_control.pan_sensitivity, defaults.camera_control.pan_sensitivity);
             EXPECT_EQ(p.camera_control.orbit_sensitivity_degrees,
                       defaults.camera_control.orbit_sensitivity_degrees);
         },
         nullptr},
        {"colour parts", "[Saved Colors]\ncolor0 = \"nan inf 0.5 -inf\"\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.color_presets.saved, (std::vector<pyrelith::Color>{{0, 0, 0.5, 0}}));
         },
         nullptr},
        {"a window position that would wrap", "[Window]\nx = 4294967396\n",
         [](const Preferences& p) { EXPECT_EQ(p.x, 0); }, "x = 4294967396 is out of range"},
        {"a window size below the field", "[Window]\nwidth = -2147483649\nheight = 2147483647\n",
         [](const Preferences& p) {
             EXPECT_EQ(p.width, 0);
             EXPECT_EQ(p.height, 2147483647);
         },
         "width = -2147483649 is out of range"},
        {"a negative display configuration", "[Window]\ndisplay_config = -1\n",
         [](const Preferences& p) { EXPECT_EQ(p.display_config, 0u); }, "display_config = -1 is out of range"},
        {"a drag delta beyond 32 bits", "[General]\nmouse_drag_protection_delta = 2147483648\n",
         [&](const Preferences& p) { EXPECT_EQ(p.mouse_drag_protection_delta, defaults.mouse_drag_protection_delta); },
         "mouse_drag_protection_delta = 2147483648 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pyr_test::Log_Capture logs;
        const Preferences p = read(c.text);
        c.check(p);
        if (c.warning) {
            EXPECT_TRUE(logs.has(c.warning));
        }
        // What is written back reads as the defaults again.
        const std::string written = pyrelith::write_preferences(p, running);
        for (const char* text : {"= nan", "= inf", "= -inf", "\"nan", "\"inf", "\"-inf"})
            EXPECT_EQ(written.find(text), std::string::npos) << text;
        c.check(read(written));
    }
}

TEST_F(Preferences_Test, WrittenListsFollowTheirRules) {
    Preferences p;
    p.image_dimension_presets = {{"Wide, cinema", 4096, 1716}};
    p.user_variables = {{"", "dropped"}, {"keep", "v"}};
    const std::string text = pyrelith::write_preferences(p, running);
    EXPECT_NE(text.find("preset0 = Wide cinema, 4096, 1716\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(read(text).image_dimension_presets[0].name, "Wide cinema");
}

TEST_F(Preferences_Test, RecentProjects) {
    std::vector<std::string> recent;
    pyrelith::update_recent_projects(recent, "exe://a.pyrel", files);
    pyrelith::update_recent_projects(recent, exe + "/b.pyrel", files);
    pyrelith::update_recent_projects(recent, exe + "/A.pyrel", files);  // differs in case: another file
    pyrelith::update_recent_projects(recent, exe + "/a.pyrel", files);  // present: moves to the end
    EXPECT_EQ(recent, (std::vector<std::string>{exe + "/b.pyrel", exe + "/A.pyrel", exe + "/a.pyrel"}));
    // No instance's recovery file, by any spelling, is ever recorded.
    pyrelith::update_recent_projects(recent, "exe://recovery.pyrel-recover", files);
    pyrelith::update_recent_projects(recent, exe + "/./recovery.pyrel-recover", files);
    pyrelith::update_recent_projects(recent, exe + "/recovery-2.pyrel-recover", files);
    EXPECT_EQ(recent.size(), 3u);
    for (int i = 0; i < 101; ++i) pyrelith::update_recent_projects(recent, exe + "/p" + std::to_string(i), files);
    EXPECT_EQ(recent.size(), 100u);
    EXPECT_EQ(recent.front(), exe + "/p1");
    EXPECT_EQ(recent.back(), exe + "/p100");

    // The file's order, duplicates at their last place.
    const Preferences r = read("[Recent Projects]\nproject0 = /x/a\nproject1 = /x/b\nproject2 = /x/a\n");
    EXPECT_EQ(r.recent_projects, (std::vector<std::string>{"/x/b", "/x/a"}));

    // A long list reads as recording its entries one by one would leave it:
    // repeats, the recovery file and other spellings of one file among them.
    std::string text = "[Recent Projects]\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = i % 7 == 3   ? fmt::format("exe://recovery-{}.pyrel-recover", i % 3)
                                 : i % 5 == 0 ? fmt::format("exe://./p{}", (i * 37) % 160)
                                              : fmt::format("{}/p{}", exe, (i * 37) % 160);
        fmt::format_to(std::back_inserter(text), "project{} = {}\n", i, path);
        pyrelith::update_recent_projects(expected, path, files);
    }
    ASSERT_EQ(expected.size(), 100u);
    EXPECT_EQ(read(text).recent_projects, expected);
}

// File names from other systems in every list and text the file keeps:
// each byte 0x80-0xFF that starts no UTF-8 character, control characters
// (no NUL: no name holds one) and long names. The file stays UTF-8 text, so
// no later start sets it aside, and every name reads back byte for byte;
// plain UTF-8 is written as it is. A user variable's name the file cannot
// hold as a key is left out, and the log says so.
TEST_F(Preferences_Test, AnyFileNameIsKeptInAFormTheFileReadsBack) {
    std::vector<std::string> names;
    for (int b = 0x80; b <= 0xFF; b += 2) names.push_back(fmt::format("b{:c}x{:c}.pyrel", char(b), char(b + 1)));
    for (int c = 1; c < 0x20; c += 4)
        names.push_back(fmt::format("c{:c}{:c}{:c}{:c}.pyrel", char(c), char(c + 1), char(c + 2), char(c + 3)));
    names.push_back("del\x7f.pyrel");
    names.push_back("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.pyrel");  // plain UTF-8
    names.push_back(std::string(200, 'n') + "\xff.pyrel");
    names.push_back(std::string(240, 'n') + ".pyrel");
    // A long path: folders of long names, one of them not UTF-8.
    fs::path deep = tmp / "exe";
    for (int i = 0; i < 12; ++i) deep /= std::string(200, char('a' + i)) + (i == 5 ? "\xfe" : "");
    fs::create_directories(deep);
    Preferences p;
    for (const std::string& name : names) {
        pyr_test::write_file(exe + "/" + name, "x");
        pyrelith::update_recent_projects(p.recent_projects, exe + "/" + name, files);
    }
    pyr_test::write_file((deep / "deep.pyrel").string(), "x");
    pyrelith::update_recent_projects(p.recent_projects, deep.string() + "/deep.pyrel", files);
    ASSERT_EQ(p.recent_projects.size(), names.size() + 1);
    for (size_t k = 0; k < pyrelith::last_directory_type_count; ++k)
        p.last_directories[k] = exe + "/" + names[k * 7 % names.size()];
    p.autoload = exe + "/" + names[3];
    p.post_export_command = "notify " + names[70];
    p.user_variables = {{"dir", exe + "/\x85\x01"}, {"caf\xe9", "kept?"}, {"a=b", "kept?"}, {"fine", "v"}};

    pyr_test::Log_Capture logs;
    ASSERT_TRUE(pyrelith::save_config(p, files, running));
    EXPECT_TRUE(logs.has("cannot hold the user variable \"caf\\xe9\"")) << "no word for the name left out";
    EXPECT_TRUE(logs.has("cannot hold the user variable \"a=b\""));
    const std::string path = tmp / "config/config.ini";
    const std::string written = pyr_test::read_file(path);
    EXPECT_TRUE(qts::valid_utf8(written));
    EXPECT_NE(written.find("= " + exe + "/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.pyrel\n"), std::string::npos)
        << "plain UTF-8 is not escaped";
    EXPECT_NE(written.find("\"" + exe + "/b\\x80x\\x81.pyrel\""), std::string::npos) << written.substr(0, 2000);

    // Three starts: none sets the file aside, each reads every name back.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Preferences back;
        EXPECT_TRUE(pyrelith::load_config(back, files, running));
        EXPECT_FALSE(back.set_aside);
        EXPECT_EQ(back.recent_projects, p.recent_projects);
        EXPECT_EQ(back.last_directories, p.last_directories);
        EXPECT_EQ(back.autoload, p.autoload);
        EXPECT_EQ(back.post_export_command, p.post_export_command);
        EXPECT_EQ(back.user_variables, (std::list<pyrelith::User_Variable>{{"dir", exe + "/\x85\x01"}, {"fine", "v"}}));
        ASSERT_TRUE(pyrelith::save_config(back, files, running));
        EXPECT_EQ(pyr_test::read_file(path), written) << "a rewrite changes nothing";
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "config")) ++entries;
    EXPECT_EQ(entries, 1u) << "no copy was set aside";
}

// A file an edit or a later version left with a [General] section named
// twice, keys and a section this version does not know, a binding of a key
// it cannot name and a kind of folder it does not keep: the rewrite keeps
// every value (a key both parts set has the later one) and each unknown line
// as it was, in its section, and stays as it is at the next rewrite.
TEST_F(Preferences_Test, ARewriteKeepsRepeatedAndUnknownSettings) {
    const std::string path = tmp / "config/config.ini";
    const std::string file =
        "[General]\nvsync = true\nframe_limit = 30\nfuture_setting = 7\nOdd=1\n\n"
        "[Future Section]\nalpha = 1\nbeta = \"two words \"\n\n"
        "[General]\nframe_limit = 24\nui_scale = 1.5\nfuture_setting = 8\n\n"
        "[Shortcuts]\nCtrl+Alt+K = select-all\nCtrl+Future_Key = future-command\n\n"
        "[Last Directories]\nExport_Image = /renders\nFuture_Kind = /future\n\n"
        "[Recent Projects]\nproject0 = /p/a.pyrel\npinned0 = /p/a.pyrel\n\n"
        "[Camera]\nfuture_camera = on\n";
    pyr_test::write_file(path, file);
    Preferences p;
    ASSERT_TRUE(pyrelith::load_config(p, files, running));
    EXPECT_TRUE(p.vsync);
    EXPECT_EQ(p.frame_limit, 24);
    EXPECT_EQ(p.ui_scale, 1.5);
    EXPECT_EQ(p.last_directories[size_t(pyrelith::Last_Directory_Type::Export_Image)], "/renders");
    ASSERT_TRUE(pyrelith::save_config(p, files, running));
    const std::string written = pyr_test::read_file(path);
    const auto section_of = [&](std::string_view line) {
        const size_t at = written.find("\n" + std::string(line) + "\n");
        if (at == std::string::npos) return std::string("<absent>");
        const size_t header = written.rfind("\n[", at);
        const size_t start = header == std::string::npos ? 0 : header + 1;
        return written.substr(start, written.find('\n', start) - start);
    };
    const std::pair<const char*, const char*> kept[] = {
        {"future_setting = 8", "[General]"},     {"Odd=1", "[General]"},
        {"alpha = 1", "[Future Section]"},      {"beta = \"two words \"", "[Future Section]"},
        {"Ctrl+Future_Key = future-command", "[Shortcuts]"}, {"Ctrl+Alt+K = select-all", "[Shortcuts]"},
        {"Future_Kind = /future", "[Last Directories]"}, {"pinned0 = /p/a.pyrel", "[Recent Projects]"},
        {"future_camera = on", "[Camera]"},     {"vsync = true", "[General]"},
        {"frame_limit = 24", "[General]"},      {"ui_scale = 1.5", "[General]"},
    };
    for (const auto& [line, section] : kept) EXPECT_EQ(section_of(line), section) << line << "\n" << written;
    EXPECT_EQ(written.find("future_setting = 7"), std::string::npos);
    EXPECT_EQ(written.find("[General]"), written.rfind("[General]")) << "one [General]";
    Preferences again;
    ASSERT_TRUE(pyrelith::load_config(again, files, running));
    ASSERT_TRUE(pyrelith::save_config(again, files, running));
    EXPECT_EQ(pyr_test::read_file(path), written);

    // Lines no section of the file's can hold as they were: a kept line
    // with a byte that is not UTF-8 is written escaped (its key is UTF-8),
    // and one whose key is not UTF-8 is left out, which the log says.
    pyr_test::Log_Capture logs;
    Preferences torn = read("[Future]\nname = caf\xe9\nk\xe9y = v\n");
    const std::string text = pyrelith::write_preferences(torn, running);
    EXPECT_TRUE(qts::valid_utf8(text));
    EXPECT_NE(text.find("\n[Future]\nname = \"caf\\xe9\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("v\n", text.find("[Future]")), std::string::npos);
    ASSERT_TRUE(pyrelith::save_config(torn, files, running));
    EXPECT_TRUE(logs.has("cannot hold the line")) << "no word for the line left out";
}

// Two instances read one file, open different projects, bind different keys
// and add different variables and colours; the one that ends first saves,
// then the other: in both orders the file lists both projects (the last
// to end's newest), keeps both bindings, variables and colours, and an
// entry one of them removed stays removed.
TEST_F(Preferences_Test, TwoInstancesKeepEachOthersListEntriesAndBindings) {
    const std::string path = tmp / "config/config.ini";
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first);
        pyr_test::write_file(path,
                             "[Shortcuts]\nCtrl+A = select-all\nCtrl+U = select-upstream\n\n"
                             "[User Variables]\nshot = s01\n\n[Recent Projects]\nproject0 = /p/old.pyrel\n"
                             "project1 = /p/both.pyrel\n\n[Saved Colors]\ncolor0 = \"1 0 0 1\"\ncolor1 = \"0 1 0 1\"\n");
        Preferences a, b;
        ASSERT_TRUE(pyrelith::load_config(a, files, running));
        ASSERT_TRUE(pyrelith::load_config(b, files, running));
        pyrelith::update_recent_projects(a.recent_projects, "/p/a.pyrel", files);
        pyrelith::update_recent_projects(b.recent_projects, "/p/b.pyrel", files);
        pyrelith::update_recent_projects(b.recent_projects, "/p/old.pyrel", files);  // opened again
        pyrelith::bind_shortcut(a.shortcuts, "ctrl+alt+k", "select-all");
        pyrelith::bind_shortcut(b.shortcuts, "ctrl+alt+j", "select-upstream");
        pyrelith::bind_shortcut(b.shortcuts, "ctrl+u", "");  // freed
        a.user_variables.push_back({"by_a", "1"});
        b.user_variables.push_back({"by_b", "2"});
        a.color_presets.saved.push_back({0, 0, 1, 1});
        b.color_presets.saved.erase(b.color_presets.saved.begin());  // red removed
        Preferences& early = first_ends_first ? a : b;
        Preferences& late = first_ends_first ? b : a;
        ASSERT_TRUE(pyrelith::save_config(early, files, running));
        ASSERT_TRUE(pyrelith::save_config(late, files, running));

        const Preferences saved = read(pyr_test::read_file(path));
        const std::vector<std::string> mine_last =
            first_ends_first ? std::vector<std::string>{"/p/both.pyrel", "/p/a.pyrel", "/p/b.pyrel", "/p/old.pyrel"}
                             : std::vector<std::string>{"/p/both.pyrel", "/p/b.pyrel", "/p/old.pyrel", "/p/a.pyrel"};
        EXPECT_EQ(saved.recent_projects, mine_last);
        std::map<std::string, std::string> bindings;
        for (const qui::Shortcut_Item& item : saved.shortcuts)
            bindings[qui::key_stroke_to_string(item.key_stroke)] = item.command;
        EXPECT_EQ(bindings, (std::map<std::string, std::string>{{"Ctrl+A", "select-all"},
                                                                {"Ctrl+Alt+J", "select-upstream"},
                                                                {"Ctrl+Alt+K", "select-all"},
                                                                {"Ctrl+U", ""}}));
        std::map<std::string, std::string> variables;
        for (const pyrelith::User_Variable& v : saved.user_variables) variables[v.name] = v.value;
        EXPECT_EQ(variables, (std::map<std::string, std::string>{{"by_a", "1"}, {"by_b", "2"}, {"shot", "s01"}}));
        EXPECT_EQ(saved.color_presets.saved, (std::vector<pyrelith::Color>{{0, 1, 0, 1}, {0, 0, 1, 1}}));
    }
}

// Entries that would read alike show the folders that tell them apart, as
// few as do; names nothing shares, and bytes that are not text, read as
// they are (escaped).
TEST_F(Preferences_Test, RecentLabelsTellAlikeNamesApart) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/home/u/proj1/scene.pyrel", "scene.pyrel (proj1)"},
        {"/home/u/proj2/scene.pyrel", "scene.pyrel (proj2)"},
        {"/p/a/shots/x.pyrel", "x.pyrel (a/shots)"},
        {"/p/b/shots/x.pyrel", "x.pyrel (b/shots)"},
        {"/shots/x.pyrel", "x.pyrel (/shots)"},
        {"/q/r/only.pyrel", "only.pyrel"},
        {"/m/caf\xe9.pyrel", "caf\\xe9.pyrel (/m)"},
        {"/n/caf\xe9.pyrel", "caf\\xe9.pyrel (/n)"},
        {"/top.pyrel", "top.pyrel (/)"},
        {"/d/top.pyrel", "top.pyrel (/d)"},
    };
    std::vector<std::string_view> paths, names;
    for (const auto& [path, label] : cases) {
        paths.push_back(path);
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    const std::vector<std::string> labels = pyrelith::recent_labels(paths, names);
    ASSERT_EQ(labels.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(labels[i], cases[i].second) << cases[i].first;
}

// A dialog opens in its kind's last folder, else in the project's, else in
// the user's home (an empty start), never in the program's folder.
TEST_F(Preferences_Test, LastDirectoriesAreNativeFolders) {
    std::array<std::string, pyrelith::last_directory_type_count> dirs;
    using K = pyrelith::Last_Directory_Type;
    EXPECT_EQ(pyrelith::dialog_start_directory(dirs, K::Project), "");
    EXPECT_EQ(pyrelith::dialog_start_directory(dirs, K::Backplate, "/work/shots/scene.pyrel"), "/work/shots/");
    EXPECT_EQ(pyrelith::set_last_directory(dirs, K::Project, "exe://A/B.pyrel", files), exe + "/A");
    EXPECT_EQ(pyrelith::dialog_start_directory(dirs, K::Project, "/work/shots/scene.pyrel"), exe + "/A");
    EXPECT_EQ(pyrelith::dialog_start_directory(dirs, K::Backplate), "");
}

// Preferences an earlier version kept beside the program are carried over to
// the user's folder once; the old file is never written, and once the user's
// copy exists it alone is read.
TEST_F(Preferences_Test, AFileBesideTheProgramIsCarriedOverOnce) {
    const std::string old = "[General]\nvsync = true\nframe_limit = 30\n";
    pyr_test::write_file(tmp / "exe/config.ini", old);
    Preferences p;
    EXPECT_TRUE(pyrelith::load_config(p, files, running));
    EXPECT_TRUE(p.vsync);
    EXPECT_EQ(p.frame_limit, 30);
    EXPECT_EQ(pyr_test::read_file(tmp / "config/config.ini"), old);
    p.frame_limit = 45;
    ASSERT_TRUE(pyrelith::save_config(p, files, running));
    EXPECT_EQ(pyr_test::read_file(tmp / "exe/config.ini"), old);

    pyr_test::write_file(tmp / "exe/config.ini", "[General]\nframe_limit = 99\n");
    Preferences again;
    EXPECT_TRUE(pyrelith::load_config(again, files, running));
    EXPECT_EQ(again.frame_limit, 45);
    EXPECT_TRUE(again.vsync);

    // A user folder that cannot be written (a file stands where it would
    // be): the old file is read where it is and left as it was.
    pyr_test::write_file(tmp / "config/blocked", "");
    Preferences unwritable;
    EXPECT_TRUE(pyrelith::load_config(unwritable, files, running, "config://blocked/config.ini"));
    EXPECT_EQ(unwritable.frame_limit, 99);
    EXPECT_EQ(pyr_test::read_file(tmp / "exe/config.ini"), "[General]\nframe_limit = 99\n");
}

// A file the writer could not have written (NUL bytes, cut short, not
// UTF-8, a byte order mark anywhere but at its start, which hides the
// section header behind it) is said damaged and kept aside.
TEST_F(Preferences_Test, ADamagedFileIsKeptAsideBeforeItsSettingsAreUsed) {
    const std::string path = tmp / "config/config.ini";
    struct Case {
        std::string damaged;
        bool general_read = true;  // whether what could be read holds [General]
    };
    const Case cases[] = {
        {std::string("[General]\nvsync = true\nmidi_port = 3\n\0\0\0", 40)},
        {"[General]\nvsync = true\nmidi_por"},
        {"[General]\nvsync = true\n\xC3(\n"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[General]\nvsync = true\n", false},
        {"[UI]\nlayout_index = 1\n\n\xEF\xBB\xBF[General]\nvsync = true\n", false},
    };
    for (const auto& [damaged, general_read] : cases) {
        SCOPED_TRACE(damaged);
        for (const auto& e : fs::directory_iterator(tmp / "config")) fs::remove(e.path());
        pyr_test::write_file(path, damaged);
        pyr_test::Log_Capture logs;
        Preferences p;
        EXPECT_FALSE(pyrelith::load_config(p, files, running));
        EXPECT_EQ(p.vsync, general_read);  // what could be read is used
        EXPECT_FALSE(fs::exists(path));
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(tmp / "config")) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].filename().string().starts_with("config.ini.damaged-"));
        // What the start says: where the old file is, and that some of it was read.
        ASSERT_TRUE(p.set_aside);
        EXPECT_EQ(p.set_aside->kept_as, kept[0].string());
        EXPECT_TRUE(p.set_aside->partly_read);
        EXPECT_EQ(pyr_test::read_file(kept[0].string()), damaged);
        EXPECT_TRUE(logs.has("was damaged"));
        // The next save writes a new file and leaves the kept one.
        ASSERT_TRUE(pyrelith::save_config(p, files, running));
        EXPECT_EQ(pyr_test::read_file(kept[0].string()), damaged);
    }
    // Damaged at two starts within one second, and a folder in the file's
    // place: each is kept, none over another; nothing of a folder was read.
    for (const auto& e : fs::directory_iterator(tmp / "config")) fs::remove_all(e.path());
    std::vector<std::string> kept_as;
    for (int start = 0; start < 2; ++start) {
        pyr_test::write_file(path, "[General]\nvsync = tr");
        Preferences p;
        EXPECT_FALSE(pyrelith::load_config(p, files, running));
        ASSERT_TRUE(p.set_aside);
        kept_as.push_back(p.set_aside->kept_as);
    }
    fs::create_directories(path);
    Preferences folder;
    EXPECT_FALSE(pyrelith::load_config(folder, files, running));
    ASSERT_TRUE(folder.set_aside);
    EXPECT_FALSE(folder.set_aside->partly_read);
    EXPECT_TRUE(fs::is_directory(folder.set_aside->kept_as)) << folder.set_aside->kept_as;
    for (const std::string& file : {kept_as[0], kept_as[1]}) EXPECT_EQ(pyr_test::read_file(file), "[General]\nvsync = tr");
    kept_as.push_back(folder.set_aside->kept_as);
    std::sort(kept_as.begin(), kept_as.end());
    EXPECT_EQ(std::unique(kept_as.begin(), kept_as.end()), kept_as.end());
    EXPECT_FALSE(fs::exists(path));

    // One mark at the start, as editors write it, is no damage.
    for (const auto& e : fs::directory_iterator(tmp / "config")) fs::remove(e.path());
    pyr_test::write_file(path, "\xEF\xBB\xBF[General]\nvsync = true\n");
    Preferences marked;
    EXPECT_TRUE(pyrelith::load_config(marked, files, running));
    EXPECT_TRUE(marked.vsync);
    EXPECT_FALSE(marked.set_aside);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(Preferences_Test, AFailedWriteIsReportedAndKeepsTheOldFile) {
    pyr_test::Log_Capture logs;
    Preferences p;
    EXPECT_FALSE(pyrelith::save_config(p, files, running, "exe://missing/dir/config.ini"));
    EXPECT_TRUE(logs.has("could not be written"));
    // A file in place of its folder's temporary: the original is untouched.
    pyr_test::write_file(tmp / "config/config.ini", "[General]\nvsync = true\n");
    fs::permissions(tmp / "config", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_FALSE(pyrelith::save_config(p, files, running));
        EXPECT_EQ(pyr_test::read_file(tmp / "config/config.ini"), "[General]\nvsync = true\n");
    }
    fs::permissions(tmp / "config", fs::perms::owner_all);
}

// Two instances read the same file; the first saves, then the second: each
// setting the second did not change keeps what the first saved, the ones it
// did change are its own, and the window's place and each list travel
// whole (never one instance's x with the other's width).
TEST_F(Preferences_Test, ASecondInstanceSavingLaterKeepsWhatTheFirstSaved) {
    const std::string path = tmp / "config/config.ini";
    pyr_test::write_file(path,
                         "[General]\nframe_limit = 30\nui_scale = 1\n\n[Window]\nx = 10\ny = 20\nwidth = 900\n"
                         "height = 600\n\n[Recent Projects]\nproject0 = /p/a.pyrel\n\n[Camera]\npan_sensitivity = 10\n");
    Preferences first, second;
    ASSERT_TRUE(pyrelith::load_config(first, files, running));
    ASSERT_TRUE(pyrelith::load_config(second, files, running));
    const std::string as_read = pyr_test::read_file(path);

    first.frame_limit = 90;
    first.vsync = true;
    first.x = 300;
    first.recent_projects.push_back("/p/b.pyrel");
    first.viewport_quality.raymarch_step_len = 0.25;
    ASSERT_TRUE(pyrelith::save_config(first, files, running));

    pyr_test::Log_Capture logs;
    second.ui_scale = 1.5;
    second.unlit = true;
    second.width = 1000;
    second.camera_control.pan_sensitivity = 42;
    second.vsync = true;  // the same change as the first's
    ASSERT_TRUE(pyrelith::save_config(second, files, running));
    EXPECT_TRUE(logs.has("saved by another instance"));

    const Preferences saved = read(pyr_test::read_file(path));
    EXPECT_EQ(saved.frame_limit, 90);
    EXPECT_TRUE(saved.vsync);
    EXPECT_EQ(saved.viewport_quality.raymarch_step_len, 0.25);
    EXPECT_EQ(saved.recent_projects, (std::vector<std::string>{"/p/a.pyrel", "/p/b.pyrel"}));
    EXPECT_EQ(saved.ui_scale, 1.5);
    EXPECT_TRUE(saved.unlit);
    EXPECT_EQ(saved.camera_control.pan_sensitivity, 42);
    EXPECT_EQ((std::array{saved.x, saved.y, saved.width, saved.height}), (std::array{10, 20, 1000, 600}))
        << "the second's window, whole";

    // A setting both changed: the later save's value.
    Preferences third, fourth;
    ASSERT_TRUE(pyrelith::load_config(third, files, running));
    ASSERT_TRUE(pyrelith::load_config(fourth, files, running));
    third.frame_limit = 24;
    fourth.frame_limit = 48;
    ASSERT_TRUE(pyrelith::save_config(third, files, running));
    ASSERT_TRUE(pyrelith::save_config(fourth, files, running));
    EXPECT_EQ(read(pyr_test::read_file(path)).frame_limit, 48);

    // Alone, a run writes exactly its own values.
    Preferences alone;
    ASSERT_TRUE(pyrelith::load_config(alone, files, running));
    alone.frame_limit = 60;
    ASSERT_TRUE(pyrelith::save_config(alone, files, running));
    EXPECT_EQ(pyr_test::read_file(path), pyrelith::write_preferences(alone, running));
    EXPECT_NE(as_read, pyr_test::read_file(path));
}

TEST_F(Preferences_Test, DatesAreUtcDays) {
    EXPECT_EQ(pyrelith::date_string(0), "1970-01-01");
    EXPECT_EQ(pyrelith::date_string(951782400), "2000-02-29");      // a leap day of a century divisible by 400
    EXPECT_EQ(pyrelith::date_string(1709855999), "2024-03-07");     // 23:59:59 UTC
    EXPECT_EQ(pyrelith::date_string(1709856000), "2024-03-08");     // one second later
    EXPECT_EQ(pyrelith::date_string(4107542400), "2100-03-01");     // 2100 has no 29 February
}

TEST_F(Preferences_Test, ExportVariables) {
    const std::list<pyrelith::User_Variable> user = {{"shot", "$(project)_x"}, {"date", "mine"}, {"shot", "s2"}};
    auto vars = pyrelith::get_global_and_user_variables(user, "/p/my.scene.pyrel", 2, "1.1.2", 1709856000, files);
    EXPECT_EQ(vars["$(project)"], "my");
    EXPECT_EQ(vars["$(projectdir)"], "/p");
    EXPECT_EQ(vars["$(date)"], "2024-03-08");  // hides the user's "date"
    EXPECT_EQ(vars["$(appversion)"], "1_1_2");
    EXPECT_EQ(vars["$(shot)"], "s2");  // a later one replaces, values are not expanded
    EXPECT_EQ(vars["$(variation)"], "3");
    EXPECT_EQ(vars["$(variation#)"], "3");
    EXPECT_EQ(vars["$(variation##)"], "03");
    EXPECT_EQ(vars["$(variation####)"], "0003");
    vars = pyrelith::get_global_and_user_variables({}, "", 0, "1.1.2", 0, files);
    EXPECT_EQ(vars["$(project)"], "Untitled");
    EXPECT_EQ(vars["$(projectdir)"], ".") << "no documents folder either (no HOME)";
    EXPECT_EQ(vars["$(variation)"], "1");
    // A project with no file yet exports below the user's documents, never
    // into the folder the program was started from; a saved one beside itself.
    pyr_test::Temp_Dir tmp;
    std::filesystem::create_directories(tmp / "config");
    pyr_test::write_file(tmp / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    files.environment = {{"HOME", tmp / "home"}, {"XDG_CONFIG_HOME", tmp / "config"}};
    EXPECT_EQ(pyrelith::get_global_and_user_variables({}, "", 0, "1", 0, files)["$(projectdir)"],
              tmp / "home/Dokumente/Pyrelith");
    EXPECT_EQ(pyrelith::get_global_and_user_variables({}, "/p/my.pyrel", 0, "1", 0, files)["$(projectdir)"], "/p");
    files.environment.clear();
    EXPECT_EQ(pyrelith::get_global_and_user_variables({}, "/p/.hidden.pyrel", 122, "1", 0, files)["$(project)"], "");
    EXPECT_EQ(pyrelith::get_global_and_user_variables({}, "/p/a", 122, "1", 0, files)["$(variation##)"], "123");
}

}  // namespace preferences_test
}  // namespace
