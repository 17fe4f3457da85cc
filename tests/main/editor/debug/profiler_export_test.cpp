// The profiler window's sample statistics, clock spans and JSON export, over
// frames recorded by the real profiler with a null GPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "main/editor/debug/profiler_export.hpp"
#include "main/editor/debug/profiler_stats.hpp"
#include "qio/qio.hpp"

namespace qp = quorvax_profiler;
namespace fs = std::filesystem;
using namespace pyrelith;

namespace {
namespace profiler_export_test {

class Profiler_Export : public ::testing::Test {
protected:
    qp::Null_Gpu gpu;
    Profiler_Statistics stats;
    Profiler_Node_Map map;

    void SetUp() override { qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu)); }
    void TearDown() override { qp::fini(); }

    // Ends the frame being recorded and the next one, so the recorded one
    // becomes the last completed frame; then records it in the statistics as
    // the profiler window does before drawing.
    const qp::Frame& finish_frame() {
        qp::end_frame();
        qp::end_frame();
        const qp::Frame& f = qp::g_state.frames[qp::g_state.last_frame];
        for (qp::Profile_Root* r = f.roots; r; r = r->next) add_nodes_to_map(stats, map, &r->node, f.number);
        return f;
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a Python check on a JSON file with the strict standard parser.
int python_check(const fs::path& file, const std::string& body) {
    const fs::path script = file.parent_path() / "check.py";
    std::ofstream(script) << "import json, sys\n"
                             "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                          << body;
    const std::string cmd = "python3 " + script.string() + " " + file.string();
    return std::system(cmd.c_str());
}

qp::Profile_Node block(const char* name, bool gpu, int64_t begin, int64_t end) {
    qp::Profile_Node n;
    n.gpu = gpu;
    n.event.kind = gpu ? qp::Event_Kind::Begin_OpenGL_Block : qp::Event_Kind::Begin_Block;
    n.event.name_size = static_cast<uint32_t>(std::string_view(name).size());
    std::copy_n(name, n.event.name_size, n.event.name_buf);
    n.begin = end >= begin ? begin : 0;
    n.end = end;
    n.duration = end - begin;
    return n;
}

void adopt(qp::Profile_Node& parent, qp::Profile_Node& child) {
    child.parent = &parent;
    if (parent.last_child)
        parent.last_child->next = &child;
    else
        parent.first_child = &child;
    parent.last_child = &child;
}

TEST(Profiler_Statistics, MeanAndDeviationOfTheHeldSamples) {
    struct Case {
        std::vector<int64_t> samples;
        int64_t mean, stddev;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{5'000'000}, 5'000'000, 0},
        {{1, 2}, 1, 0},                  // integer mean 1; sqrt((0 + 1) / 2) truncated
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5, 2},
        {{10, 20, 30}, 20, 8},           // sqrt(200 / 3) = 8.16
    };
    for (const Case& c : cases) {
        Profile_Node_Statistics s;
        for (int64_t v : c.samples) {
            s.next_index = (s.next_index + 1) % profiler_sample_count;
            s.count = std::min(s.count + 1, profiler_sample_count);
            s.cpu_samples[s.next_index] = v;
            s.gpu_samples[s.next_index] = 3 * v;
        }
        const Sample_Summary cpu = summarize_samples(s, false);
        const Sample_Summary gpu = summarize_samples(s, true);
        EXPECT_EQ(cpu.mean_ns, c.mean) << c.samples.size() << " samples";
        EXPECT_EQ(cpu.stddev_ns, c.stddev) << c.samples.size() << " samples";
        EXPECT_EQ(gpu.mean_ns, (c.samples.empty() ? 0 : [&] {
                      int64_t sum = 0;
                      for (int64_t v : c.samples) sum += 3 * v;
                      return sum / static_cast<int64_t>(c.samples.size());
                  }()));
    }
}

TEST(Profiler_Statistics, EachFrameCountsOnceAndTheRingKeepsTheLatest128) {
    qp::Profile_Node n = block("b", false, 0, 0);
    n.instance_hash = 42;
    Profiler_Statistics stats;
    Profiler_Node_Map map;
    for (uint64_t frame = 1; frame <= 200; ++frame) {
        n.duration = static_cast<int64_t>(frame);
        add_nodes_to_map(stats, map, &n, frame);
        add_nodes_to_map(stats, map, &n, frame);  // drawn twice in one frame
    }
    const Profile_Node_Statistics& s = stats.at(42);
    EXPECT_EQ(s.count, 128u);
    EXPECT_EQ(s.last_frame, 200u);
    EXPECT_EQ(s.cpu_samples[s.next_index], 200);
    // Samples 73..200: mean 136 (integer), and no sample from before.
    EXPECT_EQ(summarize_samples(s, false).mean_ns, 136);
    EXPECT_EQ(map.at(42), &n);
}

