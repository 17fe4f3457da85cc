// The application side of the FBX bridge: the layout
// check, the logger and stream callbacks, the probe, the reader and writer
// entries, and real FBX files travelling through the stream adapter into
// assimp and back out of it.

#include "fixture.hpp"

#include "qam/format_fbx.hpp"
#include "qam/registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace {
namespace fbx_cases {

using namespace qam_test;
using Clock = std::chrono::steady_clock;

const std::string MAGIC("Kaydara FBX Binary  \0", 21);

// ---------------------------------------------------------------- helpers

struct Child_Output {
    std::string out;  // standard output
    bool signalled = false;
    int code = -1;  // exit code or signal
};

// Runs `f` in a forked child whose standard output is collected.
template <class F>
Child_Output run_in_child(F f) {
    Child_Output r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        f();
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.signalled = WIFSIGNALED(status);
    r.code = r.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return r;
}

// A binary FBX 7.4 file written node by node: the smallest document assimp
// accepts (a header extension, empty objects and connections).
struct Fbx_Node {
    std::string name;
    std::string properties;  // type code and value, one after the other
    uint32_t property_count = 0;
    std::vector<Fbx_Node> children;
    bool nested = false;  // a scope, closed by a 13-byte null record
};
template <class T>
void append_le(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
Fbx_Node int_node(const char* name, int32_t value) {
    Fbx_Node n{name, "I", 1, {}, false};
    append_le(n.properties, value);
    return n;
}
std::string encode(const Fbx_Node& n, uint32_t offset) {
    const uint32_t head = uint32_t(13 + n.name.size() + n.properties.size());
    std::string children;
    for (const Fbx_Node& c : n.children) children += encode(c, offset + head + uint32_t(children.size()));
    if (n.nested) children += std::string(13, '\0');
    std::string out;
    append_le(out, uint32_t(offset + head + children.size()));
    append_le(out, n.property_count);
    append_le(out, uint32_t(n.properties.size()));
    append_le(out, uint8_t(n.name.size()));
    return out + n.name + n.properties + children;
}
std::string binary_fbx() {
    std::string out = MAGIC + std::string("\x1a\x00", 2);
    append_le(out, uint32_t(7400));
    const Fbx_Node nodes[] = {
        {"FBXHeaderExtension", "", 0, {int_node("FBXHeaderVersion", 1003), int_node("FBXVersion", 7400)}, true},
        {"Objects", "", 0, {}, true},
        {"Connections", "", 0, {}, true},
    };
    for (const Fbx_Node& n : nodes) out += encode(n, uint32_t(out.size()));
    return out + std::string(13, '\0');
}
const char* const TEXT_FBX =
    "; FBX 7.4.0 project file\n"
    "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
    "Objects:  {\n}\n"
    "Connections:  {\n}\n";

// A text FBX file of one triangle made by assimp's own tool; empty when the
// tool is not there. (assimp 5.2 cannot read back the binary files it
// writes for meshes, so binary files are written above.)
std::string assimp_text_fbx(const pyr_test::Temp_Dir& dir) {
    const std::string obj = dir / "tri.obj";
    write_file(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string out = dir / "tri_text.fbx";
    if (run("assimp export " + quoted(obj) + " " + quoted(out) + " -ffbxa").status != 0) return {};
    return read_file(out);
}

// A stream over bytes in memory for direct calls of the bridge; its first
// read waits `delay` and notes when it came.
struct Memory_Stream {
    std::string bytes;
    std::chrono::milliseconds delay{0};
    std::atomic<bool> started{false};
    Clock::time_point first_read;
    static uint64_t read_at(void* c, void* dst, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Memory_Stream*>(c);
        if (!s.started.exchange(true)) {
            s.first_read = Clock::now();
            std::this_thread::sleep_for(s.delay);
        }
        if (offset >= s.bytes.size()) return 0;
        const uint64_t n = std::min<uint64_t>(size, s.bytes.size() - offset);
        std::memcpy(dst, s.bytes.data() + offset, n);
        return n;
    }
    static uint64_t write_at(void* c, const void* src, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Memory_Stream*>(c);
        if (s.bytes.size() < offset + size) s.bytes.resize(offset + size);
        std::memcpy(s.bytes.data() + offset, src, size);
        return size;
    }
    static uint64_t stat(void* c) { return static_cast<Memory_Stream*>(c)->bytes.size(); }
};
const FBX_Stream_Interface MEMORY{Memory_Stream::read_at, Memory_Stream::write_at, Memory_Stream::stat};

// A logger interface that notes when each message came.
struct Timed_Log {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    static void write(void* c, int32_t, const FBX_Location*, FBX_String message) {
        auto& l = *static_cast<Timed_Log*>(c);
        std::lock_guard g(l.mutex);
        l.lines.emplace_back(Clock::now(), std::string(message.data, size_t(message.len)));
    }
};
const FBX_Logger_Interface TIMED{Timed_Log::write};

// ---------------------------------------------------------------- layout check

TEST(FbxLayout, BothSidesAgreeOnTheRecordTable) {
    struct Row {
        FBX_Trait FBX_Info::* member;
        uint64_t size, align, padding;
    };
    const Row table[] = {
        {&FBX_Info::animation, 64, 8, 24},   {&FBX_Info::keyframe_animation, 48, 8, 24},
        {&FBX_Info::vertex_animation, 48, 8, 24}, {&FBX_Info::camera, 160, 16, 48},
        {&FBX_Info::light, 160, 16, 48},     {&FBX_Info::mesh, 720, 16, 576},
        {&FBX_Info::model, 136, 8, 112},     {&FBX_Info::scene, 168, 8, 96},
        {&FBX_Info::bone, 144, 16, 16},      {&FBX_Info::skeleton, 80, 8, 48},
        {&FBX_Info::vertices, 400, 8, 240},
    };
    const FBX_Info* info = fbx_info();
    ASSERT_EQ(info, fbx_info());  // one constant
    for (const Row& r : table) {
        const FBX_Trait& t = info->*(r.member);
        EXPECT_EQ(t.size, r.size);
        EXPECT_EQ(t.align, r.align);
        EXPECT_EQ(t.padding, r.padding);
    }
    // With all eleven agreeing the check prints nothing and returns.
    const Child_Output c = run_in_child([] { qam::assert_traits(); });
    EXPECT_EQ(c.out, "");
    EXPECT_FALSE(c.signalled);
    EXPECT_EQ(c.code, 0);
}

// Bridges built here to report other layouts.
FBX_Info fake_info;
const FBX_Info* fake_bridge() { return &fake_info; }

TEST(FbxLayout, AMismatchIsPrintedAndStopsTheProgram) {
    struct Case {
        const char* what;
        void (*change)(FBX_Info&);
        std::string lines;
    };
    const Case cases[] = {
        {"mesh size", [](FBX_Info& i) { i.mesh.size = 704; },
         "size_of(FBX_Mesh)\t\tdoes not match! - application: 720, bridge: 704\n"},
        {"bone tail and size, then the vertices' alignment",
         [](FBX_Info& i) {
             i.bone.padding = 32;
             i.bone.size = 160;
             i.vertices.align = 16;
         },
         "padding_of(FBX_Bone)\t\tdoes not match! - application: 16, bridge: 32\n"
         "size_of(FBX_Bone)\t\tdoes not match! - application: 144, bridge: 160\n"
         "align_of(FBX_Vertices)\t\tdoes not match! - application: 8, bridge: 16\n"},
    };
    for (const Case& c : cases) {
        fake_info = *fbx_info();
        c.change(fake_info);
        const Child_Output r = run_in_child([] {
            qam::assert_traits(fake_bridge);
            std::printf("returned\n");
        });
        EXPECT_EQ(r.out, c.lines) << c.what;
        EXPECT_TRUE(r.signalled) << c.what;
        EXPECT_EQ(r.code, SIGABRT) << c.what;
    }
}

// ---------------------------------------------------------------- logger callback

struct Captured {
    qts::Log_Level level;
    std::string text, file, function;
    unsigned line;
};
std::vector<Captured> captured;
void capture(void*, qts::Log_Level level, std::string_view text, const std::source_location& where) {
    captured.push_back({level, std::string(text), where.file_name(), where.function_name(), where.line()});
}

TEST(FbxCallbacks, LoggerLevelsAndLocations) {
    qam::FBX_Callback_Context record;
    record.context.logger = {capture, nullptr, qts::Log_Level::Debug};
    struct Case {
        int32_t level;
        bool logged;
        qts::Log_Level as;
    };
    const Case cases[] = {{0, true, qts::Log_Level::Error},
                          {1, true, qts::Log_Level::Warning},
                          {2, true, qts::Log_Level::Info},
                          // Left-out content, without a record to collect it.
                          {3, true, qts::Log_Level::Warning},
                          {4, false, {}},
                          {-1, false, {}}};
    char text[] = "Detected 3 meshes and more";
    const FBX_Location where{"src/context.cpp", "rd_all_meshes", 321};
    for (const Case& c : cases) {
        captured.clear();
        qam::LOGGER.write(&record, c.level, &where, FBX_String{text, 17});
        ASSERT_EQ(captured.size(), c.logged ? 1u : 0u) << c.level;
        if (!c.logged) continue;
        EXPECT_EQ(captured[0].level, c.as);
        EXPECT_EQ(captured[0].text, "Detected 3 meshes");  // not NUL-terminated: the length counts
        EXPECT_EQ(captured[0].file, "src/context.cpp");
        EXPECT_EQ(captured[0].function, "rd_all_meshes");
        EXPECT_EQ(captured[0].line, 321u);
    }
    // With a record to collect it, left-out content is kept for the scene
    // (printable) and not logged: the import says it with its summary.
    std::vector<std::string> left_out;
    record.left_out = &left_out;
    captured.clear();
    char named[] = "Model \"W\x1bire\" is left out";
    qam::LOGGER.write(&record, FBX_LOG_LEFT_OUT, &where, FBX_String{named, int64_t(sizeof named - 1)});
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(left_out, std::vector<std::string>{"Model \"W\\x1bire\" is left out"});
    record.left_out = nullptr;
    captured.clear();
    const FBX_Location nil{nullptr, nullptr, 7};
    qam::LOGGER.write(&record, 0, &nil, FBX_String{text, 8});
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].file, "");
    EXPECT_EQ(captured[0].text, "Detected");
    // The record's logger, not the calling thread's, receives it.
    captured.clear();
    record.context.logger.lowest = qts::Log_Level::Error;
    qam::LOGGER.write(&record, 2, &where, FBX_String{text, 8});
    EXPECT_TRUE(captured.empty());
}

// ---------------------------------------------------------------- stream callbacks

// A mount whose size query fails or counts its calls.
std::atomic<int> stat_calls{0};
bool stat_fails = false;
const qio::Mount_Operations& stat_mount() {
    static const qio::Mount_Operations ops = [] {
        qio::Mount_Operations o = qio::MOUNT_SYS;
        o.stat = [](qio::Mount&, qio::File) -> std::optional<uint64_t> {
            ++stat_calls;
            if (stat_fails) return std::nullopt;
            return uint64_t(100);
        };
        return o;
    }();
    return ops;
}

TEST_F(Assets, FbxStreamCallbacksOnAFile) {
    const std::string p = put("hundred.bin", std::string(100, 'h'));
    qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    qam::FBX_Callback_Context record{qts::thread_context(), s.get()};
    EXPECT_EQ(qam::STREAM.stat(&record), 100u);
    char buf[16];
    EXPECT_EQ(qam::STREAM.read_at(&record, buf, 16, 90), 10u);
    EXPECT_EQ(qam::STREAM.read_at(&record, buf, 0, 0), 0u);  // nothing asked: the stream stays good
    EXPECT_TRUE(s->ok);
    EXPECT_EQ(qam::STREAM.write_at(&record, buf, 0, 0), 0u);
    EXPECT_TRUE(s->ok);
    EXPECT_EQ(s->position, 0u);  // positioned calls leave the position
    EXPECT_EQ(qam::STREAM.read_at(&record, buf, 16, 100), 0u);  // at the end
    EXPECT_FALSE(s->ok);
    EXPECT_EQ(qam::STREAM.stat(&record), 0u);  // a failed stream has no size
}

TEST(FbxCallbacks, StatNeverReportsAStaleSize) {
    qio::Mount mount;
    mount.operations = &stat_mount();
    struct Case {
        const char* what;
        bool cached, ok, mount_fails;
        uint64_t size;
        int calls;
        bool ok_after;
    };
    const Case cases[] = {
        {"uncached: the mount's size", false, true, false, 100, 1, true},
        {"uncached, the mount fails: 0 and failed", false, true, true, 0, 1, false},
        {"page cache: its size, no mount call", true, true, false, 77, 0, true},
        {"page cache on a failed stream: 0", true, false, false, 0, 0, false},
        {"failed uncached stream: 0, no mount call", false, false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        qio::Stream s;
        s.mount = &mount;
        s.ok = c.ok;
        if (c.cached) {
            s.flags = {qio::File_Flag::READ, qio::File_Flag::CACHED};
            s.cache.size = 77;
        }
        stat_calls = 0;
        stat_fails = c.mount_fails;
        qam::FBX_Callback_Context record{{}, &s};
        EXPECT_EQ(qam::STREAM.stat(&record), c.size) << c.what;
        EXPECT_EQ(stat_calls.load(), c.calls) << c.what;
        EXPECT_EQ(s.ok, c.ok_after) << c.what;
    }
}

// ---------------------------------------------------------------- probe and reader entry

TEST_F(Assets, FbxProbeTakesExactlyTheBinaryMagic) {
    struct Case {
        const char* what;
        std::string bytes;
        bool passes;
    };
    std::string wrong_last = MAGIC;
    wrong_last[20] = ' ';
    const Case cases[] = {
        {"empty", "", false},
        {"20 bytes of the magic", MAGIC.substr(0, 20), false},
        {"text FBX", "; FBX 7.5.0 project file\n; Created by hand\n", false},
        {"no NUL at byte 20", wrong_last + "rest", false},
        {"exactly the 21 bytes", MAGIC, true},
        {"the 21 bytes and anything", MAGIC + "\x1a\x00 whatever", true},
    };
    for (const Case& c : cases) {
        const std::string p = put("probe.fbx", c.bytes);
        qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
        ASSERT_TRUE(s);
        s->position = 3;  // the probe starts at 0 wherever the stream stands
        EXPECT_EQ(qam::fbx_test(ctx, *s), c.passes) << c.what;
        if (c.passes) {
            EXPECT_EQ(s->position, 21u) << c.what;
        }
    }
}

// What the first bytes of a file say of a text model file: a text FBX
// header or first record, an OBJ statement after comments; never binary
// bytes, prose or a keyword that merely begins like one.
TEST(SceneContent, TextFbxAndObjTextAreKnownByTheirFirstStatement) {
    struct Case {
        const char* what;
        std::string head;
        bool fbx, obj;
    };
    const Case cases[] = {
        {"the writers' first line", "; FBX 7.4.0 project file\n; Copyright\n", true, false},
        {"a header record after comments", "; made by hand\n\n  FBXHeaderExtension:  {\n", true, false},
        {"objects first, a byte order mark before", "\xEF\xBB\xBFObjects : {\n}\n", true, false},
        {"an FBX comment alone", "; just a note\n", false, false},
        {"a record FBX does not begin with", "Vertices: *9 {\n", false, false},
        {"Blender's OBJ", "# Blender 3.4.1\n# www.blender.org\nmtllib cube.mtl\no Cube\nv 1 1 -1\n", false, true},
        {"a vertex first, tab-separated", "v\t0\t0\t0\n", false, true},
        {"a face at the very end", "\n\n#c\r\nf", false, true},
        {"a group after a byte order mark", "\xEF\xBB\xBFg body\n", false, true},
        {"a group without a name, Windows lines", "g\r\nv 0 0 0\r\n", false, true},
        {"a word that begins like a statement", "vertex 0 0 0\n", false, false},
        {"prose", "Smoke rises from the burning fuel.\n", false, false},
        {"comments alone", "# only\n# comments\n", false, false},
        {"a NUL among OBJ text", std::string("v 0 0 0\n\0", 9), false, false},
        {"the binary magic", MAGIC, false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qam::looks_like_text_fbx(c.head), c.fbx) << c.what;
        EXPECT_EQ(qam::looks_like_obj_text(c.head), c.obj) << c.what;
    }
}

// A model file is read by what it holds. Its suffix counts in any case; the
// magic of binary FBX and Alembic, a text FBX header and OBJ text decide
// over a suffix that disagrees or is missing; a file that another reader's
// probe knows is named as what it is; where the content says nothing the
// suffix's reader reads it (and says what is wrong with it). Files short
// enough that probes read past their end are no exception.
TEST_F(Assets, AModelFileIsReadByWhatItHoldsWhateverItsName) {
    const std::string obj = "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view suggested;  // as the Import node's suffix rule gives it
        const char* reader;          // null: none
        const char* other = "";      // the format the refusal names
    };
    const Case cases[] = {
        {"box.FBX", TEXT_FBX, "FBX", "FBX"},
        {"box.obj", TEXT_FBX, "OBJ", "FBX"},
        {"box.obj", binary_fbx(), "OBJ", "FBX"},
        {"box", binary_fbx(), "", "FBX"},
        {"tri.OBJ", obj, "OBJ", "OBJ"},
        {"tri.fbx", obj, "FBX", "OBJ"},
        {"tri.txt", obj, "", "OBJ"},
        {"scene.obj", "Ogawa" + std::string(64, '\0'), "OBJ", "ABC"},
        {"picture.obj", png, "OBJ", nullptr, "PNG"},
        {"grid.fbx", std::string("\x20\x42\x44\x56\0\0\0\0", 8) + std::string(64, '\0'), "FBX", nullptr, "VDB"},
        {"notes.fbx", "Smoke rises.\n", "FBX", "FBX"},
        {"notes.txt", "Smoke rises.\n", "", nullptr},
        {"x.obj", "x", "OBJ", "OBJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = put(c.name, c.bytes);
        qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
        ASSERT_TRUE(s);
        const qam::Scene_Reader_Choice choice = qam::select_scene_reader(ctx, *s, c.suggested);
        EXPECT_EQ(choice.reader ? choice.reader->name : "", c.reader ? c.reader : "");
        EXPECT_EQ(choice.other, c.other);
        if (choice.reader) {
            EXPECT_TRUE(s->ok);
            EXPECT_EQ(s->position, 0u) << "the reader starts at the beginning";
        }
        qio::stream_close(s);
    }

    // Read through: the assimp tool's text FBX named in capitals, the
    // program's binary FBX named as OBJ, OBJ text in capitals; a picture
    // named as a model is refused as what it is.
    const uint64_t meshes = FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT;
    struct Read_Case {
        const char* name;
        std::string bytes;
        std::string_view suggested;
        size_t meshes;  // when it loads
        const char* failure = nullptr;
    };
    const std::string assimp_text = assimp_text_fbx(tmp);
    ASSERT_FALSE(assimp_text.empty()) << "assimp's tool made no text FBX";
    const Read_Case reads[] = {
        {"TRI.FBX", assimp_text, "FBX", 1},
        {"box_and_hull.obj", read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx"), "OBJ", 2},
        {"TRI.OBJ", obj, "OBJ", 1},
        {"picture.obj", png, "OBJ", 0, "it is a PNG file, not an FBX, Alembic or OBJ file"},
    };
    for (const Read_Case& c : reads) {
        SCOPED_TRACE(c.name);
        qam::Resource* r = qam::read_scene_file(ctx, put(c.name, c.bytes), c.suggested, meshes);
        const auto* scene = qam::read_as<qam::FBX_Scene>(r);
        if (c.failure) {
            EXPECT_EQ(scene, nullptr);
            EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
            EXPECT_EQ(qam::read_failure(r), c.failure);
        } else {
            EXPECT_EQ(qam::status(r), qam::Status::COMPLETED);
            EXPECT_EQ(scene && scene->models.size() == 1 ? scene->models[0].meshes.size() : ~size_t(0), c.meshes);
        }
        qam::dispose(r);
    }
    EXPECT_TRUE(settle());
}

TEST_F(Assets, RealFbxFilesReachAssimpThroughTheStream) {
    struct Case {
        const char* what;
        std::string bytes;
        bool probed;  // found without naming the format
    };
    std::vector<Case> cases = {{"binary", binary_fbx(), true}, {"text", TEXT_FBX, false}};
    if (std::string made = assimp_text_fbx(tmp); !made.empty()) cases.push_back({"assimp's text", made, false});
    for (const Case& c : cases) {
        const std::string p = put("scene.fbx", c.bytes);
        for (std::string_view format : {std::string_view("FBX"), std::string_view("")}) {
            qam::Resource* r = read_wait(p, format);
            if (format.empty() && !c.probed) {
                EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED) << c.what << ": read by name only";
                qam::dispose(r);
                continue;
            }
            ASSERT_EQ(qam::status(r), qam::Status::COMPLETED) << c.what << " " << format;
            const auto* scene = qam::read_as<qam::FBX_Scene>(r);
            ASSERT_NE(scene, nullptr);
            ASSERT_EQ(scene->models.size(), 1u);
            EXPECT_TRUE(scene->models[0].meshes.empty());  // the readers are the next issue
            EXPECT_FALSE(scene->models[0].skeleton);
            EXPECT_EQ(scene->system_unit, 0);
            EXPECT_EQ(scene->ref_count.load(), 0);
            qam::dispose(r);
        }
    }
    // Bytes assimp cannot read: the read fails.
    const std::string bad = put("bad.fbx", MAGIC + std::string(64, '\xff'));
    qam::Resource* r = read_wait(bad, "FBX");
    EXPECT_NE(qam::status(r), qam::Status::COMPLETED);
    qam::dispose(r);
    EXPECT_TRUE(settle());
}

TEST(FbxBridge, ReadingThroughTheEntryPointsDirectly) {
    Memory_Stream stream;
    stream.bytes = binary_fbx();
    Timed_Log log;
    // Everything but the strict option (an empty file has nothing to be
    // strict about): a file without a mesh is refused as what it holds.
    EXPECT_EQ(
        fbx_read(&TIMED, &log, &MEMORY, &stream, (FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT) | ~uint64_t(FBX_IMPORT_ALL)),
        nullptr);
    ASSERT_EQ(log.lines.size(), 3u);  // what was found, at info level, then why
    EXPECT_EQ(log.lines[0].second, "Detected 0 animations");
    EXPECT_EQ(log.lines[1].second, "Detected 0 meshes");
    EXPECT_EQ(log.lines[2].second, "it holds no geometry: there is no mesh to import");
    log.lines.clear();
    // Without models asked for, the empty scene.
    FBX_Scene* scene = fbx_read(&TIMED, &log, &MEMORY, &stream,
                                (FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT & ~FBX_IMPORT_MODELS) | ~uint64_t(FBX_IMPORT_ALL));
    ASSERT_NE(scene, nullptr) << (log.lines.empty() ? "" : log.lines.back().second);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "Detected 0 animations");
    log.lines.clear();
    ASSERT_EQ(scene->models.len, 1);
    EXPECT_EQ(scene->models.data[0].head.meshes.len, 0);
    EXPECT_EQ(scene->models.data[0].head.skeleton, nullptr);
    EXPECT_EQ(scene->lights.len + scene->cameras.len + scene->animations.len, 0);
    EXPECT_EQ(scene->system_unit, 0);
    EXPECT_EQ(scene->ref_count, 0);
    fbx_free(scene);
    fbx_free(nullptr);  // does nothing

    Memory_Stream garbage;
    garbage.bytes = "; FBX 7.5.0 project file\nnot really\n";
    EXPECT_EQ(fbx_read(&TIMED, &log, &MEMORY, &garbage, FBX_IMPORT_ALL), nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].second.starts_with("Failed to import FBX: ")) << log.lines[0].second;
}

