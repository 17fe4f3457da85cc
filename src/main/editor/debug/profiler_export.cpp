/*
 * Exports one captured profiler frame as an indented JSON text file. The frame is picked from the
 * ring in g_state, its thread roots are walked, and each node recursively appends itself and its
 * children to one string, which is written to disk in a single call at the end. Sample statistics
 * come from a separate map looked up by the node's path id. The helpers append only and never look
 * back at the text, so the code that knows what follows an item decides on its comma.
 */
#include "main/editor/debug/profiler_export.hpp"
#include "qts/utf8.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "qts/log.hpp"

namespace pyrelith {

using quorvax_profiler::Frame;
using quorvax_profiler::Profile_Node;

namespace {

// A negative count is clamped first, since cast to size_t it would become an enormous length.
void tabs(std::string& out, int n) { out.append(static_cast<size_t>(std::max(n, 0)), '\t'); }

void quoted(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        // Through a signed char, UTF-8 bytes from 0x80 up would be negative, pass the c < 0x20
        // test and be escaped; as unsigned they are copied through untouched.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The line always ends in a comma, so the caller must write another member after it in the same
// object. The key goes out unescaped and has to be plain text.
void ms_line(std::string& out, int indent, std::string_view key, int64_t ns) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", ns_to_ms(ns));
    tabs(out, indent);
    out += '"';
    out += key;
    out += "\": ";
    out += buf;
    out += ",\n";
}

}  // namespace

// The result points into the ring itself, so it is borrowed and its content changes when the slot
// is reused.
const Frame* profiler_viewed_frame() {
    const auto& st = quorvax_profiler::g_state;
    uint32_t index = st.last_frame % quorvax_profiler::frame_ring;
    // Steps back one slot per offset, wrapping at 0: in a ring of 8 with last_frame 10, offset 3
    // goes from slot 2 through 1 and 0 to 7. Reaching oldest_frame ends the walk, so a larger
    // offset yields the oldest frame.
    for (uint32_t i = 0; i < st.frame_offset && index != st.oldest_frame; ++i)
        index = index == 0 ? quorvax_profiler::frame_ring - 1 : index - 1;
    const Frame& frame = st.frames[index];
    return frame.number == 0 ? nullptr : &frame;
}

// Both trees visit the same nodes; kind changes just the label and the clock range behind
// elapsed_ms. Pass first as true when a key already stands on the line, so the opening brace isn't
// indented. No newline or comma follows the closing brace.
void print_node(std::string& out, const Profile_Node* node, int kind, int indent, bool first,
                const Profiler_Statistics& stats) {
    if (!node) return;
    if (!first) tabs(out, indent);
    out += "{\n";
    const int k1 = indent + 1;
    tabs(out, k1);
    out += "\"event\": ";
    quoted(out, node->event.name());
    out += ",\n";
    tabs(out, k1);
    out += "\"kind\": ";
    quoted(out, kind == 0 ? "cpu" : "gpu");
    out += ",\n";
    const Clock_Range range = kind == 0 ? ui_profiler_cpu_clock_ranges(node) : ui_profiler_gpu_clock_ranges(node);
    ms_line(out, k1, "elapsed_ms", clock_range_length(range));

    // A node without recorded samples is summarized from this empty set, so its mean and deviation
    // lines are still written.
    static const Profile_Node_Statistics no_samples{};
    const auto found = stats.find(profile_path_id(*node));
    const Profile_Node_Statistics& s = found == stats.end() ? no_samples : found->second;
    if (is_gpu_block(*node)) {
        const Sample_Summary g = summarize_samples(s, true);
        ms_line(out, k1, "gpu_ms", node->gpu_duration);
        ms_line(out, k1, "gpu_mean_ms", g.mean_ns);
        ms_line(out, k1, "gpu_stddev_ms", g.stddev_ns);
    }
    if (is_cpu_block(*node) || is_gpu_block(*node)) {
        const Sample_Summary c = summarize_samples(s, false);
        ms_line(out, k1, "cpu_ms", node->duration);
        ms_line(out, k1, "cpu_mean_ms", c.mean_ns);
        ms_line(out, k1, "cpu_stddev_ms", c.stddev_ns);
    }

    const std::source_location& loc = node->event.location;
    const int k2 = indent + 2;
    tabs(out, k1);
    out += "\"location\": {\n";
    tabs(out, k2);
    out += "\"file_path\": ";
    quoted(out, loc.file_name() ? loc.file_name() : "");
    out += ",\n";
    tabs(out, k2);
    out += "\"line\": " + std::to_string(loc.line()) + ",\n";
    tabs(out, k2);
    out += "\"column\": " + std::to_string(loc.column()) + ",\n";
    tabs(out, k2);
    out += "\"procedure\": ";
    quoted(out, loc.function_name() ? loc.function_name() : "");
    out += "\n";
    tabs(out, k1);
    out += "},\n";

    tabs(out, k1);
    out += "\"children\": [\n";
    // Children sit two levels deeper, one for the object and one for the array.
    for (const Profile_Node* child = node->first_child; child; child = child->next) {
        print_node(out, child, kind, indent + 2, false, stats);
        if (child->next) out += ',';
        out += '\n';
    }
    tabs(out, k1);
    out += "]\n";
    tabs(out, indent);
    out += '}';
}

std::string profiler_frame_json(const Frame& frame, uint32_t trees, const Profiler_Statistics& stats,
                                int64_t queries_created, int64_t queries_expired) {
    std::string out;
    out += "{\n";
    ms_line(out, 1, "estimated_cpu_ms", frame.duration);
    out += "\t\"opengl_timestamp_query_used\": " + std::to_string(queries_created - queries_expired) + ",\n";
    out += "\t\"opengl_timestamp_query_created\": " + std::to_string(queries_created) + ",\n";
    out += "\t\"opengl_timestamp_query_expired\": " + std::to_string(queries_expired) + ",\n";
    out += "\t\"threads\": [\n";
    const bool cpu = (trees & profiler_export_cpu) != 0;
    const bool gpu = (trees & profiler_export_gpu) != 0;
    for (const quorvax_profiler::Profile_Root* root = frame.roots; root; root = root->next) {
        out += "\t\t{\n";
        // A root with no thread attached is exported with id 0.
        out += "\t\t\t\"id\": " + std::to_string(root->thread ? root->thread->thread_id : 0) + ",\n";
        if (cpu) {
            out += "\t\t\t\"cpu\": ";
            print_node(out, &root->node, 0, 3, true, stats);
            if (gpu) out += ',';
            out += '\n';
        }
        if (gpu) {
            out += "\t\t\t\"gpu\": ";
            print_node(out, &root->node, 1, 3, true, stats);
            out += '\n';
        }
        out += "\t\t}";
        if (root->next) out += ',';
        out += '\n';
    }
    out += "\t]\n";
    out += "}\n";
    return out;
}

Profiler_Export_Result profiler_export_to_json(qio::Context& files, uint32_t trees, const Profiler_Statistics& stats) {
    const Frame* frame = profiler_viewed_frame();
    if (!frame) return {};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ms = (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) / 1'000'000;
    // Two exports within one millisecond would share a name and the second
    // would replace the first: the later one takes the next free number.
    std::string file_name;
    // Counting up from the current millisecond, a taken 1000 leads to 1001. If the existence check
    // itself fails, exists returns false and the loop ends with that name.
    for (;; ++ms) {
        file_name = "profiler-pyrelith-utms-" + std::to_string(ms) + ".json";
        std::error_code error;
        if (!std::filesystem::exists(file_name, error)) break;
    }
    qts::log_info("Exporting profiler information for frame to {}", qts::quoted(file_name));
    const auto& st = quorvax_profiler::g_state;
    const std::string text = profiler_frame_json(*frame, trees, stats, static_cast<int64_t>(st.timestamps.size()),
                                                 static_cast<int64_t>(st.free_timestamps.size()));
    // A failed write returns the same default result as having no frame to export.
    if (!qio::write_entire_file(files, file_name, qio::as_bytes(text))) return {};
    return {std::move(file_name), true};
}

}  // namespace pyrelith
