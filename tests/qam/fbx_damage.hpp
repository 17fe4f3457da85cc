#pragma once
// A binary FBX file with a damaged compressed array, made from a sound one.
// assimp's writer stores arrays uncompressed, so the array is first stored
// zlib-compressed in place (the bytes it saves become a raw property of the
// same node, so no offset of the file moves), then bytes in the middle of
// its compressed payload are changed: the stream fails zlib's check, as a
// strict reader sees it.

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fbx_test {

// Where an array property lies: its node's record and its type byte.
struct Array_Site {
    size_t node = 0;      // the record's first byte
    size_t property = 0;  // the type byte
    uint32_t count = 0;   // its elements
};

namespace detail {

inline uint64_t word_at(const std::string& f, size_t at, size_t word) {
    uint64_t v = 0;
    std::memcpy(&v, f.data() + at, word);
    return v;
}

// Walks the node at `pos`; keeps the largest array of a node named `array`.
inline bool walk(const std::string& f, size_t word, size_t& pos, size_t limit, std::string_view array,
                 std::optional<Array_Site>& found) {
    if (pos + 3 * word + 1 > limit) return false;
    const uint64_t end = word_at(f, pos, word);
    if (end == 0) return false;
    const uint64_t count = word_at(f, pos + word, word);
    const uint64_t bytes = word_at(f, pos + 2 * word, word);
    const size_t name_size = uint8_t(f[pos + 3 * word]);
    const std::string name = f.substr(pos + 3 * word + 1, name_size);
    size_t p = pos + 3 * word + 1 + name_size;
    const size_t properties_end = p + bytes;
    for (uint64_t k = 0; k < count && p < properties_end; ++k) {
        const char type = f[p];
        const size_t at = p++;
        switch (type) {
            case 'C': p += 1; break;
            case 'Y': p += 2; break;
            case 'I': case 'F': p += 4; break;
            case 'D': case 'L': p += 8; break;
            case 'S': case 'R': {
                p += 4 + size_t(word_at(f, p, 4));
                break;
            }
            case 'f': case 'i': case 'd': case 'l': case 'b':
                if (name == array && (!found || word_at(f, p, 4) > found->count))
                    found = Array_Site{pos, at, uint32_t(word_at(f, p, 4))};
                p += 12 + size_t(word_at(f, p + 8, 4));
                break;
            default: return false;
        }
    }
    for (size_t c = properties_end; c + 3 * word + 1 < end;)
        if (!walk(f, word, c, end, array, found)) break;
    pos = end;
    return true;
}

}  // namespace detail

// The array of a node named `array` with the most elements (the largest
// mesh's "Vertices").
inline std::optional<Array_Site> find_array(const std::string& fbx, std::string_view array) {
    if (fbx.size() < 27 || fbx.compare(0, 20, "Kaydara FBX Binary  ") != 0) return std::nullopt;
    uint32_t version = 0;
    std::memcpy(&version, fbx.data() + 23, 4);
    const size_t word = version >= 7500 ? 8 : 4;
    std::optional<Array_Site> found;
    for (size_t pos = 27; pos < fbx.size();)
        if (!detail::walk(fbx, word, pos, fbx.size(), array, found)) break;
    return found;
}

// Stores the (uncompressed) array at `site` compressed; the offset of its
// compressed payload and its size, or nothing when it does not shrink.
inline std::optional<std::pair<size_t, size_t>> compress_array(std::string& fbx, const Array_Site& site) {
    uint32_t version = 0;
    std::memcpy(&version, fbx.data() + 23, 4);
    const size_t word = version >= 7500 ? 8 : 4;
    const size_t at = site.property;
    uint32_t count, encoding, stored;
    std::memcpy(&count, fbx.data() + at + 1, 4);
    std::memcpy(&encoding, fbx.data() + at + 5, 4);
    std::memcpy(&stored, fbx.data() + at + 9, 4);
    if (encoding != 0) return std::nullopt;
    std::vector<uint8_t> packed(compressBound(stored));
    uLongf packed_size = uLongf(packed.size());
    if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(fbx.data() + at + 13), stored, 9) != Z_OK)
        return std::nullopt;
    // The array's new form, then a raw property holding the bytes it saves.
    if (packed_size + 5 > stored) return std::nullopt;
    std::string replaced(1, fbx[at]);
    const uint32_t one = 1, size = uint32_t(packed_size), rest = uint32_t(stored - packed_size - 5);
    replaced.append(reinterpret_cast<const char*>(&count), 4);
    replaced.append(reinterpret_cast<const char*>(&one), 4);
    replaced.append(reinterpret_cast<const char*>(&size), 4);
    replaced.append(reinterpret_cast<const char*>(packed.data()), packed_size);
    replaced += 'R';
    replaced.append(reinterpret_cast<const char*>(&rest), 4);
    replaced.append(rest, '\0');
    fbx.replace(at, 13 + stored, replaced);
    uint64_t properties = detail::word_at(fbx, site.node + word, word) + 1;
    std::memcpy(fbx.data() + site.node + word, &properties, word);
    return std::pair<size_t, size_t>{at + 13, size_t(packed_size)};
}

