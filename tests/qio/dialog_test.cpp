// File choosers through fake dialog programs: shell scripts named zenity,
// kdialog and yad in a temporary directory that is the whole PATH. They
// record their argument vector, write warnings to standard error and answer
// as the test asks. GTK is pointed at library names that do not exist, or at
// a stand-in library (fake_gtk.cpp) that the chooser's process (qio_child)
// loads, so no real dialog or window ever opens.

#include "fixture.hpp"

#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {
namespace dialog_test {

using namespace qio_test;
namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// FAKE_MODE: "cancel" exits 1, "empty" prints nothing, "noisy" floods
// standard error first, "broken" fails even "--version", "hang" never
// answers "--version", "wait" never answers a chooser; otherwise the
// program prints FAKE_CHOICE and a line feed.
constexpr const char* FAKE_PROGRAM = R"(#!/bin/sh
name=${0##*/}
if [ "$1" = "--version" ]; then
    echo "($name:1): Gtk-WARNING **: no display" >&2
    [ "$FAKE_MODE" = broken ] && exit 1
    [ "$FAKE_MODE" = hang ] && exec sleep 20
    echo "$name 1.0"
    exit 0
fi
for a in "$@"; do printf '%s\000' "$a"; done > "$FAKE_DIR/$name.args"
echo "($name:1): Gtk-WARNING **: no display" >&2
case "$FAKE_MODE" in
    cancel) exit 1 ;;
    wait) exec sleep 20 ;;
    empty) exit 0 ;;
    noisy) i=0; while [ $i -lt 4000 ]; do echo "warning $i: a fairly long line of noise" >&2; i=$((i+1)); done ;;
esac
printf '%s\n' "$FAKE_CHOICE"
)";

class Dialogs : public Fs {
protected:
    std::string bin;
    std::string saved_path;
    qio::Gtk_Library_Names saved_gtk;

    void SetUp() override {
        Fs::SetUp();
        ctx.mem_mount = qio::mount(ctx, "mem", RW, qio::MOUNT_MEM, {});
        ASSERT_NE(ctx.mem_mount, nullptr);
        ctx.process_provider = &qio::PROCESS_PROVIDER_POSIX;
        bin = tmp / "bin";
        fs::create_directories(bin);
        ctx.environment["FAKE_DIR"] = bin;
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        setenv("PATH", bin.c_str(), 1);
        saved_gtk = qio::gtk_library_names;
        qio::gtk_library_names = {"libpyrelith-missing-gtk.so", "libpyrelith-missing-glib.so",
                                  "libpyrelith-missing-gobject.so"};
    }
    void TearDown() override {
        Fs::TearDown();
        setenv("PATH", saved_path.c_str(), 1);
        qio::gtk_library_names = saved_gtk;
    }

    void install(std::initializer_list<std::string_view> programs) {
        for (std::string_view name : programs) {
            const std::string file = bin + "/" + std::string(name);
            pyr_test::write_file(file, FAKE_PROGRAM);
            chmod(file.c_str(), 0755);
        }
    }
    void answer(std::string_view mode, std::string_view choice = {}) {
        ctx.environment["FAKE_MODE"] = std::string(mode);
        ctx.environment["FAKE_CHOICE"] = std::string(choice);
    }
    // The argument vector the program received last, without its own name.
    Args args_of(std::string_view program) {
        const std::string file = bin + "/" + std::string(program) + ".args";
        const std::string all = pyr_test::read_file(file);
        fs::remove(file);
        Args out;
        size_t start = 0;
        for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
            out.push_back(all.substr(start, end - start));
        }
        return out;
    }
    std::vector<std::string> registered() {
        std::vector<std::string> names;
        for (const auto& p : ctx.dialog_providers) names.emplace_back(p.name);
        return names;
    }
};

const std::vector<qio::File_Filter> FILTERS = {{"Project Files", {"pyrel"}}, {"Images", {"png", "jpg"}}};
// Their patterns, which match the extensions in any case.
const std::string PYREL = "*.[pP][yY][rR][eE][lL]";
const std::string PNG_JPG = "*.[pP][nN][gG] *.[jJ][pP][gG]";

