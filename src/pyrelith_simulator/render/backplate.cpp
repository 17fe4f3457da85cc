#include "pyrelith_simulator/render/backplate.hpp"

#include "nodes/node_camera.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace pyrelith_simulator {

namespace {

// Whole frames of a backplate sequence at `time` seconds; a product just
// below a whole number (by less than 1e-7) counts as that number.
int64_t backplate_frame(double time, int64_t frame_rate) {
    const double product = time * static_cast<double>(frame_rate);
    double whole = std::floor(product);
    if (whole + 1 - product < 1e-7) whole += 1;
    return static_cast<int64_t>(whole);
}

// The texture format a layer is uploaded in; nullopt for the formats the GPU
// path does not take as they are.
std::optional<Internal_Texture_Format> texture_format_of(qam::Image_Format f) {
    using F = qam::Image_Format;
    using T = Internal_Texture_Format;
    switch (f) {
        case F::SRGBA: return T::RGBA8;
        case F::RGBA_UNORM8: return T::RGBA8;
        case F::R_F16: return T::R16F;
        case F::RG_F16: return T::RG16F;
        case F::RGBA_F16: return T::RGBA16F;
        case F::R_F32: return T::R32F;
        case F::RG_F32: return T::RG32F;
        case F::RGBA_F32: return T::RGBA32F;
        default: return std::nullopt;
    }
}

// 16-bit normalised layers (16-bit PNG) become 32-bit floats in `out`; the
// float format of the same channel count is returned. Integer layers are
// not images to look at and are refused (nullopt).
std::optional<Internal_Texture_Format> convert_unorm16(const qam::Image_Layer& layer, std::vector<float>& out) {
    using F = qam::Image_Format;
    Internal_Texture_Format t;
    switch (layer.format) {
        case F::R_UNORM16: t = Internal_Texture_Format::R32F; break;
        case F::RG_UNORM16: t = Internal_Texture_Format::RG32F; break;
        case F::RGBA_UNORM16: t = Internal_Texture_Format::RGBA32F; break;
        default: return std::nullopt;
    }
    const size_t n = layer.data.size() / 2;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, layer.data.data() + 2 * i, 2);
        out[i] = static_cast<float>(v) / 65535.0f;
    }
    return t;
}

// Pictures of one or two normalised channels are grey, or grey with alpha:
// PNG, JPEG, TGA and BMP store grey so (an EXR's lone channels are floats,
// and stay the colour they name). A viewer shows them grey, so their texels
// become grey RGBA here: 8-bit ones in `bytes`, 16-bit ones as floats in
// `floats`. nullopt for a layer of any other format.
std::optional<Internal_Texture_Format> expand_grey(const qam::Image_Layer& layer, std::vector<uint8_t>& bytes,
                                                   std::vector<float>& floats) {
    using F = qam::Image_Format;
    const bool wide = layer.format == F::R_UNORM16 || layer.format == F::RG_UNORM16;
    const bool alpha = layer.format == F::RG_UNORM8 || layer.format == F::RG_UNORM16;
    if (!wide && !alpha && layer.format != F::R_UNORM8) return std::nullopt;
    const size_t channels = alpha ? 2 : 1, component = wide ? 2 : 1;
    const size_t texels = layer.data.size() / (channels * component);
    const auto value = [&](size_t t, size_t c) -> uint32_t {
        const uint8_t* at = layer.data.data() + (t * channels + c) * component;
        if (!wide) return *at;
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    };
    if (!wide) {
        bytes.resize(texels * 4);
        for (size_t t = 0; t < texels; ++t) {
            const auto g = static_cast<uint8_t>(value(t, 0));
            bytes[4 * t] = bytes[4 * t + 1] = bytes[4 * t + 2] = g;
            bytes[4 * t + 3] = alpha ? static_cast<uint8_t>(value(t, 1)) : uint8_t(255);
        }
        return Internal_Texture_Format::RGBA8;
    }
    floats.resize(texels * 4);
    for (size_t t = 0; t < texels; ++t) {
        const float g = static_cast<float>(value(t, 0)) / 65535.0f;
        floats[4 * t] = floats[4 * t + 1] = floats[4 * t + 2] = g;
        floats[4 * t + 3] = alpha ? static_cast<float>(value(t, 1)) / 65535.0f : 1.0f;
    }
    return Internal_Texture_Format::RGBA32F;
}

