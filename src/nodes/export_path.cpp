/*
 * Builds an export path in a buffer that remembers, byte by byte, what the template supplied.
 * Variables are expanded first; then, if a frame is given, runs of "#" become the padded number,
 * or the number goes in before the last dot. That order matters, because replacing the runs
 * rebuilds the text but not its origin flags, which no longer line up afterwards.
 */
#include "nodes/export_path.hpp"

#include <fmt/format.h>

#include <vector>

namespace nodes {

namespace {

const Path_Variables empty_variables;

// The expanded text with, per byte, whether it came from the template (only
// template bytes may form frame runs).
struct Expanded {
    std::string text;
    // Same length as `text`: both grow only in `append`, so one index serves both.
    std::vector<bool> from_template;
    bool too_long = false;

    void append(char c, bool literal) {
        if (text.size() >= max_export_path_length) {
            too_long = true;
            return;
        }
        text.push_back(c);
        from_template.push_back(literal);
    }
};

const std::string* lookup(const Export_Path_Request& r, std::string_view key) {
    for (const Path_Variables* map : {r.node_variables, r.caller_variables}) {
        if (!map) continue;
        if (auto it = map->find(key); it != map->end()) return &it->second;
    }
    return nullptr;
}

void append_value(Expanded& out, std::string_view value, char next_in_template, bool is_path) {
    const char before = out.text.empty() ? '\0' : out.text.back();
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (!is_path) {
            // A dot beside another dot, in the value or at its edges, could
            // form "..".
            const char prev = i > 0 ? value[i - 1] : before;
            // Neighbours are read from the unmodified value, so both dots of a pair go: "../x"
            // becomes "__x", while "v1.2" keeps its single dot.
            const char next = i + 1 < value.size() ? value[i + 1] : next_in_template;
            if (c == '/' || c == '\\' || c == '\0') c = '_';
            if (c == '.' && (prev == '.' || next == '.')) c = '_';
        }
        out.append(c, false);
    }
}

void expand(const Export_Path_Request& r, std::string_view text, Expanded& out) {
    size_t i = 0;
    while (i < text.size() && !out.too_long) {
        if (text.compare(i, 2, "$(") == 0) {
            const size_t close = text.find(')', i + 2);
            if (close != std::string_view::npos) {
                const std::string_view key = text.substr(i, close + 1 - i);
                if (const std::string* value = lookup(r, key)) {
                    const char next = close + 1 < text.size() ? text[close + 1] : '\0';
                    append_value(out, *value, next, key == "$(projectdir)");
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown or unclosed variable stays as written: only its "$" is copied here and the
        // scan moves on one byte, so in "$(a$(b)" the inner "$(b)" is still found.
        out.append(text[i], true);
        ++i;
    }
}

// Replaces every run of template "#" that some character follows by the frame
// number padded to the run's length; returns whether any run was replaced.
bool replace_frame_runs(Expanded& e, int64_t frame) {
    std::string result;
    bool replaced = false;
    size_t i = 0;
    while (i < e.text.size()) {
        if (e.text[i] == '#' && e.from_template[i]) {
            size_t end = i;
            while (end < e.text.size() && e.text[end] == '#' && e.from_template[end]) ++end;
            // With frame 7, "a_###.vdb" gives "a_007.vdb"; frame 12345 keeps all five digits. A
            // run that ends the text is copied unchanged.
            if (end < e.text.size()) {
                result += fmt::format("{:0{}}", frame, end - i);
                replaced = true;
                i = end;
                continue;
            }
        }
        result.push_back(e.text[i]);
        ++i;
    }
    e.text = std::move(result);
    return replaced;
}

}  // namespace

Export_Path expand_export_path(const Export_Path_Request& r) {
    if (r.directory.empty())
        return {{}, "No output directory is set: choose a directory for the exported files."};
    Expanded e;
    if (r.literal_directory) {
        // Marked as not from the template, so that a "#" in the directory stays as it is.
        for (const char c : r.directory) e.append(c, false);
        e.append('/', false);
        expand(r, fmt::format("{}.{}", r.filename, r.extension), e);
    } else {
        expand(r, fmt::format("{}/{}.{}", r.directory, r.filename, r.extension), e);
    }
    if (e.too_long || e.text.size() > max_export_path_length)
        return {{}, fmt::format("The export path is longer than {} bytes.", max_export_path_length)};
    if (r.frame) {
        // The replacement must stay the first operand: it has to run even when `frame_runs_only`
        // rules out the appended number.
        if (!replace_frame_runs(e, *r.frame) && !r.frame_runs_only) {
            const size_t dot = e.text.rfind('.');
            if (dot != std::string::npos) {
                // Avoids a doubled underscore: with frame 7, both "smoke.vdb" and "smoke_.vdb"
                // become "smoke_7.vdb".
                const bool bare = dot == 0 || e.text[dot - 1] == '_';
                e.text.insert(dot, bare ? fmt::format("{}", *r.frame) : fmt::format("_{}", *r.frame));
            }
        }
    }
    return {std::move(e.text), {}};
}

}  // namespace nodes