// The sound file with the largest array named `array` compressed, and the
// same with bytes in the middle of that array's compressed payload changed;
// empty strings when the file has no such array.
struct Damaged_Fixture {
    std::string sound, damaged;
};
inline Damaged_Fixture damage_array(const std::string& fbx, std::string_view array) {
    Damaged_Fixture out;
    const std::optional<Array_Site> site = find_array(fbx, array);
    if (!site) return out;
    std::string sound = fbx;
    const auto payload = compress_array(sound, *site);
    if (!payload || payload->second < 16) return out;
    std::string damaged = sound;
    for (size_t k = 0; k < 4; ++k) damaged[payload->first + payload->second / 2 + k] ^= char(0x5a);
    out.sound = std::move(sound);
    out.damaged = std::move(damaged);
    return out;
}

}  // namespace fbx_test

namespace fbx_test {

// ---------------------------------------------------------------- the node tree, edited

// A binary FBX file as a tree of nodes, each property kept as its bytes
// (type byte first), so that a test can change, add or remove nodes and
// properties and write the file again with every offset worked out anew.
struct Fbx_Node {
    std::string name;
    std::vector<std::string> properties;
    std::vector<Fbx_Node> children;
};
struct Fbx_File {
    std::string header;  // magic and version
    size_t word = 4;     // bytes per offset: 8 from version 7500 on
    std::vector<Fbx_Node> top;
    std::string footer;  // after the top-level null record
};

namespace detail {

inline bool read_node(const std::string& f, size_t word, size_t& pos, size_t limit, Fbx_Node& out, bool& null) {
    null = false;
    const size_t head = 3 * word + 1;
    if (pos + head > limit) return false;
    const uint64_t end = word_at(f, pos, word);
    if (end == 0) {
        null = true;
        pos += head;
        return true;
    }
    const uint64_t count = word_at(f, pos + word, word);
    const uint64_t bytes = word_at(f, pos + 2 * word, word);
    const size_t name_size = uint8_t(f[pos + 3 * word]);
    if (end > limit || pos + head + name_size + bytes > end) return false;
    out.name = f.substr(pos + head, name_size);
    size_t p = pos + head + name_size;
    for (uint64_t k = 0; k < count; ++k) {
        const size_t at = p++;
        switch (f[at]) {
            case 'C': p += 1; break;
            case 'Y': p += 2; break;
            case 'I': case 'F': p += 4; break;
            case 'D': case 'L': p += 8; break;
            case 'S': case 'R': p += 4 + size_t(word_at(f, p, 4)); break;
            case 'f': case 'i': case 'd': case 'l': case 'b': case 'c': p += 12 + size_t(word_at(f, p + 8, 4)); break;
            default: return false;
        }
        out.properties.push_back(f.substr(at, p - at));
    }
    for (size_t c = pos + head + name_size + bytes; c + head <= end;) {
        Fbx_Node child;
        bool at_null = false;
        if (!read_node(f, word, c, end, child, at_null)) return false;
        if (at_null) break;
        out.children.push_back(std::move(child));
    }
    pos = end;
    return true;
}

inline void write_node(std::string& out, size_t word, const Fbx_Node& n) {
    const size_t start = out.size();
    std::string properties;
    for (const std::string& p : n.properties) properties += p;
    const auto put = [&](uint64_t v) { out.append(reinterpret_cast<const char*>(&v), word); };
    put(0);
    put(n.properties.size());
    put(properties.size());
    out += char(n.name.size());
    out += n.name;
    out += properties;
    for (const Fbx_Node& c : n.children) write_node(out, word, c);
    if (!n.children.empty() || n.properties.empty()) out.append(3 * word + 1, '\0');
    const uint64_t end = out.size();
    std::memcpy(out.data() + start, &end, word);
}

}  // namespace detail

inline std::optional<Fbx_File> parse_fbx(const std::string& f) {
    if (f.size() < 27 || f.compare(0, 20, "Kaydara FBX Binary  ") != 0) return std::nullopt;
    Fbx_File out;
    out.header = f.substr(0, 27);
    uint32_t version = 0;
    std::memcpy(&version, f.data() + 23, 4);
    out.word = version >= 7500 ? 8 : 4;
    size_t pos = 27;
    for (;;) {
        Fbx_Node n;
        bool null = false;
        if (!detail::read_node(f, out.word, pos, f.size(), n, null)) return std::nullopt;
        if (null) break;
        out.top.push_back(std::move(n));
    }
    out.footer = f.substr(pos);
    return out;
}

inline std::string write_fbx(const Fbx_File& file) {
    std::string out = file.header;
    for (const Fbx_Node& n : file.top) detail::write_node(out, file.word, n);
    out.append(3 * file.word + 1, '\0');
    return out + file.footer;
}

// Properties as the format stores them.
inline std::string int_property(int32_t v) {
    return 'I' + std::string(reinterpret_cast<const char*>(&v), 4);
}
inline std::string text_property(const std::string& s) {
    const auto n = uint32_t(s.size());
    return 'S' + std::string(reinterpret_cast<const char*>(&n), 4) + s;
}
inline std::string array_property(char type, uint32_t count, uint32_t encoding, const std::string& bytes) {
    const uint32_t stored = uint32_t(bytes.size());
    std::string p(1, type);
    p.append(reinterpret_cast<const char*>(&count), 4);
    p.append(reinterpret_cast<const char*>(&encoding), 4);
    p.append(reinterpret_cast<const char*>(&stored), 4);
    return p + bytes;
}
inline int64_t id_of(const Fbx_Node& object) {
    int64_t id = 0;
    if (!object.properties.empty() && object.properties[0].size() == 9 && object.properties[0][0] == 'L')
        std::memcpy(&id, object.properties[0].data() + 1, 8);
    return id;
}

inline Fbx_Node* child_named(std::vector<Fbx_Node>& nodes, std::string_view name) {
    for (Fbx_Node& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

// The geometry the file connects to the model named `model` (its stored
// name "Hull\0\1Model"); null when there is none.
inline Fbx_Node* geometry_of(Fbx_File& file, std::string_view model) {
    Fbx_Node* objects = child_named(file.top, "Objects");
    Fbx_Node* connections = child_named(file.top, "Connections");
    if (!objects || !connections) return nullptr;
    int64_t model_id = 0;
    const std::string stored = text_property(std::string(model) + std::string("\0\1Model", 7));
    for (const Fbx_Node& o : objects->children)
        if (o.name == "Model" && o.properties.size() > 1 && o.properties[1] == stored) model_id = id_of(o);
    for (const Fbx_Node& c : connections->children) {
        if (c.properties.size() < 3) continue;
        int64_t from = 0, to = 0;
        std::memcpy(&from, c.properties[1].data() + 1, 8);
        std::memcpy(&to, c.properties[2].data() + 1, 8);
        if (to != model_id) continue;
        for (Fbx_Node& o : objects->children)
            if (o.name == "Geometry" && id_of(o) == from) return &o;
    }
    return nullptr;
}

// ---------------------------------------------------------------- two geometries on one model

// A binary file of two meshes on models "Box" and "Hull" with one material
// (box_and_hull.fbx of tests/qam/data: a triangle and 960 triangles, as the
// program's writer writes them) made into one model "Hull" carrying two
// geometries: "Hull" (given `materials` of one,
// two or three by polygon, and linked to its model twice when asked) and
// "Box", which may be damaged so that assimp's reader drops it and reads
// on. With `named` false both geometries keep the writer's empty names.
// Empty when the file is not that one.
struct Geometry_Pair {
    int materials = 1;
    bool linked_twice = false;
    enum class Box { Intact, Integer_Vertices, Real_Indices } box = Box::Intact;
    bool named = true;
};
inline std::string geometry_pair(const std::string& box_and_hull, const Geometry_Pair& pair) {
    std::optional<Fbx_File> file = parse_fbx(box_and_hull);
    if (!file) return {};
    Fbx_Node* hull = geometry_of(*file, "Hull");
    Fbx_Node* box = geometry_of(*file, "Box");
    Fbx_Node* objects = child_named(file->top, "Objects");
    Fbx_Node* connections = child_named(file->top, "Connections");
    if (!hull || !box || !objects || !connections) return {};
    const auto id_property = [](int64_t id) { return 'L' + std::string(reinterpret_cast<const char*>(&id), 8); };
    const auto ints = [](const std::vector<int32_t>& v) {
        return array_property('i', uint32_t(v.size()), 0,
                              std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    };
    const int64_t hull_id = id_of(*hull), box_id = id_of(*box);
    int64_t hull_model = 0, material = 0;
    for (const Fbx_Node& c : connections->children) {
        if (c.properties.size() < 3) continue;
        if (c.properties[1] == id_property(hull_id)) std::memcpy(&hull_model, c.properties[2].data() + 1, 8);
    }
    for (const Fbx_Node& o : objects->children)
        if (o.name == "Material") material = id_of(o);
    if (hull_model == 0 || material == 0) return {};
    if (pair.named) {
        hull->properties[1] = text_property(std::string("Hull\0\1Geometry", 14));
        box->properties[1] = text_property(std::string("Box\0\1Geometry", 13));
    }
    // The box's geometry moves to the hull's model.
    for (Fbx_Node& c : connections->children)
        if (c.properties.size() >= 3 && c.properties[1] == id_property(box_id)) c.properties[2] = id_property(hull_model);
    const auto connect = [&](int64_t child, int64_t parent) {
        connections->children.push_back(Fbx_Node{"C", {text_property("OO"), id_property(child), id_property(parent)}, {}});
    };
    if (pair.materials > 1) {
        // More materials on the model, and the hull's polygons spread over
        // them in runs.
        for (int k = 1; k < pair.materials; ++k) {
            Fbx_Node copy = *std::find_if(objects->children.begin(), objects->children.end(),
                                          [](const Fbx_Node& o) { return o.name == "Material"; });
            copy.properties[0] = id_property(material + 1000 * k);
            objects->children.push_back(copy);
            connect(material + 1000 * k, hull_model);
        }
        Fbx_Node* layer = child_named(hull->children, "LayerElementMaterial");
        Fbx_Node* mapping = layer ? child_named(layer->children, "MappingInformationType") : nullptr;
        Fbx_Node* indices = layer ? child_named(layer->children, "Materials") : nullptr;
        if (!mapping || !indices) return {};
        mapping->properties[0] = text_property("ByPolygon");
        // Its polygons: the indices that end one (negative), stored as is.
        Fbx_Node* polygon_list = child_named(hull->children, "PolygonVertexIndex");
        const std::string& list = polygon_list ? polygon_list->properties[0] : std::string();
        if (list.size() < 13 || list[0] != 'i' || list[5] != 0) return {};
        size_t polygons = 0;
        for (size_t at = 13; at + 4 <= list.size(); at += 4) polygons += (uint8_t(list[at + 3]) & 0x80) != 0;
        std::vector<int32_t> by_polygon(polygons);
        for (size_t p = 0; p < polygons; ++p) by_polygon[p] = int32_t(p * size_t(pair.materials) / polygons);
        indices->properties[0] = ints(by_polygon);
    }
    if (pair.linked_twice) connect(hull_id, hull_model);
    if (pair.box == Geometry_Pair::Box::Integer_Vertices) {
        // Its three points as integers: a sound length, of a type the reader
        // drops ("expected float or double array").
        child_named(box->children, "Vertices")->properties[0] = ints({0, 0, 0, 1, 0, 0, 0, 1, 0});
    } else if (pair.box == Geometry_Pair::Box::Real_Indices) {
        const double corners[] = {0, 1, -3};
        child_named(box->children, "PolygonVertexIndex")->properties[0] =
            array_property('d', 3, 0, std::string(reinterpret_cast<const char*>(corners), sizeof corners));
    }
    return write_fbx(*file);
}

// ---------------------------------------------------------------- three geometries on four models

// Where each object of the file's "Objects" section lies: its id and the
// offset of its record.
inline std::vector<std::pair<int64_t, size_t>> object_records(const std::string& fbx) {
    std::vector<std::pair<int64_t, size_t>> out;
    const std::optional<Fbx_File> file = parse_fbx(fbx);
    if (!file) return out;
    const size_t word = file->word, head = 3 * word + 1;
    const auto properties_end = [&](size_t pos) {
        return pos + head + uint8_t(fbx[pos + 3 * word]) + size_t(detail::word_at(fbx, pos + 2 * word, word));
    };
    for (size_t pos = 27; pos + head <= fbx.size() && detail::word_at(fbx, pos, word) != 0;
         pos = size_t(detail::word_at(fbx, pos, word))) {
        if (fbx.compare(pos + head, uint8_t(fbx[pos + 3 * word]), "Objects") != 0) continue;
        const size_t end = size_t(detail::word_at(fbx, pos, word));
        for (size_t c = properties_end(pos); c + head <= end && detail::word_at(fbx, c, word) != 0;
             c = size_t(detail::word_at(fbx, c, word))) {
            int64_t id = 0;
            const size_t at = c + head + uint8_t(fbx[c + 3 * word]);
            if (fbx[at] == 'L') std::memcpy(&id, fbx.data() + at + 1, 8);
            out.emplace_back(id, c);
        }
    }
    return out;
}

// A scene of three geometries made from the two-mesh file (box_and_hull.fbx
// of tests/qam/data, a triangle and 960 triangles, as the program's writer
// writes them): "TriMatMesh" (the hull) with its polygons spread over three
// materials on the model "TriMat", "InstMesh" (the triangle) on the models
// "InstA" and "InstB", and "PlainMesh" (a second triangle) on the model
// "Plain": six meshes when sound. The geometries' names may coincide, and
// one of them may have its "Vertices" retyped as 64-bit integers, which the
// reader drops ("expected float or double array").
struct Three_Geometries {
    enum class Names {
        Own,              // as above
        Same,             // TriMatMesh and PlainMesh both named "Same"
        Like_A_Model,     // TriMatMesh unnamed (its meshes take its model's name), PlainMesh named "TriMat"
        Unnamed_Together  // both unnamed, PlainMesh moved onto TriMat
    } names = Names::Own;
    enum class Lost { None, Plain, Three_Materials } lost = Lost::None;
};
struct Three_Geometries_File {
    std::string bytes;  // empty when the two-mesh file is not that one
    size_t three_materials_at = 0, plain_at = 0;  // their geometry records
};
inline Three_Geometries_File three_geometries(const std::string& box_and_hull, const Three_Geometries& made) {
    using Names = Three_Geometries::Names;
    using Lost = Three_Geometries::Lost;
    Three_Geometries_File out;
    std::optional<Fbx_File> file = parse_fbx(box_and_hull);
    if (!file) return out;
    Fbx_Node* objects = child_named(file->top, "Objects");
    Fbx_Node* connections = child_named(file->top, "Connections");
    Fbx_Node* hull = geometry_of(*file, "Hull");
    Fbx_Node* box = geometry_of(*file, "Box");
    if (!objects || !connections || !hull || !box) return out;
    const auto id_property = [](int64_t id) { return 'L' + std::string(reinterpret_cast<const char*>(&id), 8); };
    const auto link_from = [&](int64_t id) {
        int64_t to = 0;
        for (const Fbx_Node& c : connections->children)
            if (c.properties.size() >= 3 && c.properties[1] == id_property(id)) std::memcpy(&to, c.properties[2].data() + 1, 8);
        return to;
    };
    const auto connect = [&](int64_t child, int64_t parent) {
        connections->children.push_back(Fbx_Node{"C", {text_property("OO"), id_property(child), id_property(parent)}, {}});
    };
    const auto find_object = [&](int64_t id) -> Fbx_Node* {
        for (Fbx_Node& o : objects->children)
            if (id_of(o) == id) return &o;
        return nullptr;
    };
    const auto name_geometry = [](Fbx_Node& g, const std::string& name) {
        g.properties[1] = text_property(name + std::string("\0\1Geometry", 10));
    };
    const int64_t hull_id = id_of(*hull), box_id = id_of(*box);
    const int64_t hull_model = link_from(hull_id), box_model = link_from(box_id);
    int64_t material = 0;
    for (const Fbx_Node& o : objects->children)
        if (o.name == "Material") material = id_of(o);
    Fbx_Node* tri_model = find_object(hull_model);
    Fbx_Node* inst_model = find_object(box_model);
    if (!tri_model || !inst_model || material == 0) return out;
    tri_model->properties[1] = text_property(std::string("TriMat\0\1Model", 13));
    inst_model->properties[1] = text_property(std::string("InstA\0\1Model", 12));

    // Objects added go in at the end, once no pointer into the list is used.
    std::vector<Fbx_Node> added;
    // The hull's polygons over three materials, in runs.
    for (int k = 1; k < 3; ++k) {
        Fbx_Node copy = *find_object(material);
        copy.properties[0] = id_property(material + 1000 * k);
        added.push_back(std::move(copy));
        connect(material + 1000 * k, hull_model);
    }
    Fbx_Node* layer = child_named(hull->children, "LayerElementMaterial");
    Fbx_Node* mapping = layer ? child_named(layer->children, "MappingInformationType") : nullptr;
    Fbx_Node* indices = layer ? child_named(layer->children, "Materials") : nullptr;
    Fbx_Node* polygon_list = child_named(hull->children, "PolygonVertexIndex");
    if (!mapping || !indices || !polygon_list) return out;
    mapping->properties[0] = text_property("ByPolygon");
    const std::string& list = polygon_list->properties[0];
    if (list.size() < 13 || list[0] != 'i' || list[5] != 0) return out;
    size_t polygons = 0;
    for (size_t at = 13; at + 4 <= list.size(); at += 4) polygons += (uint8_t(list[at + 3]) & 0x80) != 0;
    std::string by_polygon;
    for (size_t p = 0; p < polygons; ++p) {
        const int32_t m = int32_t(p * 3 / polygons);
        by_polygon.append(reinterpret_cast<const char*>(&m), 4);
    }
    indices->properties[0] = array_property('i', uint32_t(polygons), 0, by_polygon);

    // The triangle placed twice, and a copy of it on a model of its own.
    const int64_t inst_b = box_model + 100, plain_model = box_model + 200, plain_id = box_id + 300;
    Fbx_Node second = *inst_model;
    second.properties[0] = id_property(inst_b);
    second.properties[1] = text_property(std::string("InstB\0\1Model", 12));
    Fbx_Node plain_holder = *inst_model;
    plain_holder.properties[0] = id_property(plain_model);
    plain_holder.properties[1] = text_property(std::string("Plain\0\1Model", 12));
    Fbx_Node plain = *box;
    plain.properties[0] = id_property(plain_id);
    added.push_back(std::move(second));
    added.push_back(std::move(plain_holder));
    added.push_back(std::move(plain));
    for (Fbx_Node& o : added) objects->children.push_back(std::move(o));
    connect(inst_b, 0);
    connect(box_id, inst_b);
    connect(material, inst_b);
    connect(plain_model, 0);
    connect(plain_id, made.names == Names::Unnamed_Together ? hull_model : plain_model);
    connect(material, plain_model);

    Fbx_Node* tri = find_object(hull_id);
    Fbx_Node* plain_geometry = find_object(plain_id);
    name_geometry(*find_object(box_id), "InstMesh");
    switch (made.names) {
        case Names::Own:
            name_geometry(*tri, "TriMatMesh");
            name_geometry(*plain_geometry, "PlainMesh");
            break;
        case Names::Same:
            name_geometry(*tri, "Same");
            name_geometry(*plain_geometry, "Same");
            break;
        case Names::Like_A_Model: name_geometry(*plain_geometry, "TriMat"); break;
        case Names::Unnamed_Together: break;
    }
    if (made.lost != Lost::None) {
        Fbx_Node* lost = made.lost == Lost::Plain ? plain_geometry : tri;
        child_named(lost->children, "Vertices")->properties[0][0] = 'l';
    }
    out.bytes = write_fbx(*file);
    for (const auto& [id, at] : object_records(out.bytes)) {
        if (id == hull_id) out.three_materials_at = at;
        if (id == plain_id) out.plain_at = at;
    }
    return out;
}

// A zlib stream that inflates to exactly `bytes` zero bytes, made without
// compressing them all: after a full flush the compressor starts afresh,
// so every whole MiB of zeros compresses to the same block, which is
// repeated; the check value of n zeros is (n mod 65521) << 16 | 1.
inline std::string zeros_stream(uint64_t bytes) {
    constexpr size_t CHUNK = size_t(1) << 20;
    const std::string zeros(CHUNK, '\0');
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    const auto deflate_part = [&](size_t n, int flush) {
        std::string out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(n);
        char buffer[16384];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    std::string out = "\x78\xda";
    const uint64_t whole = bytes / CHUNK;
    std::string block;
    for (uint64_t k = 0; k < whole; ++k) {
        if (k == 0) block = deflate_part(CHUNK, Z_FULL_FLUSH);
        out += block;
    }
    out += deflate_part(size_t(bytes % CHUNK), Z_FINISH);
    deflateEnd(&z);
    const uint32_t check = uint32_t(bytes % 65521) << 16 | 1;
    for (int shift = 24; shift >= 0; shift -= 8) out += char((check >> shift) & 0xff);
    return out;
}

}  // namespace fbx_test