TEST(FbxBridge, ReadsRunOneAfterTheOther) {
    // Two imports started together; each one's first stream read waits, and
    // each ends with its error message. The second starts reading only
    // after the first has logged.
    Memory_Stream a, b;
    a.bytes = b.bytes = MAGIC + std::string(64, '\xff');
    a.delay = b.delay = std::chrono::milliseconds(150);
    Timed_Log log_a, log_b;
    std::barrier start(2);
    std::thread ta([&] {
        start.arrive_and_wait();
        EXPECT_EQ(fbx_read(&TIMED, &log_a, &MEMORY, &a, 0), nullptr);
    });
    std::thread tb([&] {
        start.arrive_and_wait();
        EXPECT_EQ(fbx_read(&TIMED, &log_b, &MEMORY, &b, 0), nullptr);
    });
    ta.join();
    tb.join();
    ASSERT_EQ(log_a.lines.size(), 1u);
    ASSERT_EQ(log_b.lines.size(), 1u);
    const auto end_a = log_a.lines[0].first, end_b = log_b.lines[0].first;
    EXPECT_TRUE(end_a <= b.first_read || end_b <= a.first_read) << "the imports overlapped";
}

TEST(FbxBridge, AWriteRunsWhileAReadWaits) {
    Memory_Stream slow;
    slow.bytes = MAGIC + std::string(64, '\xff');
    slow.delay = std::chrono::milliseconds(400);
    Timed_Log read_log;
    std::thread reader([&] { fbx_read(&TIMED, &read_log, &MEMORY, &slow, 0); });
    while (!slow.started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    qam::FBX_Scene empty;
    empty.models.emplace_back();
    auto c_scene = qam::to_c_scene(empty);
    Memory_Stream out_a, out_b;
    Timed_Log write_log;
    EXPECT_TRUE(fbx_write(&TIMED, &write_log, &MEMORY, &out_a, c_scene->head(), 0));
    const auto written = Clock::now();
    EXPECT_TRUE(fbx_write(&TIMED, &write_log, &MEMORY, &out_b, c_scene->head(), ~uint64_t(0)));  // flags unused
    reader.join();
    ASSERT_EQ(read_log.lines.size(), 1u);
    EXPECT_LT(written, read_log.lines[0].first) << "the write waited for the read";
    EXPECT_TRUE(write_log.lines.empty());
    for (const Memory_Stream* out : {&out_a, &out_b}) {
        EXPECT_TRUE(out->bytes.starts_with(MAGIC));  // binary FBX through write_at
        // The footer's closing magic.
        EXPECT_TRUE(out->bytes.ends_with("\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b"));
    }
    // The scene is not changed beyond its records' tails.
    EXPECT_EQ(c_scene->head()->models.len, 1);
    EXPECT_EQ(c_scene->head()->ref_count, 0);
}

// ---------------------------------------------------------------- writer entry

TEST_F(Assets, TheWriterEntryWritesAFileAssimpReads) {
    qam::FBX_Scene scene;
    qam::FBX_Mesh& mesh = scene.models.emplace_back().meshes.emplace_back();
    mesh.name = "Hull";
    mesh.elements = {0, 1, 2};
    mesh.global_transform.translation = {0, 0, 2, 1};
    mesh.vertices = std::make_unique<qam::FBX_Vertices>();
    mesh.vertices->positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const std::string p = path("out.fbx");
    qam::Resource* r = qam::write_file(ctx, p, &scene, "FBX", 0, qam::CLONE_SHARE);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(qam::write(r));
    qam::dispose(r);
    ASSERT_TRUE(settle());
    EXPECT_EQ(scene.ref_count.load(), 0);  // raised by the clone, lowered by the free
    const std::string bytes = read_file(p);
    EXPECT_TRUE(bytes.starts_with(MAGIC));  // binary FBX 7.4
    uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 23, 4);
    EXPECT_EQ(version, 7400u);
    // assimp's command-line tool reads it: one mesh of one triangle.
    const Command_Result info = run("assimp info " + quoted(p));
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Meshes:             1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Faces:              1"), std::string::npos) << info.out;
    // And it reads back through the bridge.
    qam::Resource* back = read_wait(p, "FBX", FBX_IMPORT_MODELS);
    ASSERT_EQ(qam::status(back), qam::Status::COMPLETED);
    const auto* read = qam::read_as<qam::FBX_Scene>(back);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->models.at(0).meshes.size(), 1u);
    const qam::FBX_Mesh& m = read->models[0].meshes[0];
    EXPECT_EQ(m.name, "Hull");
    EXPECT_EQ(m.elements.size(), 3u);
    ASSERT_TRUE(m.vertices);
    ASSERT_EQ(m.vertices->positions.size(), 3u);
    EXPECT_EQ(m.vertices->positions[1].x, 1);
    EXPECT_EQ(m.vertices->positions[1].z, 2);  // baked into world space
    qam::dispose(back);
}

