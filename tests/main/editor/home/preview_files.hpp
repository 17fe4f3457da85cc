#pragma once
// Files the home-screen tests read: PNG pictures and project files that hold
// only a tag text and a preview record, written by the project writer the
// application uses (the preview's numbers are written as given, so damaged
// records can be made too).

#include "serialize/format.hpp"
#include "serialize/writer.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace home_test {

inline std::vector<uint8_t> encode_png(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

struct Preview {
    uint32_t frames = 1;
    double fps = 24;
    uint32_t columns = 1, rows = 1;
    uint8_t flag = 0;
};

// A project file with the tag text (none when empty) and, when `image` is
// not empty, a preview record of it.
inline std::vector<uint8_t> project_file(std::string_view tags, const std::vector<uint8_t>& image,
                                         const Preview& p = {}) {
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        if (!tags.empty())
            serialize::write_header_reference(w, serialize::header_field::tags, serialize::write_string(w, tags));
        if (!image.empty()) {
            serialize::Preview_Record record;
            record.frame_count = p.frames;
            record.frames_per_second = p.fps;
            record.columns = p.columns;
            record.rows = p.rows;
            record.flag = p.flag;
            record.image = serialize::write_raw_bytes(w, image);
            const uint32_t at = serialize::write_aligned_bytes(w, serialize::encode_preview_record(record), 8);
            serialize::write_header_reference(w, serialize::header_field::preview, {at, 1});
        }
    }
    EXPECT_TRUE(serialize::write_end_writing(w));
    return w.image;
}

}  // namespace home_test