TEST(Profiler_Clock_Ranges, EmptyAndNullRangesAndBlocksBelowTheOtherKind) {
    qp::Profile_Node root;  // a thread root: no block of either kind
    const Clock_Range empty = ui_profiler_cpu_clock_ranges(&root);
    EXPECT_EQ(empty.begin, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(empty.end, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(clock_range_length(empty), 0);  // no overflow (run under UBSan)
    EXPECT_EQ(clock_range_length(ui_profiler_gpu_clock_ranges(&root)), 0);
    EXPECT_EQ(ui_profiler_cpu_clock_ranges(nullptr).begin, 0);
    EXPECT_EQ(ui_profiler_cpu_clock_ranges(nullptr).end, 0);
    EXPECT_EQ(clock_range_length({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}),
              std::numeric_limits<int64_t>::max());

    // A GPU block under a CPU block under another GPU block: both kinds are
    // found at every depth.
    qp::Profile_Node outer = block("outer", true, 100, 900);
    outer.gpu_begin = 5000, outer.gpu_end = 5100;
    qp::Profile_Node mid = block("mid", false, 50, 950);
    qp::Profile_Node inner = block("inner", true, 200, 300);
    inner.gpu_begin = 4900, inner.gpu_end = 5300;
    adopt(root, outer);
    adopt(outer, mid);
    adopt(mid, inner);
    const Clock_Range cpu = ui_profiler_cpu_clock_ranges(&root);
    EXPECT_EQ(cpu.begin, 50);   // only `mid` is a CPU block
    EXPECT_EQ(cpu.end, 950);
    const Clock_Range g = ui_profiler_gpu_clock_ranges(&root);
    EXPECT_EQ(g.begin, 4900);
    EXPECT_EQ(g.end, 5300);
}

TEST(Profiler_Json, NodeLayoutEscapesAndEmptyTrees) {
    qp::Profile_Node root;
    qp::Profile_Node leaf = block("say \"hi\"\\\x01\n", false, 1'000'000, 3'500'000);
    adopt(root, leaf);
    Profiler_Statistics stats;
    std::string cpu, gpu;
    print_node(cpu, &root, 0, 3, true, stats);
    print_node(gpu, &root, 1, 3, true, stats);

    EXPECT_EQ(cpu.substr(0, 2), "{\n");  // the first flag: no indentation
    EXPECT_NE(cpu.find("\t\t\t\t\"event\": \"\",\n\t\t\t\t\"kind\": \"cpu\",\n\t\t\t\t\"elapsed_ms\": 2.500,\n"),
              std::string::npos)
        << cpu;
    EXPECT_NE(cpu.find("\"event\": \"say \\\"hi\\\"\\\\\\u0001\\n\","), std::string::npos) << cpu;
    // A block without children: the list opens and closes on the next line.
    EXPECT_NE(cpu.find("\t\t\t\t\t\t\"children\": [\n\t\t\t\t\t\t]\n\t\t\t\t\t}"), std::string::npos) << cpu;
    EXPECT_NE(cpu.find("\"cpu_ms\": 2.500,"), std::string::npos);
    EXPECT_EQ(cpu.back(), '}');
    // The GPU tree of a CPU-only thread: elapsed 0, no GPU values anywhere.
    EXPECT_NE(gpu.find("\"kind\": \"gpu\",\n\t\t\t\t\"elapsed_ms\": 0.000,"), std::string::npos) << gpu;
    EXPECT_EQ(gpu.find("gpu_ms"), std::string::npos);
    EXPECT_NE(gpu.find("\"event\": \"say"), std::string::npos);  // the block is still a child
}

TEST_F(Profiler_Export, RecordedTwoThreadFrameParsesAsJson) {
    // The very first frame is never numbered; record a later one.
    qp::end_frame();
    qp::end_frame();
    std::thread worker([] {
        BEGIN_BLOCK("worker");
        { BEGIN_BLOCK("worker \"inner\""); }
    });
    worker.join();
    {
        BEGIN_BLOCK("main");
        BEGIN_OPENGL_BLOCK("draw");
    }
    const qp::Frame& frame = finish_frame();
    ASSERT_NE(frame.number, 0u);
    ASSERT_EQ(profiler_viewed_frame(), &frame);

    const fs::path dir = fs::path(::testing::TempDir()) / "profiler_export";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);  // the file goes to the working folder
    qio::Context files;
    ASSERT_TRUE(qio::init(files, nullptr));
    const Profiler_Export_Result both = profiler_export_to_json(files, profiler_export_cpu | profiler_export_gpu, stats);
    const Profiler_Export_Result gpu_only = profiler_export_to_json(files, profiler_export_gpu, stats);
    qio::fini(files);
    fs::current_path(old_cwd);

    ASSERT_TRUE(both.ok);
    ASSERT_TRUE(gpu_only.ok);
    // Exports within one millisecond keep apart: the second must not replace
    // the first (the checks below read both).
    EXPECT_NE(both.file_name, gpu_only.file_name);
    EXPECT_TRUE(both.file_name.starts_with("profiler-pyrelith-utms-")) << both.file_name;
    EXPECT_TRUE(both.file_name.ends_with(".json"));
    ASSERT_TRUE(fs::exists(dir / both.file_name));
    fs::create_directories(fs::path(PYR_SOURCE_ROOT "/build/test-artifacts") / "profiler");
    fs::copy_file(dir / both.file_name, fs::path(PYR_SOURCE_ROOT "/build/test-artifacts") / "profiler" / "frame.json",
                  fs::copy_options::overwrite_existing);

    const std::string text = read_file(dir / both.file_name);
    EXPECT_EQ(text.find("\r"), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n\t\"estimated_cpu_ms\": "));
    EXPECT_TRUE(text.ends_with("\t]\n}\n"));

    EXPECT_EQ(python_check(dir / both.file_name, R"PY(
assert d["estimated_cpu_ms"] >= 0
assert d["opengl_timestamp_query_used"] == d["opengl_timestamp_query_created"] - d["opengl_timestamp_query_expired"]
assert d["opengl_timestamp_query_created"] >= 2
threads = d["threads"]
assert len(threads) == 2, threads
assert threads[0]["id"] != threads[1]["id"]
def names(n): return [n["event"]] + [x for c in n["children"] for x in names(c)]
by_top = {t["cpu"]["children"][0]["event"]: t for t in threads}
w, m = by_top["worker"], by_top["main"]
assert names(w["cpu"]) == ["", "worker", 'worker "inner"'], names(w["cpu"])
assert names(m["cpu"]) == names(m["gpu"]) == ["", "main", "draw"]
for t in threads:
    assert t["cpu"]["kind"] == "cpu" and t["gpu"]["kind"] == "gpu"
    assert "cpu_ms" not in t["cpu"] and "gpu_ms" not in t["cpu"]   # the root is no block
# A CPU-only thread's GPU tree spans nothing and carries no GPU values.
assert w["gpu"]["elapsed_ms"] == 0, w["gpu"]
assert "gpu_ms" not in json.dumps(w["gpu"])
main_block = m["cpu"]["children"][0]
draw = main_block["children"][0]
assert "gpu_ms" not in main_block and main_block["cpu_ms"] >= draw["cpu_ms"]
# The null GPU ticks 1000 ns between the two timestamps.
assert draw["gpu_ms"] == 0.001 and draw["gpu_mean_ms"] == 0.001 and draw["gpu_stddev_ms"] == 0, draw
assert m["gpu"]["elapsed_ms"] == 0.001
assert m["gpu"]["children"][0]["cpu_ms"] == main_block["cpu_ms"]
assert m["cpu"]["elapsed_ms"] >= main_block["cpu_ms"]
loc = draw["location"]
assert loc["file_path"].endswith("profiler_export_test.cpp") and loc["line"] > 0 and loc["procedure"], loc
)PY"),
              0);
    EXPECT_EQ(python_check(dir / gpu_only.file_name, R"PY(
for t in d["threads"]:
    assert set(t) == {"id", "gpu"}, t.keys()
)PY"),
              0);
}