TEST(Dialog_Patterns, ExtensionsMatchInAnyCaseAndNothingElse) {
    // fnmatch reads globs as GTK's filters and the dialog programs do.
    struct Case {
        std::string_view extension, pattern;
        std::vector<std::string_view> match, miss;
    };
    const Case cases[] = {
        {"fbx", "*.[fF][bB][xX]", {"box.fbx", "BOX.FBX", "Box.Fbx", ".fbx", "a.b.fBx"}, {"box.fbx.bak", "boxfbx", "box.obj", "box.fb"}},
        {"PNG", "*.[pP][nN][gG]", {"photo.png", "PHOTO.PNG", "photo.Png"}, {"photo.jpg", "photo.pngx"}},
        {"pyrelcg", "*.[pP][yY][rR][eE][lL][cC][gG]", {"ramp.PYRELCG", "ramp.pyrelcg"}, {"ramp.pyrel"}},
        // Digits and other bytes stand as they are.
        {"mp4", "*.[mM][pP]4", {"clip.MP4", "clip.mp4"}, {"clip.mp5"}},
        {"tar-gz", "*.[tT][aA][rR]-[gG][zZ]", {"a.TAR-GZ"}, {"a.tar_gz"}},
        {"\xC3\xA9", "*.\xC3\xA9", {"a.\xC3\xA9"}, {"a.\xC3\x89"}},
        {"", "*.", {"a."}, {"a"}},
    };
    for (const Case& c : cases) {
        const std::string pattern = qio::extension_pattern(c.extension);
        EXPECT_EQ(pattern, c.pattern);
        for (std::string_view name : c.match)
            EXPECT_EQ(fnmatch(pattern.c_str(), std::string(name).c_str(), 0), 0) << pattern << " " << name;
        for (std::string_view name : c.miss)
            EXPECT_NE(fnmatch(pattern.c_str(), std::string(name).c_str(), 0), 0) << pattern << " " << name;
    }
}

TEST_F(Dialogs, EachProgramGetsItsArgumentVectorAndOnlyThePathComesBack) {
    struct Expected {
        std::string program;
        Args open_with_filters;  // title, a start directory and two filters
        Args save_dash_name;     // no title, no directory, a name starting with "-"
        Args folder_on_mem;      // a start directory on a mount that is not native
    };
    const std::string exe = root("exe");
    const std::vector<Expected> table = {
        {"zenity",
         {"--title=Open Project", "--file-selection", "--filename=" + exe + "/",
          "--file-filter=Project Files (*.pyrel)|" + PYREL, "--file-filter=Images (*.png, *.jpg)|" + PNG_JPG},
         {"--file-selection", "--filename=-rf.pyrel", "--save", "--confirm-overwrite"},
         {"--title=Open directory", "--file-selection", "--filename=./", "--directory"}},
        {"kdialog",
         {"--title=Open Project", "--getopenfilename", exe + "/",
          "Project Files (" + PYREL + ")\nImages (" + PNG_JPG + ")"},
         {"--getsavefilename", "./-rf.pyrel", ""},
         {"--title=Open directory", "--getexistingdirectory", "./", ""}},
        {"yad",
         {"--on-top", "--no-escape", "--center", "--width=700", "--height=450", "--title=Open Project", "--file",
          "--filename=" + exe + "/", "--file-filter=Project Files (*.pyrel)|" + PYREL,
          "--file-filter=Images (*.png, *.jpg)|" + PNG_JPG},
         {"--on-top", "--no-escape", "--center", "--width=700", "--height=450", "--file", "--filename=-rf.pyrel",
          "--save", "--confirm-overwrite"},
         {"--on-top", "--no-escape", "--center", "--width=700", "--height=450", "--title=Open directory", "--file",
          "--filename=./", "--directory"}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.program);
        fs::remove_all(bin);
        fs::create_directories(bin);
        qio::release_dialog_providers(ctx);
        install({e.program});
        qio::register_dialog_providers(ctx);
        ASSERT_EQ(registered(), (std::vector<std::string>{e.program, "null"}));

        // The path ends in spaces and the program warns on standard error:
        // only the final line feed goes.
        answer("", "/projects/my scene.pyrel  ");
        EXPECT_EQ(qio::open_file_dialog(ctx, "Open Project", "exe://", "", FILTERS), "/projects/my scene.pyrel  ");
        EXPECT_EQ(args_of(e.program), e.open_with_filters);

        answer("", "/out/-rf.pyrel");
        EXPECT_EQ(qio::save_file_dialog(ctx, "", "", "-rf.pyrel", {}), "/out/-rf.pyrel");
        EXPECT_EQ(args_of(e.program), e.save_dash_name);

        answer("", "/chosen/folder");
        EXPECT_EQ(qio::open_folder_dialog(ctx, "mem://projects"), "/chosen/folder");
        EXPECT_EQ(args_of(e.program), e.folder_on_mem);

        // Outcomes that do not depend on the arguments.
        struct Outcome {
            std::string mode, choice;
            std::optional<std::string> result;
        } outcomes[] = {
            {"cancel", "/never/taken", std::nullopt},
            {"empty", "", std::string()},
            {"noisy", "/after/much/noise", "/after/much/noise"},
            {"", R"(C:\Users\me\scene.pyrel)", "C:/Users/me/scene.pyrel"},
            {"", "/two/lines\n", "/two/lines\n"},
        };
        for (const Outcome& o : outcomes) {
            answer(o.mode, o.choice);
            EXPECT_EQ(qio::open_file_dialog(ctx, "Open", "", "", {}), o.result) << o.mode << " " << o.choice;
        }
    }
}

