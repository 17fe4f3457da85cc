// The QIM container through the tagged value stream.

#include "qam/format_qim.hpp"

#include "qam/image.hpp"
#include "qse/qse.hpp"

#include <limits>
#include <optional>

namespace qam {
namespace {

// Turns a layered image into one nested tagged-value Object and back. Reading happens in two
// stages: the nested Objects are first walked into plain layer records, and only when the whole
// file has parsed and the size check has passed is an image built from them. Writing checks all
// layers first, builds the full stream in memory and sends it in one call. Both directions depend
// on the reader's or writer's nesting level, so each opened Object must be closed before its
// parent goes on. The length 4 below is explicit because the text starts with a NUL, which would
// otherwise end it at once.
constexpr std::string_view MAGIC{"\0QIM", 4};
constexpr int64_t MAX_SIDE = IMAGE_MAX_SIDE;

struct Layer_Record {
    std::string name;
    Image_Format format = Image_Format::SRGB;
    int64_t width = 0;
    int64_t height = 0;
    // A view that owns nothing: what it points at must outlive the record, until the pixels are
    // copied into the image.
    std::span<const uint8_t> bytes;
    std::vector<std::pair<std::string, std::string>> metadata;  // a later key replaces an earlier one
};

// The pairs of one layer's Object; false on a value of the wrong kind.
bool read_layer(qse::Reader& r, const qse::Object& object, Layer_Record& layer) {
    // Keys may come in any order and unknown ones are passed over. A key that is absent leaves the
    // record's default, so a layer without "format" is SRGB and one without "dimensions" stays 0
    // by 0.
    while (auto pair = r.iter_object(object)) {
        const auto key = pair->key.text();
        if (!key) return false;
        const qse::Value& v = pair->value;
        if (*key == "dimensions") {
            const auto* d = v.get_if<qse::Int2>();
            if (!d || (*d)[0] < 1 || (*d)[1] < 1) return false;
            // Bounding both sides here also keeps the later casts to uint32_t from cutting off
            // high bits.
            if ((*d)[0] > MAX_SIDE || (*d)[1] > MAX_SIDE) {
                refuse_picture_size(uint64_t((*d)[0]), uint64_t((*d)[1]));
                return false;
            }
            layer.width = (*d)[0];
            layer.height = (*d)[1];
        } else if (*key == "format") {
            const auto format = qse::value_to_enum(qse::enum_info<Image_Format>(), v);
            if (!format) return false;
            layer.format = static_cast<Image_Format>(*format);
        } else if (*key == "image_data") {
            const auto* b = v.get_if<qse::Bytes>();
            if (!b) return false;
            layer.bytes = b->data;
        } else if (*key == "metadata") {
            const auto* m = v.get_if<qse::Object>();
            if (!m) return false;
            // A second "metadata" Object replaces the first as a whole; the two are not merged.
            layer.metadata.clear();
            while (auto entry = r.iter_object(*m)) {
                const auto k = entry->key.text();
                const auto value = entry->value.text();
                if (!k || !value) return false;
                bool replaced = false;
                // A repeated key keeps its first position and takes the last value: a=1, b=2, a=3
                // ends as a=3, b=2.
                for (auto& [ek, ev] : layer.metadata)
                    if (ek == *k) {
                        ev = *value;
                        replaced = true;
                    }
                if (!replaced) layer.metadata.emplace_back(std::string(*k), std::string(*value));
            }
            if (r.level >= m->level) return false;  // the Object was cut short
        }
    }
    // The loop also stops when the data runs out, so its end proves nothing. Only a level below
    // the Object's own shows that its end was read.
    return r.level < object.level;
}

}  // namespace

// Gives null on any failure; on success the caller owns the returned Image.
void* image_read_qim_untyped(Context&, qio::Stream& s, uint64_t) {
    std::vector<uint8_t> file;
    if (!read_whole(s, file)) return nullptr;
    qse::Reader r(file);
    const qse::Value root_value = r.read();
    const auto* root = root_value.get_if<qse::Object>();
    if (!root) return nullptr;
    std::vector<Layer_Record> layers;
    while (auto pair = r.iter_object(*root)) {
        const auto key = pair->key.text();
        if (!key) return nullptr;
        if (*key == "version") {
            const auto* version = pair->value.get_if<int64_t>();
            if (!version || *version != QIM_VERSION) return nullptr;
        } else if (*key == "layers") {
            const auto* object = pair->value.get_if<qse::Object>();
            if (!object) return nullptr;
            while (auto entry = r.iter_object(*object)) {
                const auto name = entry->key.text();
                const auto* layer_object = entry->value.get_if<qse::Object>();
                if (!name || !layer_object) return nullptr;
                Layer_Record layer;
                layer.name = *name;
                if (!read_layer(r, *layer_object, layer)) return nullptr;
                layers.push_back(std::move(layer));
            }
            if (r.level >= object->level) return nullptr;
        }
    }
    if (r.level >= root->level) return nullptr;  // the file ends inside the root Object

    // A layer without pixel bytes reads as zeros; those zeros may not
    // outweigh the file, or a few bytes could claim gigabytes.
    uint64_t zeros = 0;
    for (const Layer_Record& l : layers) {
        if (!l.bytes.empty() || !valid_format(l.format)) continue;
        zeros += layer_byte_count(l.format, static_cast<uint32_t>(l.width), static_cast<uint32_t>(l.height));
        // Tested after each addition, so the sum is over all such layers: in a 100-byte file, two
        // that need 60 bytes each pass at 60 and are refused at 120.
        if (zeros > file.size()) return nullptr;
    }

    std::unique_ptr<Image> image = image_new("");
    if (!image) return nullptr;
    for (const Layer_Record& l : layers) {
        std::span<uint8_t> bytes(const_cast<uint8_t*>(l.bytes.data()), l.bytes.size());
        Image_Layer* layer = image_add_layer(*image, l.name, l.format, static_cast<uint32_t>(l.width),
                                             static_cast<uint32_t>(l.height), bytes, Layer_Data_Mode::Copy);
        if (!layer) return nullptr;
        for (const auto& [k, v] : l.metadata) image_layer_add_metadata(*layer, k, v);
    }
    return image.release();
}

bool image_write_qim_qio(Context&, qio::Stream& dst, void* data, uint64_t) {
    const auto* image = static_cast<const Image*>(data);
    if (!image || !dst.ok) return false;
    // Runs over all layers before anything is written, so a refused image leaves the destination
    // untouched.
    for (const auto& l : image->layers)
        if (l->data.size() > std::numeric_limits<uint32_t>::max() || !valid_format(l->format)) return false;
    qse::Writer w;
    w.begin_object();
    w.write("magic");
    w.write(MAGIC);
    w.write("version");
    w.write(QIM_VERSION);
    w.write("layers");
    w.begin_object();
    for (const auto& l : image->layers) {
        w.write(l->name);
        w.begin_object();
        w.write("dimensions");
        w.write(qse::Int2{int64_t(l->width), int64_t(l->height)});
        w.write("format");
        // Stored by name, not number, so renaming an enumerator changes the format on disk.
        w.write(qse::enum_name(l->format));
        w.write("image_data");
        w.write(qse::Bytes{l->data});
        w.write("metadata");
        w.begin_object();
        for (const auto& [k, v] : l->metadata) {
            w.write(k);
            w.write(v);
        }
        // Closes "metadata", then the layer itself.
        w.end();
        w.end();
    }
    w.end();
    w.end();
    const std::span<const uint8_t> bytes = w.data();
    return qio::stream_write(dst, bytes.data(), bytes.size());
}

}  // namespace qam
