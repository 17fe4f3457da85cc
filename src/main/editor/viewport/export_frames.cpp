/*
 * Turns one exported image file into the texture the tab displays, in steps spread over several
 * calls so that the UI never waits for a read. ui_export_preview_update_texture drives it: it
 * first adopts a finished read, then compares a key made from path, export time and row with the
 * stored one, starts a new read if needed, and ends with the conversion pass. The steps share
 * Export_Preview_State, where pending owns the read in flight, request owns the loaded file, and
 * the two texture chains hold the image before and after conversion.
 */
#include "main/editor/viewport/export_frames.hpp"

#include "main/editor/viewport/export_tab.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/export/export.hpp"
#include "main/export/export_session.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "qam/qam.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using ITF = ps::Internal_Texture_Format;

// SRGB and RGB_UNORM8 both become RGB8, so the distinction between them ends here;
// export_format_gamma_compressed then treats both as gamma compressed.
std::optional<ITF> export_layer_texture_format(qam::Image_Format format) {
    using F = qam::Image_Format;
    switch (format) {
        case F::SRGB:
        case F::RGB_UNORM8: return ITF::RGB8;
        case F::SRGBA:
        case F::RGBA_UNORM8: return ITF::RGBA8;
        case F::R_UNORM8: return ITF::R8;
        case F::RG_UNORM8: return ITF::RG8;
        case F::R_F16: return ITF::R16F;
        case F::RG_F16: return ITF::RG16F;
        case F::RGB_F16: return ITF::RGB16F;
        case F::RGBA_F16: return ITF::RGBA16F;
        case F::R_F32: return ITF::R32F;
        case F::RG_F32: return ITF::RG32F;
        case F::RGB_F32: return ITF::RGB32F;
        case F::RGBA_F32: return ITF::RGBA32F;
        default: return std::nullopt;
    }
}

// Only the float formats count as linear. A float format added to export_layer_texture_format must
// be listed here too, or the default would have its values handled as gamma compressed.
bool export_format_gamma_compressed(ITF f) {
    switch (f) {
        case ITF::R16F:
        case ITF::RG16F:
        case ITF::RGB16F:
        case ITF::RGBA16F:
        case ITF::R32F:
        case ITF::RG32F:
        case ITF::RGB32F:
        case ITF::RGBA32F: return false;
        default: return true;
    }
}

// Gives the source channel for each output channel, with -1 for none. Mask 4 has one bit at
// position 2 and gives {2, 2, 2, -1}; mask 5 gives {0, -1, 2, -1}; mask 0 gives -1 four times.
std::array<int32_t, 4> export_channels_uniform(int32_t mask) {
    mask &= 15;
    if (std::popcount(uint32_t(mask)) == 1) {
        const int32_t c = std::countr_zero(uint32_t(mask));
        return {c, c, c, -1};
    }
    return {mask & 1 ? 0 : -1, mask & 2 ? 1 : -1, mask & 4 ? 2 : -1, mask & 8 ? 3 : -1};
}

uint64_t export_cache_key(std::string_view path, double last_export_end_time) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint8_t b) {
        h *= 0x100000001b3ull;
        h ^= b;
    };
    for (char c : path) mix(uint8_t(c));
    // The bit pattern is hashed rather than a rounded number, so even the smallest difference in
    // end time feeds different bytes into the key.
    uint64_t bits = std::bit_cast<uint64_t>(last_export_end_time);
    for (int i = 0; i < 8; ++i) mix(uint8_t(bits >> (8 * i)));
    return h;
}

// With a first frame of 100, index 5 gives 105 when numbering is absolute and 5 otherwise. A first
// frame that is not finite counts as 0, and the clamp keeps llround within the range of int64_t.
int64_t export_file_number(const nodes::Node_Render& node, int64_t frame) {
    double first = node.absolute_frames ? node.first_frame.value : 0;
    if (!std::isfinite(first)) first = 0;
    return frame + int64_t(std::llround(std::clamp(first, -1e15, 1e15)));
}

// The format is checked first because the byte count at the end is computed from it.
// max_texture_size must be positive, since a negative value would turn into a huge unsigned limit.
bool export_layer_usable(const qam::Image_Layer& layer, int32_t max_texture_size) {
    if (!qam::valid_format(layer.format)) return false;
    if (layer.width == 0 || layer.height == 0) return false;
    if (layer.width > uint32_t(max_texture_size) || layer.height > uint32_t(max_texture_size)) return false;
    // The upload gets a bare pointer without a length, so a buffer shorter than the size implies
    // would be read past its end.
    return layer.data.data() && layer.data.size() == qam::layer_byte_count(layer.format, layer.width, layer.height);
}