TEST_F(Dialogs, StartPathFollowsTheDirectoryAndTheDefaultName) {
    install({"kdialog", "zenity"});
    qio::register_dialog_providers(ctx);
    ASSERT_EQ(registered(), (Args{"zenity", "kdialog", "null"}));
    answer("", "/x");
    const std::string cwd = root("cwd");
    struct Case {
        std::string dir, file;
        Args zenity, kdialog;
    } cases[] = {
        {"cwd://", "a.pyrel", {"--filename=" + cwd + "/a.pyrel"}, {cwd + "/a.pyrel"}},
        {"/data", "", {"--filename=/data/"}, {"/data/"}},
        {"", "a.pyrel", {"--filename=a.pyrel"}, {"a.pyrel"}},
        {"", "", {}, {""}},
        {"-odd", "", {"--filename=-odd/"}, {"./-odd/"}},
    };
    for (const Case& c : cases) {
        for (const std::string program : {"zenity", "kdialog"}) {
            qio::set_dialog_provider(ctx, program);
            ASSERT_EQ(qio::save_file_dialog(ctx, "", c.dir, c.file, {}), "/x");
            Args expected = program == "zenity" ? Args{"--file-selection"} : Args{"--getsavefilename"};
            const Args& start = program == "zenity" ? c.zenity : c.kdialog;
            expected.insert(expected.end(), start.begin(), start.end());
            if (program == "zenity") {
                expected.insert(expected.end(), {"--save", "--confirm-overwrite"});
            } else {
                expected.push_back("");
            }
            EXPECT_EQ(args_of(program), expected) << program << " '" << c.dir << "' '" << c.file << "'";
        }
    }

    // Without a start path kdialog still gets an (empty) start argument, so
    // the filter stays in its own slot.
    qio::set_dialog_provider(ctx, "kdialog");
    ASSERT_EQ(qio::open_file_dialog(ctx, "", "", "", FILTERS), "/x");
    EXPECT_EQ(args_of("kdialog"),
              (Args{"--getopenfilename", "", "Project Files (" + PYREL + ")\nImages (" + PNG_JPG + ")"}));

    // A start directory on a mount that does not exist shows nothing.
    EXPECT_EQ(qio::open_file_dialog(ctx, "Open", "nosuch://projects", "", {}), std::nullopt);
    EXPECT_FALSE(fs::exists(bin + "/kdialog.args"));
}