// Reads the image at `path` into the backplate texture. Returns the reason
// when it could not, empty on success.
std::string load_backplate(Context& ctx, const std::string& path) {
    if (!ctx.qam_ctx) return "no asset library";
    qam::Resource* resource =
        qam::read_file(*ctx.qam_ctx, path, "", qam::IMAGE_TO_GPU, qio::Cache_Policy{4096, 256});
    // The path may name any file: a volume or a model, whether its reader
    // took it or not, is said as what it is, never used as a picture.
    const auto* image = qam::read_as<qam::Image>(resource);
    const qam::Status status = qam::status(resource);
    std::string why;
    if (!image) {
        const qam::Reader* content = qam::content_reader(resource);
        const std::string_view words = qam::read_failure(resource);
        if (!resource)
            why = "it could not be requested";
        else if (status == qam::Status::NOT_FOUND)
            why = "the file does not exist";  // a mounted path, which is not looked for beforehand
        else if (content && content->kind != qam::Asset_Kind::IMAGE)
            why = fmt::format("it is {}, not a picture", qam::format_file_words(content->name));
        else if (!words.empty() && status == qam::Status::UNSUPPORTED)
            why = words;  // what the path is, or why a sound file is not taken: said as is
        else if (!words.empty())
            why = fmt::format("it could not be read: {} ({})", words, qse::enum_name(status));
        else
            why = fmt::format("it could not be read ({})", qse::enum_name(status));
    } else if (image->layers.empty()) {
        why = "it holds no image";
    } else {
        const qam::Image_Layer& layer = *image->layers.front();
        // Touched on the render thread only.
        static std::vector<float> converted;
        static std::vector<uint8_t> grey;
        std::optional<Internal_Texture_Format> format = expand_grey(layer, grey, converted);
        const void* pixels = !format ? layer.data.data()
                             : *format == Internal_Texture_Format::RGBA8 ? static_cast<const void*>(grey.data())
                                                                         : static_cast<const void*>(converted.data());
        if (!format) format = texture_format_of(layer.format);
        if (!format) {
            format = convert_unorm16(layer, converted);
            pixels = converted.data();
        }
        if (!format) {
            why = fmt::format("its pixel format {} cannot be shown", qse::enum_name(layer.format));
        } else if (!layer.data.empty()) {
            Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(Texture_Name::Backplate_Texture)];
            const auto w = static_cast<int32_t>(layer.width), h = static_cast<int32_t>(layer.height);
            if (chain.current_handle == 0 || chain.size[0] != w || chain.size[1] != h || chain.internal != *format) {
                delete_texture_chain(&chain);
                chain = make_texture_chain(Texture_Name::Backplate_Texture, *format, w, h, 0, true,
                                           Texture_Addressing_Mode::Clamp, false, Swap_Chain_Size::Single);
                // The binding caches may still name the deleted texture.
                reset_bind_caches(ctx);
            }
            texture_chain_update_data(ctx, &chain, 0, w, h, 0, pixels);
            // Pixels that are not square widen (or narrow) the picture.
            float ratio = 1;
            if (const auto it = layer.metadata.find(qam::PIXEL_ASPECT_RATIO); it != layer.metadata.end()) {
                const std::string& text = it->second;
                float v = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (error == std::errc() && std::isfinite(v) && v > 0) ratio = v;
            }
            ctx.sim_ctx.backplate.pixel_aspect_ratio = ratio;
        }
        // A first layer without pixels keeps the texture as it was.
    }
    qam::dispose(resource);
    return why;
}

}  // namespace

std::string backplate_filepath(std::string_view filename, int64_t index) {
    // The extension is the last component's: a dot in a directory's name
    // is no extension. A name without one is a single picture, never
    // numbered.
    const size_t slash = filename.rfind('/');
    const size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(filename);
    const std::string_view extension = filename.substr(dot + 1);
    const std::string_view stem = filename.substr(0, dot);
    size_t p = stem.size();
    while (p > 0 && stem[p - 1] >= '0' && stem[p - 1] <= '9') --p;
    const size_t d = stem.size() - p;
    if (d == 0) return fmt::format("{}.{}", stem, extension);
    // A run too long for a number is kept as text rather than misread.
    int64_t n = 0;
    for (size_t i = p; i < stem.size(); ++i) {
        if (n > (INT64_MAX - 9) / 10) return fmt::format("{}.{}", stem, extension);
        n = n * 10 + (stem[i] - '0');
    }
    return fmt::format("{}{:0{}d}.{}", stem.substr(0, p), n + index, d, extension);
}

int64_t backplate_file_count(qio::Context* files, std::string_view filename) {
    if (filename.find("://") != std::string_view::npos) return 1;
    if (!files) return 0;
    std::string previous = backplate_filepath(filename, 0);
    if (previous.empty() || !qio::exists(*files, previous)) return 0;
    for (int64_t i = 1;; ++i) {
        std::string path = backplate_filepath(filename, i);
        if (path == previous || !qio::exists(*files, path)) return i;
        previous = std::move(path);
    }
}