TEST_F(Profiler_Export, FrameChoiceStopsAtTheOldestAndAnEmptySlotWritesNothing) {
    // Nothing completed yet: no frame, no file.
    qio::Context files;
    EXPECT_FALSE(profiler_export_to_json(files, profiler_export_cpu, stats).ok);
    EXPECT_EQ(profiler_viewed_frame(), nullptr);

    for (int i = 0; i < 5; ++i) {
        { BEGIN_BLOCK("tick"); }
        qp::end_frame();
    }
    qp::end_frame();
    const uint32_t oldest = qp::g_state.oldest_frame;
    qp::g_state.frame_offset = 1000;  // far beyond the kept history
    const qp::Frame* viewed = profiler_viewed_frame();
    // The oldest slot is frame number 0 (the first, never numbered), so the
    // offset lands on it and nothing can be exported.
    EXPECT_EQ(qp::g_state.frames[oldest].number, 0u);
    EXPECT_EQ(viewed, nullptr);
    qp::g_state.frame_offset = 2;
    viewed = profiler_viewed_frame();
    ASSERT_NE(viewed, nullptr);
    EXPECT_EQ(viewed, &qp::g_state.frames[(qp::g_state.last_frame + qp::frame_ring - 2) % qp::frame_ring]);
}

}  // namespace profiler_export_test
}  // namespace