TEST_F(Dialogs, TheDesktopChoosesTheOrder) {
    install({"zenity", "kdialog", "yad"});
    const Args gtk_first{"zenity", "yad", "kdialog"};
    const Args qt_first{"kdialog", "zenity", "yad"};
    struct Case {
        qio::Environment desktop;
        Args order;
    } cases[] = {
        {{}, gtk_first},
        {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, gtk_first},
        {{{"XDG_CURRENT_DESKTOP", "kde"}}, qt_first},
        {{{"XDG_CURRENT_DESKTOP", "LXQt"}}, qt_first},
        {{{"DESKTOP_SESSION", "dde"}}, qt_first},
        // Only the first variable present counts, even when it matches nothing.
        {{{"XDG_SESSION_DESKTOP", "plasma"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, gtk_first},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"DESKTOP_SESSION", "gnome"}}, qt_first},
        {{{"XDG_CURRENT_DESKTOP", "FOO:KDE:GNOME"}}, qt_first},
        {{{"XDG_CURRENT_DESKTOP", "MATE:KDE"}}, gtk_first},
        {{{"XDG_CURRENT_DESKTOP", "X-CINNAMON"}}, gtk_first},
        {{{"XDG_CURRENT_DESKTOP", "GNOME-FLASHBACK:KDE"}}, qt_first},
    };
    for (const Case& c : cases) {
        qio::release_dialog_providers(ctx);
        for (const char* v : {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
            ctx.environment.erase(v);
        }
        for (const auto& [k, v] : c.desktop) ctx.environment[k] = v;
        qio::register_dialog_providers(ctx);
        Args expected = c.order;
        expected.push_back("null");
        EXPECT_EQ(registered(), expected) << (c.desktop.empty() ? "" : c.desktop.begin()->second);
        const qio::Dialog_Provider_List list = qio::dialog_providers(ctx);
        EXPECT_EQ(Args(list.names.begin(), list.names.end()), c.order);
        EXPECT_EQ(list.current, 0);
    }
}

TEST_F(Dialogs, MissingOrBrokenProgramsAreLeftOut) {
    // A Qt desktop without kdialog; GTK cannot be loaded either.
    install({"zenity", "yad"});
    ctx.environment["XDG_CURRENT_DESKTOP"] = "KDE";
    qio::register_dialog_providers(ctx);
    EXPECT_EQ(registered(), (Args{"zenity", "yad", "null"}));

    // "dialog_provider" naming what did not initialise changes nothing.
    qio::set_dialog_provider(ctx, "gtk3");
    EXPECT_EQ(qio::dialog_providers(ctx).current, 0);
    qio::set_dialog_provider(ctx, "yad");
    EXPECT_EQ(qio::dialog_providers(ctx).current, 1);
    answer("", "/from/yad");
    EXPECT_EQ(qio::open_folder_dialog(ctx, ""), "/from/yad");
    EXPECT_FALSE(args_of("yad").empty());

    // Programs whose "--version" fails do not register.
    qio::release_dialog_providers(ctx);
    install({"kdialog"});
    answer("broken");
    qio::register_dialog_providers(ctx);
    EXPECT_EQ(registered(), (Args{"null"}));

    // Nor do programs that never answer it: the probe is bounded, and the
    // program is killed and left out.
    qio::release_dialog_providers(ctx);
    const int64_t saved_timeout = qio::dialog_probe_timeout;
    qio::dialog_probe_timeout = 300'000'000;
    answer("hang");
    const auto start = std::chrono::steady_clock::now();
    qio::register_dialog_providers(ctx);
    const auto took = std::chrono::steady_clock::now() - start;
    qio::dialog_probe_timeout = saved_timeout;
    EXPECT_EQ(registered(), (Args{"null"}));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(logs.has("did not answer"));
}

TEST_F(Dialogs, WithOnlyTheNullProviderNothingIsShown) {
    qio::register_dialog_providers(ctx);  // no program, no GTK
    EXPECT_EQ(registered(), (Args{"null"}));
    const qio::Dialog_Provider_List list = qio::dialog_providers(ctx);
    EXPECT_TRUE(list.names.empty());
    EXPECT_EQ(list.current, 0);
    EXPECT_EQ(qio::open_file_dialog(ctx, "Open", "exe://", "", FILTERS), std::nullopt);
    EXPECT_EQ(qio::save_file_dialog(ctx, "Save", "", "a.pyrel", FILTERS), std::nullopt);
    EXPECT_EQ(qio::open_folder_dialog(ctx, ""), std::nullopt);
    EXPECT_TRUE(logs.has("No file dialog can be shown"));

    // Registering "null" again keeps one entry; a fresh context has none.
    qio::register_dialog_unlocked(ctx, qio::DIALOG_PROVIDER_NULL);
    EXPECT_EQ(registered(), (Args{"null"}));
    qio::release_dialog_providers(ctx);
    EXPECT_TRUE(ctx.dialog_providers.empty());
    EXPECT_EQ(qio::open_file_dialog(ctx, "Open", "", "", {}), std::nullopt);
}