void export_upload_packed(ps::Context& gpu, ps::Texture_Swap_Chain& chain, const void* pixels) {
    // Rows are packed without padding: an R8 row of odd width, or an RGB16F
    // row of 6 x odd bytes, does not start on a 4-byte boundary.
    GLint alignment = 4, row_length = 0, skip_rows = 0, skip_pixels = 0;
    // The unpack settings belong to the whole GL context, so they are saved here and put back
    // after the upload for other code that depends on them.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels);
    // An RGB8 row 5 pixels wide has 15 bytes; with an alignment of 4, GL would step 16 bytes to
    // the next row and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    ps::texture_chain_update_data(gpu, &chain, 0, chain.size[0], chain.size[1], 0, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
}

void export_convert(ps::Context& gpu, Export_Preview_State& s, bool straight_alpha, std::array<uint8_t, 3> background) {
    // Until a first layer has been adopted there are no textures, and the pass is skipped.
    if (!s.source_texture.current_handle || !s.display_texture.current_handle) return;
    const bool gamma = export_format_gamma_compressed(s.source_texture.internal);
    // The pass encodes a linear source (and its background) for display, so
    // the background given to it is in the source's own encoding: the panel
    // colour shows unchanged behind transparent pixels either way.
    std::array<float, 3> bg{};
    for (size_t i = 0; i < 3; ++i) {
        bg[i] = float(background[i]) / 255.0f;
        // A background byte of 128 is 0.502 as stored and about 0.22 after this power, which is
        // the value a linear source needs.
        if (!gamma) bg[i] = std::pow(bg[i], 2.2f);
    }
    const auto p = ps::Program_Type::Export_Preview;
    const int32_t w = s.display_texture.size[0], h = s.display_texture.size[1];
    glBindTextureUnit(0, GLuint(s.source_texture.current_handle));
    glBindImageTexture(0, GLuint(s.display_texture.current_handle), 0, GL_FALSE, 0, GL_WRITE_ONLY,
                       ps::internal_texture_format_table[size_t(s.display_texture.internal)].gl);
    // The raw bind above bypasses the context, so its record for image unit 0 is cleared rather
    // than left naming a texture that is no longer bound there.
    gpu.current_image_unit_handle[0] = 0;
    ps::set_uniform_i32x2(gpu, p, "size", {w, h});
    ps::set_uniform_i32x4(gpu, p, "channels", export_channels_uniform(s.channel_mask));
    ps::set_uniform_f32x3(gpu, p, "bg_color", bg);
    ps::set_uniform_bool(gpu, p, "is_gamma_compressed", gamma);
    ps::set_uniform_bool(gpu, p, "straight_alpha", straight_alpha);
    ps::execute_compute(gpu, p, uint32_t(w), uint32_t(h), 1, true);
}

