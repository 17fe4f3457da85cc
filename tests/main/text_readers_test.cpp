// Every reader of text the program takes from a file or the clipboard reads
// a text that starts with a UTF-8 byte order mark as the same text without
// it: OBJ meshes, FGA vector fields, INI text and the preferences read from
// it, expressions, shader sources taken from the working directory, shader
// directive and technique files, clipboard text and typed clipboard values.
// (Text FBX goes through the FBX bridge: its own tests hold that case.)

#include "expr_lang/expr_lang.hpp"
#include "ini/ini.hpp"
#include "main/project/preferences.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "qam/format_fga.hpp"
#include "qam/format_obj.hpp"
#include "qio/qio.hpp"
#include "qio/stream.hpp"
#include "qri/shaders/file.hpp"
#include "qts/qts.hpp"
#include "qui/clipboard.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
namespace text_readers_test {

constexpr std::string_view mark = "\xEF\xBB\xBF";

// The readers below reach the fixture's file system and files.
class Text_Readers : public ::testing::Test {
public:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    int written = 0;

    void SetUp() override {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount =
            qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
    }
    void TearDown() override {
        qio::fini(files);
        qts::fini(tasks);
    }
    // A native file of its own holding `text`; its path.
    std::string put(std::string_view text, std::string_view suffix) {
        const std::string path = tmp / fmt::format("text_{}{}", written++, suffix);
        pyr_test::write_file(path, std::string(text));
        return path;
    }
};

// What a reader made of a text, as a line that compares.
using Reading = std::function<std::string(Text_Readers&, std::string_view text)>;

std::string obj_reading(Text_Readers&, std::string_view text) {
    const qam::Obj_Read_Result r = qam::obj_parse(text);
    if (!r.scene) return "refused: " + r.error;
    std::string out;
    for (const qam::FBX_Mesh& m : r.scene->models.at(0).meshes) {
        for (uint32_t e : m.elements) {
            const qam::FBX_Vector& p = m.vertices->positions.at(e);
            out += fmt::format("({} {} {}) ", p.x, p.y, p.z);
        }
    }
    return out;
}

std::string fga_reading(Text_Readers& t, std::string_view text) {
    qio::Stream_Ptr s = qio::stream_open_file(t.files, t.put(text, ".fga"), {qio::File_Flag::READ});
    if (!s) return "cannot open";
    const std::unique_ptr<qam::FGA> f = qam::fga_read(*s);
    qio::stream_close(s);
    if (!f) return "refused";
    return fmt::format("{} {} {} | {} {} {} | {} {} {} | {}", f->num[0], f->num[1], f->num[2], f->min_bounds[0],
                       f->min_bounds[1], f->min_bounds[2], f->max_bounds[0], f->max_bounds[1], f->max_bounds[2],
                       fmt::join(f->vectors, " "));
}

std::string ini_reading(Text_Readers&, std::string_view text) {
    std::string out;
    for (const auto& [name, section] : ini::load_text(text)) {
        out += (out.empty() ? "[" : " [") + name + "]";
        for (const auto& [key, value] : section) out += " " + key + "=" + value;
    }
    return out;
}

std::string preferences_reading(Text_Readers& t, std::string_view text) {
    pyrelith::Preferences p;
    pyrelith::read_preferences(p, text, t.files, "1.0.0");
    return fmt::format("frame_limit {} max_undo_history {}", p.frame_limit, p.max_undo_history);
}

std::string expression_reading(Text_Readers&, std::string_view text) {
    const expr_lang::Parse_Result r = expr_lang::parse_string(text);
    return r.value ? fmt::format("{}", *r.value) : "refused: " + r.message;
}

// A source the program carries, replaced by the working directory's copy
// of it where that differs (the developers' option).
std::string working_directory_shader_reading(Text_Readers& t, std::string_view text) {
    const std::string path = t.put(text, ".glsl");
    const pyrelith_simulator::Shader_Source_File sources[] = {{path, "#version 450\nvoid main() {}\n"}};
    pyrelith_simulator::Include_Set includes;
    std::array<uint32_t, 3> local_size{};
    pyrelith_simulator::Preprocess_Options options;
    options.sources = sources;
    options.files_from_working_directory = true;
    const pyrelith_simulator::Preprocess_Result r =
        pyrelith_simulator::shader_preprocess(path, {}, includes, local_size, options);
    return r.ok ? r.text : "refused";
}

std::string shader_file_reading(Text_Readers& t, std::string_view text) {
    qri::File_List list;
    if (!qri::file_read(t.files, *t.files.sys_mount, t.put(text, ".technique"), &list)) return "cannot read";
    return std::string(list.at(0)->text());
}

struct Fake_Clipboard {
    std::string text;
    static void set(void* u, std::string_view t) { static_cast<Fake_Clipboard*>(u)->text = t; }
    static std::string get(void* u) { return static_cast<Fake_Clipboard*>(u)->text; }
};

// A toolkit context whose system clipboard is `board`.
std::unique_ptr<qui::Context> clipboard_context(Fake_Clipboard& board) {
    std::unique_ptr<qui::Context> ctx = qui::create_context();
    ctx->io.udata = &board;
    ctx->io.set_clipboard = Fake_Clipboard::set;
    ctx->io.get_clipboard = Fake_Clipboard::get;
    return ctx;
}

// Pasted text, and the type of what the clipboard holds.
std::string clipboard_reading(Text_Readers&, std::string_view text) {
    Fake_Clipboard board{std::string(text)};
    const std::unique_ptr<qui::Context> ctx = clipboard_context(board);
    const qui::Clipboard_Value v = qui::get_clipboard(*ctx);
    return fmt::format("{:x} {:x} {}", qui::get_clipboard_type(*ctx), v.type,
                       std::string(v.bytes.begin(), v.bytes.end()));
}

TEST_F(Text_Readers, AByteOrderMarkAtTheStartChangesNothing) {
    const std::string typed = [] {
        Fake_Clipboard board;
        const std::unique_ptr<qui::Context> ctx = clipboard_context(board);
        const std::string_view bytes = "abc";
        qui::set_clipboard(*ctx, qui::clipboard_type_id("test.value.v1"),
                           {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        return board.text;
    }();
    struct Case {
        const char* reader;
        std::string text;
        Reading read;
        std::string expected;  // what the text holds, read without a mark
    };
    const Case cases[] = {
        {"OBJ", "v 1 2 3\nv 4 5 6\nv 7 8 9\nv 10 11 12\nf 1 2 3\n", obj_reading, "(1 2 3) (4 5 6) (7 8 9) "},
        {"OBJ, a comment first", "# tri\r\nv 1 2 3\r\nv 4 5 6\r\nv 7 8 9\r\nf 1 2 3\r\n", obj_reading,
         "(1 2 3) (4 5 6) (7 8 9) "},
        {"OBJ refused", "v 0 0 0\nf 1 2 3\n", obj_reading,
         "refused: line 2: position index 2 is out of range (1 read so far)"},
        {"FGA", "1,1,2,\n-1,-1,-1,\n1,1,1,\n0.5,0,0,\n0,0.25,0,\n", fga_reading,
         "1 1 2 | -1 -1 -1 | 1 1 1 | 0.5 0 0 1 0 0.25 0 1"},
        {"INI", "[General]\nframe_limit = 30\n[Other]\nName = \"x y\"\n", ini_reading,
         "[general] frame_limit=30 [other] name=x y"},
        {"INI, a key before any section", "frame_limit = 30\n", ini_reading, "[] frame_limit=30"},
        {"preferences", "[General]\nframe_limit = 30\nmax_undo_history = 200\n", preferences_reading,
         "frame_limit 30 max_undo_history 200"},
        {"expression", "1 + 2 * 3", expression_reading, "7"},
        {"shader source in the working directory", "#version 450\n// edited\nvoid main() {}\n",
         working_directory_shader_reading, "#version 450\n// edited\nvoid main() {}\n\n"},
        {"shader directive file", "#technique ui\n#vertex ui_vertex\n", shader_file_reading,
         "#technique ui\n#vertex ui_vertex\n"},
        {"clipboard text", "0.25", clipboard_reading, fmt::format("{:x} {:x} 0.25", qui::CLIPBOARD_TEXT,
                                                                    qui::CLIPBOARD_TEXT)},
        {"typed clipboard value", typed, clipboard_reading,
         fmt::format("{0:x} {0:x} abc", qui::clipboard_type_id("test.value.v1"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        const std::string plain = c.read(*this, c.text);
        EXPECT_EQ(plain, c.expected);
        EXPECT_EQ(c.read(*this, std::string(mark) + c.text), plain);
    }
}

}  // namespace text_readers_test
}  // namespace
