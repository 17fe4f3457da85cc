/*
 * Lets a test run an import or export without touching disk and then inspect the outcome. A read
 * moves the file's bytes into an in-memory stream, hands that stream and a log collector to the
 * bridge through C callback tables, and holds the resulting scene until it goes out of scope. Each
 * callback gets its object back through the untyped context pointer, so table and context must be
 * passed as a matching pair.
 */
#pragma once
// The bridge's entry points run in memory on the files of fbx_scenes.hpp,
// and what the tests check them with.

#include "fbx_scenes.hpp"
#include "qam/fbx/fbx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fbx_test {

struct Logged {
    int32_t level;
    std::string file, procedure, text;
    int32_t line;
    // Kept as the bare pointer, with nothing here extending its lifetime; the characters to
    // compare are in the copy in `text`.
    const char* data;
};

struct Log_Sink {
    std::vector<Logged> lines;
    static void write(void* context, int32_t level, const FBX_Location* where, FBX_String message) {
        static_cast<Log_Sink*>(context)->lines.push_back(
            {level, where->file, where->procedure, std::string(message.data, size_t(message.len)), where->line,
             message.data});
    }
    // Matches the whole text at exactly this level, not a substring.
    bool has(int32_t level, const std::string& text) const {
        for (const Logged& l : lines)
            if (l.level == level && l.text == text) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const Logged& l : lines) s += std::to_string(l.level) + " " + l.text + "\n";
        return s;
    }
};
inline const FBX_Logger_Interface SINK_INTERFACE{Log_Sink::write};

// Bytes in memory behind the stream interface.
struct Bytes_Stream {
    std::string bytes;
    static uint64_t read_at(void* c, void* dst, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Bytes_Stream*>(c);
        if (offset >= s.bytes.size()) return 0;
        // The check above keeps this subtraction from wrapping. With 10 bytes held, 4 asked for at
        // offset 8 give 2.
        const uint64_t n = std::min<uint64_t>(size, s.bytes.size() - offset);
        std::memcpy(dst, s.bytes.data() + offset, n);
        return n;
    }
    static uint64_t write_at(void* c, const void* src, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Bytes_Stream*>(c);
        // Grows only: 4 bytes written at offset 8 of an empty stream leave 12, the first 8 zero.
        if (s.bytes.size() < offset + size) s.bytes.resize(offset + size);
        std::memcpy(s.bytes.data() + offset, src, size);
        return size;
    }
    static uint64_t stat(void* c) { return static_cast<Bytes_Stream*>(c)->bytes.size(); }
};
inline const FBX_Stream_Interface BYTES_INTERFACE{Bytes_Stream::read_at, Bytes_Stream::write_at, Bytes_Stream::stat};

// ---------------------------------------------------------------- the bridge

struct Read {
    Log_Sink log;
    Bytes_Stream stream;
    FBX_Scene* scene = nullptr;
    Read(std::string bytes, uint64_t flags) {
        stream.bytes = std::move(bytes);
        scene = fbx_read(&SINK_INTERFACE, &log, &BYTES_INTERFACE, &stream, flags);
    }
    // Runs before `stream` and `log` are destroyed, and also when the read failed and `scene` is
    // null.
    ~Read() { fbx_free(scene); }
    // A copy would free the same scene twice.
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // Needs a non-null scene with at least one model, so tests assert on `scene` first.
    const FBX_Model& model() const { return scene->models.data[0].head; }
    const FBX_Mesh& mesh(int64_t i) const { return model().meshes.data[i].head; }
    const FBX_Vertices& vertices(int64_t i) const { return mesh(i).vertices->head; }
};

// The id of the first object line matching `pattern` (an ECMAScript regex
// whose first group is the id).
inline std::string object_id(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // A failed expectation does not stop the test, so a miss goes on to return an empty id.
    EXPECT_TRUE(std::regex_search(text, m, std::regex(pattern))) << pattern;
    return m.size() > 1 ? m[1].str() : std::string();
}

inline std::string str(const FBX_String& s) { return std::string(s.data, size_t(s.len)); }

}  // namespace fbx_test