TEST(FbxWriterEntry, CloneSharesOrRefuses) {
    qam::Context ctx;
    qam::FBX_Scene scene;
    scene.ref_count = 5;
    EXPECT_EQ(qam::fbx_clone_untyped(ctx, &scene, 0), nullptr);
    EXPECT_EQ(scene.ref_count.load(), 5);  // without the share bit nothing changes
    EXPECT_EQ(qam::fbx_clone_untyped(ctx, nullptr, qam::CLONE_SHARE), nullptr);
    EXPECT_EQ(qam::fbx_clone_untyped(ctx, &scene, qam::CLONE_SHARE), &scene);
    EXPECT_EQ(scene.ref_count.load(), 6);
    qam::fbx_writer_free_untyped(ctx, &scene);
    EXPECT_EQ(scene.ref_count.load(), 5);
    // Writes on workers lower the count while others raise it.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            qam::Context local;
            for (int i = 0; i < 20000; ++i) {
                qam::fbx_clone_untyped(local, &scene, qam::CLONE_SHARE);
                qam::fbx_writer_free_untyped(local, &scene);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(scene.ref_count.load(), 5);
}

// ---------------------------------------------------------------- conversions

TEST(FbxConversion, TheModelSurvivesTheCScene) {
    qam::FBX_Scene s;
    s.system_unit = 2;
    qam::FBX_Mesh& mesh = s.models.emplace_back().meshes.emplace_back();
    mesh.name = "Cube";
    mesh.material = "Stone";
    mesh.elements = {0, 1, 2};
    mesh.global_transform = {{1, 2, 3, 1}, {0, 0, 0.6f, 0.8f}, {2, 2, 2, 1}};
    mesh.vertices = std::make_unique<qam::FBX_Vertices>();
    mesh.vertices->positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    mesh.vertices->uv_channels[2] = {{0.5f, 0.25f}};
    mesh.vertices->blend_indices = {{1, 2, 3, 4}};
    mesh.keyframe_animations.push_back({{qam::FBX_Transform{}}, 1});  // all-zero rotation
    mesh.vertex_animations.emplace_back().frames.emplace_back().normals = {{0, 0, 1, 0}};
    mesh.skinned = 1;
    s.models[0].skeleton = std::make_unique<qam::FBX_Skeleton>();
    qam::FBX_Bone bone{"hip", {}, {}, 3};
    bone.inv_bind_pose = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};  // a quarter turn about z, scale 2
    s.models[0].skeleton->bones.push_back(bone);
    qam::FBX_Light spot;
    spot.name = "Key";
    spot.type = FBX_LIGHT_SPOT;
    spot.global_transform = {{4, 5, 6, 1}, {0, 1, 0, 0}, {1, 1, 1, 0}};
    spot.intensity = 3;
    spot.inner_angle = 10;
    spot.outer_angle = 20;
    s.lights.push_back(spot);
    qam::FBX_Camera camera;
    camera.name = "Cam";
    camera.fov = 40;
    camera.far_plane = 100;
    camera.film_dimensions = {36, 24};
    s.cameras.push_back(camera);
    s.animations.push_back({"Walk", 30, 12, {0, 0.4f}, 0.4f});

    auto c = qam::to_c_scene(s);
    const FBX_Mesh& cm = c->head()->models.data[0].head.meshes.data[0].head;
    EXPECT_EQ(static_cast<const void*>(cm.vertices->head.positions.data), static_cast<const void*>(mesh.vertices->positions.data()));
    EXPECT_EQ(cm.keyframe_animations.data[0].head.frames.data[0].rotation.w, 1);  // identity for the bridge
    auto back = qam::scene_from_c(*c->head());

    EXPECT_EQ(back->system_unit, 2);
    const qam::FBX_Mesh& m = back->models.at(0).meshes.at(0);
    EXPECT_EQ(m.name, "Cube");
    EXPECT_EQ(m.material, "Stone");
    EXPECT_EQ(m.elements, mesh.elements);
    EXPECT_EQ(m.global_transform.rotation, mesh.global_transform.rotation);
    EXPECT_EQ(m.global_transform.translation, mesh.global_transform.translation);
    ASSERT_TRUE(m.vertices);
    EXPECT_EQ(m.vertices->positions, mesh.vertices->positions);
    EXPECT_EQ(m.vertices->uv_channels[2], mesh.vertices->uv_channels[2]);
    EXPECT_EQ(m.vertices->blend_indices, mesh.vertices->blend_indices);
    ASSERT_EQ(m.keyframe_animations.size(), 1u);
    EXPECT_EQ(m.keyframe_animations[0].id, 1);
    EXPECT_EQ(m.keyframe_animations[0].frames.at(0).rotation, (qam::FBX_Vector{0, 0, 0, 1}));
    EXPECT_EQ(m.vertex_animations.at(0).frames.at(0).normals, mesh.vertex_animations[0].frames[0].normals);
    EXPECT_EQ(m.skinned, 1u);
    EXPECT_EQ(back->models[0].skeleton->bones.at(0).parent, 3);
    const auto& pose = back->models[0].skeleton->bones.at(0).inv_bind_pose;
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(pose[i], bone.inv_bind_pose[i], 1e-5f) << i;
    const qam::FBX_Light& l = back->lights.at(0);
    EXPECT_EQ(l.name, "Key");
    EXPECT_EQ(l.type, FBX_LIGHT_SPOT);
    EXPECT_EQ(l.global_transform.translation, spot.global_transform.translation);
    EXPECT_EQ(l.global_transform.rotation, spot.global_transform.rotation);
    EXPECT_EQ(l.intensity, 3);
    EXPECT_EQ(l.outer_angle, 20);
    const qam::FBX_Camera& cam = back->cameras.at(0);
    EXPECT_EQ(cam.name, "Cam");
    EXPECT_EQ(cam.fov, 40);
    EXPECT_EQ(cam.far_plane, 100);
    EXPECT_EQ(cam.film_dimensions[1], 24);
    const qam::FBX_Animation& a = back->animations.at(0);
    EXPECT_EQ(a.name, "Walk");
    EXPECT_EQ(a.frame_count, 12);
    EXPECT_EQ(a.time_range[1], 0.4f);
}

// ---------------------------------------------------------------- the module's boundary

TEST(FbxBoundary, FourEntryPointsAndAssimpBehindThem) {
    const Command_Result symbols = run("nm -D --defined-only " + quoted(PYR_FBX_BRIDGE) + " | awk '{print $3}' | sort");
    ASSERT_EQ(symbols.status, 0) << symbols.out;
    EXPECT_EQ(symbols.out, "fbx_free\nfbx_info\nfbx_read\nfbx_write\n");
    const Command_Result bridge = run("readelf -d " + quoted(PYR_FBX_BRIDGE));
    EXPECT_NE(bridge.out.find("libassimp"), std::string::npos);
    const Command_Result self = run("readelf -d /proc/" + std::to_string(::getpid()) + "/exe");
    EXPECT_NE(self.out.find("libqam_fbx"), std::string::npos);
    EXPECT_EQ(self.out.find("libassimp"), std::string::npos) << "only the bridge links assimp";
}

}  // namespace fbx_cases
}  // namespace