TEST_F(Dialogs, ProvidersAreReleasedOnceInRegistrationOrder) {
    static std::vector<std::string> events;
    events.clear();
    static const qio::Dialog_Provider first = {
        .name = "first",
        .init = [](qio::Context&) -> std::optional<void*> { return reinterpret_cast<void*>(1); },
        .fini = [](void* u) { events.push_back("fini first " + std::to_string(reinterpret_cast<intptr_t>(u))); },
    };
    static const qio::Dialog_Provider refused = {
        .name = "refused",
        .init = [](qio::Context&) -> std::optional<void*> {
            events.push_back("init refused");
            return std::nullopt;
        },
        .fini = [](void*) { events.push_back("fini refused"); },
    };
    static const qio::Dialog_Provider second = {
        .name = "second",
        .init = [](qio::Context&) -> std::optional<void*> { return reinterpret_cast<void*>(2); },
        .fini = [](void* u) { events.push_back("fini second " + std::to_string(reinterpret_cast<intptr_t>(u))); },
    };
    for (const qio::Dialog_Provider* p : {&first, &refused, &second, &first}) qio::register_dialog_unlocked(ctx, *p);
    EXPECT_EQ(registered(), (Args{"first", "second"}));
    qio::fini(ctx);
    EXPECT_EQ(events, (Args{"init refused", "fini first 1", "fini second 2"}));
    EXPECT_TRUE(ctx.dialog_providers.empty());
}

// The stand-in GTK library and its controls. In this process (where the
// provider only loads it) its log must stay empty; the choosers run it in
// their own processes (qio_child), set up through the context's
// environment, their log lines collected in a file.
struct Fake_Gtk {
    const char* (*log)() = nullptr;
    std::string file;
    explicit Fake_Gtk(const fs::path& dir) : file((dir / "fake_gtk.log").string()) {
        void* h = dlopen(PYR_FAKE_GTK, RTLD_NOW);
        if (h) log = reinterpret_cast<decltype(log)>(dlsym(h, "fake_gtk_log"));
    }
    // The next chooser's answers: GTK initialises (or not), takes the start
    // folder (or not), answers `response` (0: never) with `filename`, and
    // each drain of events finds `pending`.
    void answer(qio::Context& ctx, int init_ok, int folder_ok, int response, const char* filename, int pending) {
        ctx.environment["FAKE_GTK"] = std::to_string(init_ok) + " " + std::to_string(folder_ok) + " " +
                                      std::to_string(response) + " " + std::to_string(pending) + " " +
                                      (filename ? filename : "");
        ctx.environment["FAKE_GTK_LOG"] = file;
        fs::remove(file);
    }
    // The lines the choosers' processes logged since the last answer.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = pyr_test::read_file(file);
        for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
            out.push_back(all.substr(start, end - start));
        }
        return out;
    }
    bool untouched_here() const { return log && std::string_view(log()).empty(); }
};

constexpr int ACCEPT = -3;
constexpr int CANCEL = -6;