// Call it only once the pending read has left the PENDING status. The read moves out of pending
// into r, and each path then either disposes r or stores it in request, so it has one owner at the
// end. A false return leaves request null and the textures as they were.
bool export_adopt_read(ps::Context& gpu, const nodes::Node_Render& node, Export_Preview_State& s) {
    qam::Resource* r = s.pending;
    s.pending = nullptr;
    qam::dispose(s.request);
    s.request = nullptr;
    // The status is final: this does not wait.
    const qam::Image* image = qam::read_as<qam::Image>(r);
    if (!image) {
        qam::dispose(r);
        return false;
    }
    // The layer is borrowed from the image that r holds, so r must stay alive until the upload is
    // done.
    const qam::Image_Layer* layer = nullptr;
    if (image->layers.size() == 1) {
        layer = image->layers[0].get();
    } else if (!node.rows.empty()) {
        // The clamp lets an index left over from a longer row list still select an existing row.
        const int64_t row = std::clamp<int64_t>(node.export_preview_idx, 0, int64_t(node.rows.size()) - 1);
        for (const auto& l : image->layers)
            if (l && l->name == node.rows[size_t(row)]->dst.name) {
                layer = l.get();
                break;
            }
    }
    // Keeping r as the request, although nothing is uploaded, stops the caller from reading the
    // same file again on each call.
    if (!layer) {
        // The previous image stays on screen.
        s.request = r;
        return true;
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const std::optional<ITF> format = export_layer_texture_format(layer->format);
    if (!format || !export_layer_usable(*layer, std::max(max_size, 1))) {
        // A layer this view cannot show counts as a file that did not load.
        qam::dispose(r);
        return false;
    }
    // The old textures go only after the new layer has passed its checks, so the earlier returns
    // leave the previous image in place. New chains are made because size and format can differ
    // from file to file.
    for (ps::Texture_Swap_Chain* chain : {&s.source_texture, &s.display_texture}) {
        if (chain->current_handle) ps::delete_texture_chain(chain);
        *chain = ps::Texture_Swap_Chain{};
    }
    const int32_t w = int32_t(layer->width), h = int32_t(layer->height);
    s.source_texture = ps::make_texture_chain(ps::Texture_Name::External, *format, w, h, 0, false,
                                              ps::Texture_Addressing_Mode::Clamp, false, ps::Swap_Chain_Size::Single);
    // The conversion pass writes 16-bit float texels.
    s.display_texture = ps::make_texture_chain(ps::Texture_Name::External, ITF::RGBA16F, w, h, 0, true,
                                               ps::Texture_Addressing_Mode::Clamp, false, ps::Swap_Chain_Size::Single);
    export_upload_packed(gpu, s.source_texture, layer->data.data());
    s.request = r;
    return true;
}

void ui_export_preview_update_texture(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node,
                                      Export_Preview_State& s, int64_t frame) {
    if (!view.simulator) return;
    ps::Context& gpu = *view.simulator;
    // Adopting first frees pending, so the next read can start in this same call. If the frame
    // moved on meanwhile, the stored key is still that of the adopted file, and the comparison
    // below notices the difference.
    if (s.pending && qam::status(s.pending) != qam::Status::PENDING) s.read_failed = !export_adopt_read(gpu, node, s);

    Export_Session& session = view.export_session;
    const std::string path = node.rows.empty() ? std::string()
                                               : get_export_node_filename(session, node, export_file_number(node, frame),
                                                                          node.export_preview_idx);
    const uint64_t key = export_cache_key(path, session.last_export_end_time);
    // While a read is on its worker the next one waits for it; the view
    // keeps the last image meanwhile, so playback shows what can be decoded
    // in time instead of stalling the UI.
    // A file that could not be read is not read again until the frame, the
    // pass or the export changes: read every frame, its failure would never
    // show (a read is always on its way).
    if (!s.pending) {
        const bool changed = s.loaded_row != node.export_preview_idx || s.cache_key != key;
        if (changed) s.read_failed = false;
        // After a failure request is null and read_failed is set, so no reload happens until the
        // key or row changes. After a release both are clear, and the file is read again even if
        // its key is the same.
        const bool reload = changed || (!s.request && !s.read_failed);
        // The key and row are stored only when no read is in flight, so they keep describing the
        // file that pending was started for.
        s.cache_key = key;
        s.loaded_row = node.export_preview_idx;
        if (reload) {
            if (path.empty()) {
                qam::dispose(s.request);
                s.request = nullptr;
            } else {
                qam::Context& assets = ctx.qam_ctx ? *static_cast<qam::Context*>(ctx.qam_ctx) : view.assets;
                // A file type beyond the table falls back to its last entry instead of indexing
                // out of range.
                const size_t type = std::min<size_t>(size_t(node.file_type), export_codec_lut.size() - 1);
                s.pending = qam::read_file(assets, path, export_codec_lut[type], 2, {4096, 256});
                // A read that could not be started is recorded as a failure, which keeps it from
                // being tried again on each call.
                if (!s.pending) {
                    qam::dispose(s.request);
                    s.request = nullptr;
                    s.read_failed = true;
                }
            }
        }
    }
    // The conversion runs on each call, not just after a load, so a change of channel mask,
    // background colour or blend mode shows without reading the file again.
    const auto c = ctx.style.color(qui::Color_Id::Background);
    const std::array<uint8_t, 3> bg{c.r, c.g, c.b};
    export_convert(gpu, s, node.render.common.blend_mode == nodes::Blend_Mode::Straight_Alpha, bg);
}

}  // namespace pyrelith
