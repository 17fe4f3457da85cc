#pragma once
// EXR files written by OpenEXR's own library as its tools write them: through
// its RGBA interface (luminance, luminance-alpha, luminance-chroma as well as
// red, green, blue and alpha), and a deep scanline file through its deep
// interface; and what the RGBA interface reads back from a file, which is
// what OpenEXR shows of it.

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfHeader.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>

#include <string>
#include <vector>

namespace exr_fixtures {

// A w x h picture whose colours change across it: red rises to the right,
// green downwards, blue falls to the right; alpha falls downwards from 1.
inline std::vector<Imf::Rgba> colourful(int w, int h) {
    std::vector<Imf::Rgba> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = w > 1 ? float(x) / float(w - 1) : 0, v = h > 1 ? float(y) / float(h - 1) : 0;
            px[size_t(y) * size_t(w) + size_t(x)] = Imf::Rgba(0.05f + 0.9f * u, 0.1f + 0.6f * v, 0.8f - 0.7f * u,
                                                              1.0f - 0.75f * v);
        }
    return px;
}

// Writes `pixels` (w x h) through OpenEXR's RGBA interface, as its
// `channels` say (WRITE_Y, WRITE_YA, WRITE_YC, WRITE_RGBA, ...), with pixels
// `aspect` times as wide as tall.
inline void write_rgba(const std::string& path, const std::vector<Imf::Rgba>& pixels, int w, int h,
                       Imf::RgbaChannels channels, float aspect = 1) {
    Imf::Header header(w, h, aspect);
    Imf::RgbaOutputFile file(path.c_str(), header, channels);
    file.setFrameBuffer(pixels.data(), 1, size_t(w));
    file.writePixels(h);
}

// What OpenEXR's RGBA interface reads from `path`: its data window's texels,
// row by row; `w` and `h` are set to the window's size.
inline std::vector<Imf::Rgba> read_rgba(const std::string& path, int& w, int& h) {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i d = file.dataWindow();
    w = d.max.x - d.min.x + 1;
    h = d.max.y - d.min.y + 1;
    std::vector<Imf::Rgba> px(size_t(w) * size_t(h));
    file.setFrameBuffer(px.data() - d.min.x - d.min.y * w, 1, size_t(w));
    file.readPixels(d.min.y, d.max.y);
    return px;
}

// A deep scanline file of w x h pixels with "A" and "Z" channels, pixel x
// of each row holding x % 3 samples.
inline void write_deep_scanline(const std::string& path, int w, int h) {
    Imf::Header header(w, h);
    header.channels().insert("A", Imf::Channel(Imf::HALF));
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    header.setType(Imf::DEEPSCANLINE);
    header.compression() = Imf::ZIPS_COMPRESSION;
    std::vector<unsigned> counts(size_t(w) * size_t(h));
    std::vector<half> alpha(counts.size() * 2);
    std::vector<float> depth(counts.size() * 2);
    std::vector<half*> alpha_at(counts.size());
    std::vector<float*> depth_at(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        counts[i] = unsigned(i % size_t(w) % 3);
        alpha_at[i] = &alpha[2 * i];
        depth_at[i] = &depth[2 * i];
        for (size_t s = 0; s < 2; ++s) {
            alpha[2 * i + s] = 0.5f;
            depth[2 * i + s] = float(1 + s);
        }
    }
    Imf::DeepScanLineOutputFile file(path.c_str(), header);
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned),
                                         sizeof(unsigned) * size_t(w)));
    fb.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(alpha_at.data()), sizeof(half*),
                                  sizeof(half*) * size_t(w), sizeof(half)));
    fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(depth_at.data()), sizeof(float*),
                                  sizeof(float*) * size_t(w), sizeof(float)));
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

}  // namespace exr_fixtures