TEST_F(Dialogs, GtkThatCannotLoadOrInitialiseIsLeftOut) {
    Fake_Gtk gtk(tmp.path());
    ASSERT_NE(gtk.log, nullptr) << dlerror();
    ctx.chooser_program = {QIO_CHILD};

    struct Case {
        qio::Gtk_Library_Names names;
        bool init_called;
    } cases[] = {
        {{"libpyrelith-missing-gtk.so", PYR_FAKE_GTK, PYR_FAKE_GTK}, false},
        {{PYR_FAKE_GTK, "libpyrelith-missing-glib.so", PYR_FAKE_GTK}, false},
        {{PYR_FAKE_GTK, PYR_FAKE_GTK, "libz.so.1"}, false},  // loads, but lacks the GObject entry points
        {{PYR_FAKE_GTK, PYR_FAKE_GTK, PYR_FAKE_GTK}, true},  // gtk_init_check fails: no display
    };
    install({"zenity"});
    ctx.environment["DISPLAY"] = ":0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.gtk + " " + c.names.glib + " " + c.names.gobject);
        qio::gtk_library_names = c.names;
        gtk.answer(ctx, 0, 1, ACCEPT, nullptr, 0);
        std::optional<void*> instance = qio::DIALOG_PROVIDER_GTK3.init(ctx);
        EXPECT_EQ(instance.has_value(), c.init_called);
        EXPECT_TRUE(gtk.untouched_here());  // this process never initialises GTK
        if (instance) {
            // The chooser's process does, when a chooser is first needed;
            // failing, it shows nothing, and is not tried again.
            EXPECT_EQ(qio::DIALOG_PROVIDER_GTK3.open_folder(*instance, "Open", "."), std::nullopt);
            EXPECT_EQ(qio::DIALOG_PROVIDER_GTK3.open_folder(*instance, "Open", "."), std::nullopt);
            EXPECT_EQ(gtk.lines(), Args{"init null"});
            EXPECT_TRUE(logs.has("GTK 3 could not be initialised"));
            qio::DIALOG_PROVIDER_GTK3.fini(*instance);
            continue;
        }
        // The order goes on with the next provider.
        qio::release_dialog_providers(ctx);
        ctx.environment["XDG_CURRENT_DESKTOP"] = "KDE";
        qio::register_dialog_providers(ctx);
        EXPECT_EQ(registered(), (Args{"zenity", "null"}));
    }
    // Without a display GTK is left out before anything is loaded.
    ctx.environment.erase("DISPLAY");
    qio::gtk_library_names = {PYR_FAKE_GTK, PYR_FAKE_GTK, PYR_FAKE_GTK};
    EXPECT_FALSE(qio::DIALOG_PROVIDER_GTK3.init(ctx).has_value());
    // Without a program to show it, a chooser shows nothing.
    ctx.environment["DISPLAY"] = ":0";
    ctx.chooser_program.clear();
    std::optional<void*> instance = qio::DIALOG_PROVIDER_GTK3.init(ctx);
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(qio::DIALOG_PROVIDER_GTK3.open_folder(*instance, "Open", "."), std::nullopt);
    EXPECT_TRUE(logs.has("no program is named to show GTK 3's chooser"));
    qio::DIALOG_PROVIDER_GTK3.fini(*instance);
}

TEST_F(Dialogs, GtkChoosersAreBuiltRunAndCleanedUpInAProcessOfTheirOwn) {
    Fake_Gtk gtk(tmp.path());
    ASSERT_NE(gtk.log, nullptr) << dlerror();
    ctx.chooser_program = {QIO_CHILD};
    // Only "libfakegtk.so.0" exists: the loader retries with ".0", and the
    // chooser's process loads what loaded here.
    fs::create_symlink(PYR_FAKE_GTK, tmp / "libfakegtk.so.0");
    qio::gtk_library_names = {tmp / "libfakegtk.so", PYR_FAKE_GTK, PYR_FAKE_GTK};
    ctx.environment["WAYLAND_DISPLAY"] = "wayland-0";
    qio::register_dialog_providers(ctx);
    ASSERT_EQ(registered(), (Args{"gtk3", "null"}));
    EXPECT_TRUE(gtk.untouched_here());  // start-up does not initialise GTK

    // Open: GTK initialised first; start folder, filters, accepted name;
    // pending events are drained before and after the chooser is destroyed.
    // The default name is not used.
    gtk.answer(ctx, 1, 1, ACCEPT, "/chosen/a b.pyrel", 1);
    EXPECT_EQ(qio::open_file_dialog(ctx, "Open Project", "exe://", "ignored.pyrel", FILTERS), "/chosen/a b.pyrel");
    EXPECT_EQ(gtk.lines(), (Args{"init null",
                                 "new 'Open Project' parent=null action=0 _Cancel=-6 _Open=-3",
                                 "folder " + root("exe"),
                                 "filter 'Project Files (*.pyrel)' " + PYREL,
                                 "filter 'Images (*.png, *.jpg)' " + PNG_JPG,
                                 "run",
                                 "get_filename",
                                 "iteration",
                                 "destroy chooser",
                                 "iteration"}));  // and no "leaked": GTK's string was released
    EXPECT_TRUE(gtk.untouched_here());

    // A start folder GTK refuses: nothing shown, chooser destroyed.
    gtk.answer(ctx, 1, 0, ACCEPT, "/never", 0);
    EXPECT_EQ(qio::open_file_dialog(ctx, "Open", "/no/such/folder", "", FILTERS), std::nullopt);
    EXPECT_EQ(gtk.lines(), (Args{"init null", "new 'Open' parent=null action=0 _Cancel=-6 _Open=-3",
                                 "folder /no/such/folder", "destroy chooser"}));

    // Save: no start folder, the default name, folder creation, the Save
    // button with its handler around the run, overwrite confirmation; cancelled.
    gtk.answer(ctx, 1, 1, CANCEL, "/never", 0);
    EXPECT_EQ(qio::save_file_dialog(ctx, "Save As", "", "scene.pyrel", {}), std::nullopt);
    EXPECT_EQ(gtk.lines(), (Args{"init null", "new 'Save As' parent=null action=1 _Cancel=-6", "name scene.pyrel",
                                 "create_folders 1", "button _Save=-3", "overwrite_confirmation 1",
                                 "connect pressed on button flags=0", "run", "disconnect 42", "destroy chooser"}));

    // Folder on a mount that is not native: "." as start; GTK names it with backslashes.
    gtk.answer(ctx, 1, 1, ACCEPT, R"(C:\work\shots)", 0);
    EXPECT_EQ(qio::open_folder_dialog(ctx, "mem://shots"), "C:/work/shots");
    EXPECT_EQ(gtk.lines(), (Args{"init null", "new 'Open directory' parent=null action=2 _Cancel=-6 _Select=-3",
                                 "folder .", "run", "get_filename", "destroy chooser"}));

    // Accepted without a name: an empty path, still a confirmed choice.
    gtk.answer(ctx, 1, 1, ACCEPT, nullptr, 0);
    EXPECT_EQ(qio::open_folder_dialog(ctx, ""), std::string());
    const Args accepted = gtk.lines();
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), "get_filename"), 1);

    // A filter's name and extensions each reach the chooser's process as
    // one argument, whatever they hold.
    const std::vector<qio::File_Filter> odd = {{"Two words; -rf", {"a b", "-x"}}, {"None", {}}};
    gtk.answer(ctx, 1, 1, CANCEL, nullptr, 0);
    EXPECT_EQ(qio::save_file_dialog(ctx, "--title", "", "-", odd), std::nullopt);
    const Args lines = gtk.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "filter 'Two words; -rf (*.a b, *.-x)' *.[aA] [bB] *.-[xX]"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "filter 'None ()'"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "name -"), lines.end());
}