void update_backplate(Context& ctx, const nodes::Node_Camera& camera, bool show_backplates, double time) {
    Backplate& b = ctx.sim_ctx.backplate;
    b.active = camera.use_back_plate && show_backplates;
    b.animated = camera.animated_backplate;
    b.blend_mode = camera.backplate_blend_mode;
    b.filename = camera.backplate_filename;
    b.frame_rate = std::llround(camera.backplate_frame_rate.value);
    b.first_frame = std::llround(camera.backplate_first_frame.value);
    b.current_frame = backplate_frame(time, b.frame_rate) - b.first_frame;
    if (b.active) return;
    // Switching the backplate off forgets the image, and a failed file gets
    // another chance when it is switched on again.
    b.last_filepath.clear();
    b.failed_filepath.clear();
    b.missing_filepath.clear();
    Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(Texture_Name::Backplate_Texture)];
    if (chain.current_handle != 0) texture_change_size(ctx, Texture_Name::Backplate_Texture, 4, 4, chain.size[2]);
}

int64_t backplate_frames(Context& ctx) {
    Backplate& b = ctx.sim_ctx.backplate;
    if (!b.active) return 0;
    const int64_t count = backplate_file_count(ctx.qio_ctx, b.filename);
    if (count >= 1) {
        b.missing_filepath.clear();
    } else if (!b.filename.empty() && b.missing_filepath != b.filename) {
        // What is there and no file (a loop of symbolic links) is said as
        // what it is, not as missing.
        const std::string first = backplate_filepath(b.filename, 0);
        const std::string_view kind =
            ctx.qio_ctx && !first.empty() ? qio::not_a_file(*ctx.qio_ctx, first) : std::string_view{};
        const std::string why =
            kind.empty() ? std::string("the file does not exist") : fmt::format("it is {}, not a file", kind);
        qts::log_warn("The backplate {} cannot be shown: {}", qts::quoted(b.filename), why);
        b.missing_filepath = b.filename;
    }
    return count;
}

bool backplate_ready(Context& ctx) {
    Backplate& b = ctx.sim_ctx.backplate;
    const int64_t count = backplate_frames(ctx);
    if (count < 1) return false;
    std::string frame_path;
    if (b.animated)
        frame_path = backplate_filepath(b.filename, std::min(std::max<int64_t>(b.current_frame, 0), count - 1));
    const std::string& path = b.animated ? frame_path : b.filename;
    if (path != b.last_filepath) {
        if (path.empty() || path == b.failed_filepath) return false;
        if (std::string why = load_backplate(ctx, path); !why.empty()) {
            qts::log_warn("The backplate {} cannot be shown: {}", qts::quoted(path), why);
            b.failed_filepath = path;
            return false;
        }
        b.last_filepath = path;
        b.failed_filepath.clear();
    }
    const Texture_Swap_Chain& plate = ctx.textures[static_cast<size_t>(Texture_Name::Backplate_Texture)];
    return plate.current_handle != 0 && plate.size[0] > 0 && plate.size[1] > 0;
}

void backplate_render(Context& ctx, Texture_Name target) {
    if (backplate_ready(ctx)) backplate_composite(ctx, target);
}

void backplate_composite(Context& ctx, Texture_Name target) {
    BEGIN_OPENGL_BLOCK("Render: Backplates");
    Simulation_Context& sim = ctx.sim_ctx;
    const Backplate& b = sim.backplate;
    const Texture_Swap_Chain& plate = ctx.textures[static_cast<size_t>(Texture_Name::Backplate_Texture)];
    const Texture_Swap_Chain& out = ctx.textures[static_cast<size_t>(target)];
    if (plate.current_handle == 0 || plate.size[1] == 0 || out.current_handle == 0) return;
    f32x2 scale{1, 1};
    if (sim.cam_aspect > sim.viewport_aspect)
        scale[1] = sim.cam_aspect / sim.viewport_aspect;
    else
        scale[0] = sim.viewport_aspect / sim.cam_aspect;
    texture_bind_texture(ctx, Texture_Name::Backplate_Texture, 0, 0);
    texture_bind_texture(ctx, target, 1, 0);
    texture_bind_image(ctx, target, 0, 0);
    const Program_Type p = Program_Type::Render_Backplate;
    set_uniform_f32(ctx, p, "cam_aspect_ratio", sim.cam_aspect);
    const float pixel_aspect = b.pixel_aspect_ratio > 0 ? b.pixel_aspect_ratio : 1.0f;
    set_uniform_f32(ctx, p, "tex_aspect_ratio",
                    static_cast<float>(plate.size[0]) * pixel_aspect / static_cast<float>(plate.size[1]));
    set_uniform_f32x2(ctx, p, "scale", scale);
    set_uniform_f32x2(ctx, p, "size", {static_cast<float>(out.size[0]), static_cast<float>(out.size[1])});
    set_uniform_bool(ctx, p, "straight_alpha", b.blend_mode == Blend_Mode::Straight_Alpha);
    execute_compute(ctx, p, static_cast<uint32_t>(sim.render_size[0]), static_cast<uint32_t>(sim.render_size[1]), 1,
                    true);
}

}  // namespace pyrelith_simulator