// The program's hooks: what it keeps runs before every chooser shows, and
// a chooser that waits for an answer closes soon after the program asks,
// its process gone, whichever provider shows it.
TEST_F(Dialogs, TheProgramKeepsItsWorkFirstAndCanCloseAWaitingChooser) {
    static int kept = 0;
    static std::atomic<bool> ending{false};
    kept = 0;
    ending = false;
    ctx.dialog_hooks.before_show = [](void*) { ++kept; };
    ctx.dialog_hooks.abandon = [](void*) { return ending.load(); };
    Fake_Gtk gtk(tmp.path());
    ctx.chooser_program = {QIO_CHILD};
    qio::gtk_library_names = {PYR_FAKE_GTK, PYR_FAKE_GTK, PYR_FAKE_GTK};
    install({"zenity"});
    ctx.environment["DISPLAY"] = ":0";
    qio::register_dialog_providers(ctx);
    ASSERT_EQ(registered(), (Args{"zenity", "gtk3", "null"}));

    // An answered chooser, then one that never answers until the end is asked.
    answer("", "/from/zenity");
    EXPECT_EQ(qio::open_folder_dialog(ctx, ""), "/from/zenity");
    EXPECT_EQ(kept, 1);
    for (const std::string_view provider : {"zenity", "gtk3"}) {
        SCOPED_TRACE(provider);
        qio::set_dialog_provider(ctx, provider);
        answer("wait");  // zenity sleeps for 20 s before it answers
        gtk.answer(ctx, 1, 1, 0, nullptr, 0);
        ending = false;
        const int before = kept;
        std::thread end([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ending = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qio::save_file_dialog(ctx, "Save", "", "a.pyrel", FILTERS), std::nullopt);
        const auto took = std::chrono::steady_clock::now() - start;
        end.join();
        EXPECT_EQ(kept, before + 1);
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(logs.has("The file chooser was closed unanswered"));
    }
    // The null provider shows nothing: nothing to keep for it.
    qio::set_dialog_provider(ctx, "null");
    const int before = kept;
    EXPECT_EQ(qio::open_folder_dialog(ctx, ""), std::nullopt);
    EXPECT_EQ(kept, before);
}

}  // namespace dialog_test
}  // namespace
