#include "qam/fbx/attributes.hpp"

#include "qam/fbx/binary.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_set>
#include <zlib.h>

namespace fbx {
namespace {

// Deep enough for every FBX file; a file nested deeper is refused rather
// than read with the stack.
constexpr int MAX_DEPTH = 32;

struct Value {
    // Array: a binary array property, `integer` its element count; its
    // type, encoding and stored bytes (`at`, `stored`) in the file.
    enum Kind : uint8_t { Number, Integer, Text, Array } kind = Number;
    char array_type = 0;
    uint32_t encoding = 0;
    uint64_t at = 0, stored = 0;
    double number = 0;
    int64_t integer = 0;
    std::string text;
    // The value as assimp reads an object's id from it: a binary integer,
    // or the digits a text token starts with (none: 0), in 64 bits.
    std::optional<int64_t> id;
    double as_number() const { return kind == Integer ? double(integer) : number; }
};

struct Node {
    std::string name;
    std::vector<Value> values;
    std::vector<Node> children;
    uint64_t begin = 0, end = 0;  // the record's bytes in the file
};

// The vertex layers (normals, UVs, colours, tangents, binormals): their
// layer element, data and index names. Tangents and binormals go by either
// name; the index's name follows the data's.
struct Vertex_Layer {
    std::string_view type, data, index, other_data, other_index;
};
constexpr Vertex_Layer vertex_layers[] = {
    {"LayerElementNormal", "Normals", "NormalsIndex", "", ""},
    {"LayerElementUV", "UV", "UVIndex", "", ""},
    {"LayerElementColor", "Colors", "ColorIndex", "", ""},
    {"LayerElementTangent", "Tangents", "TangentsIndex", "Tangent", "TangentIndex"},
    {"LayerElementBinormal", "Binormals", "BinormalsIndex", "Binormal", "BinormalIndex"},
};

// Only the records that hold what is looked for are kept: the attributes,
// the models and their connections, the class defaults, and the geometries
// with their polygon lists, material layers and how their vertex layers
// map. A text file's long number lists ("a" of polygons, materials and
// vertex layer indices) keep only their place: their numbers are read from
// the file when they are looked at.
struct Keep {
    bool keep = false;
    bool children = false;
    bool values = true;
};
Keep keep(std::string_view parent, std::string_view name, int depth) {
    if (depth == 0) {
        const bool section = name == "Objects" || name == "Definitions" || name == "Connections";
        return {section, section};
    }
    struct Row {
        std::string_view parent, name;
        bool children;
    };
    static constexpr Row rows[] = {
        {"Objects", "NodeAttribute", true},        {"Objects", "Model", false},
        {"Objects", "Geometry", true},             {"Geometry", "PolygonVertexIndex", true},
        {"Geometry", "Vertices", true},            {"Objects", "Deformer", true},
        {"Geometry", "Layer", true},               {"Layer", "LayerElement", true},
        {"LayerElement", "Type", false},           {"LayerElement", "TypedIndex", false},
        {"Geometry", "LayerElementMaterial", true}, {"LayerElementMaterial", "MappingInformationType", false},
        {"LayerElementMaterial", "ReferenceInformationType", false}, {"LayerElementMaterial", "Materials", true},
        {"Deformer", "Indexes", true},             {"Indexes", "a", false},
        {"Definitions", "ObjectType", true},       {"Connections", "C", false},
        {"NodeAttribute", "Properties70", true},   {"ObjectType", "PropertyTemplate", true},
        {"PropertyTemplate", "Properties70", true}, {"Properties70", "P", false},
    };
    for (const Row& r : rows)
        if (r.parent == parent && r.name == name) return {true, r.children};
    // The vertex layers: how they map, whether they hold data, and their
    // index lists.
    for (const Vertex_Layer& l : vertex_layers) {
        if (parent == "Geometry" && name == l.type) return {true, true};
        if (parent != l.type) continue;
        if (name == "MappingInformationType" || name == "ReferenceInformationType" || name == l.data ||
            (!l.other_data.empty() && name == l.other_data))
            return {true, false};
        if (name == l.index || (!l.other_index.empty() && name == l.other_index)) return {true, true};
    }
    if (name == "a" && (parent == "PolygonVertexIndex" || parent == "Materials" || parent == "Vertices"))
        return {true, false, false};
    for (const Vertex_Layer& l : vertex_layers)
        if (name == "a" && (parent == l.index || (!l.other_index.empty() && parent == l.other_index)))
            return {true, false, false};
    return {};
}

// ---------------------------------------------------------------- binary

struct Binary {
    std::span<const uint8_t> b;
    uint64_t word = 4;  // bytes per offset and count: 8 from version 7500 on

    uint64_t number(uint64_t at, uint64_t n) const {
        uint64_t v = 0;
        for (uint64_t i = 0; i < n; ++i) v |= uint64_t(b[at + i]) << (8 * i);
        return v;
    }
    template <class T>
    T real(uint64_t at) const {
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        const auto bits = Bits(number(at, sizeof(T)));
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // The property list of a node, from `at` up to `end`.
    bool values(uint64_t at, uint64_t end, uint64_t count, std::vector<Value>* out) const {
        for (uint64_t i = 0; i < count; ++i) {
            if (at >= end) return false;
            const char type = char(b[at++]);
            Value v;
            uint64_t size = 0;
            switch (type) {
                case 'C': size = 1; v.kind = Value::Integer; break;
                case 'Y': size = 2; v.kind = Value::Integer; break;
                case 'I': size = 4; v.kind = Value::Integer; break;
                case 'L': size = 8; v.kind = Value::Integer; break;
                case 'F': size = 4; break;
                case 'D': size = 8; break;
                case 'S': case 'R':
                    if (end - at < 4) return false;
                    size = number(at, 4);
                    at += 4;
                    v.kind = Value::Text;
                    break;
                case 'f': case 'd': case 'l': case 'i': case 'b': case 'c':
                    // An array: count, encoding, stored length, the bytes. Only
                    // its count is looked at.
                    if (end - at < 12) return false;
                    v.kind = Value::Array;
                    v.array_type = type;
                    v.integer = int64_t(number(at, 4));
                    v.encoding = uint32_t(number(at + 4, 4));
                    size = number(at + 8, 4);
                    at += 12;
                    v.at = at;
                    v.stored = size;
                    if (size > end - at) return false;
                    at += size;
                    if (out) out->push_back(std::move(v));
                    continue;
                default: return false;
            }
            if (size > end - at) return false;
            if (type == 'F') v.number = real<float>(at);
            else if (type == 'D') v.number = real<double>(at);
            else if (v.kind == Value::Text) v.text.assign(reinterpret_cast<const char*>(b.data() + at), size);
            else {
                const uint64_t u = number(at, size);
                const int shift = int(64 - 8 * size);
                v.integer = int64_t(u << shift) >> shift;  // sign-extended
                v.id = v.integer;
            }
            at += size;
            if (out) out->push_back(std::move(v));
        }
        return true;
    }

    // One node record at `pos`, within `limit`; `pos` moves past it. `null`
    // is set at the null record that ends a list.
    bool node(uint64_t& pos, uint64_t limit, std::string_view parent, int depth, std::vector<Node>* out,
              bool& null) const {
        null = false;
        const uint64_t head = 3 * word + 1;
        if (depth > MAX_DEPTH || limit < pos || limit - pos < head) return false;
        const uint64_t end = number(pos, word), count = number(pos + word, word),
                       property_bytes = number(pos + 2 * word, word), name_size = b[pos + 3 * word];
        if (end == 0) {
            null = true;
            pos += head;
            return true;
        }
        const uint64_t name_at = pos + head;
        if (end > limit || end < name_at || name_size > end - name_at || property_bytes > end - name_at - name_size)
            return false;
        const std::string_view name(reinterpret_cast<const char*>(b.data() + name_at), name_size);
        const uint64_t properties_at = name_at + name_size, children_at = properties_at + property_bytes;
        const Keep k = out ? keep(parent, name, depth) : Keep{};
        Node* kept = nullptr;
        if (k.keep) {
            kept = &out->emplace_back();
            kept->name = name;
            kept->begin = pos;
            kept->end = end;
            if (!values(properties_at, children_at, count, k.values ? &kept->values : nullptr)) return false;
        }
        if (k.children) {
            for (uint64_t c = children_at; c < end;) {
                bool at_null = false;
                if (!node(c, end, name, depth + 1, &kept->children, at_null)) return false;
                if (at_null) break;
            }
        }
        pos = end;
        return true;
    }

    bool read(std::vector<Node>& top) const {
        uint64_t pos = 27;  // magic, 0x1A 0x00, version
        while (pos < b.size()) {
            bool null = false;
            if (!node(pos, b.size(), {}, 0, &top, null)) return false;
            if (null) break;
        }
        return true;
    }
};

// ---------------------------------------------------------------- text

// assimp's text tokenizer ends a line (and a comment) at "\r", "\n" and
// "\f", each one a line of its own in the places its messages name, and
// takes those, spaces, tabs and NUL for the space between tokens. A record
// is read, and placed, as it reads it: a list "0,1\f}" holds two numbers.
constexpr bool reader_line_end(char c) { return c == '\r' || c == '\n' || c == '\f' || c == '\0'; }
constexpr bool reader_space(char c) { return c == ' ' || c == '\t' || reader_line_end(c); }

// An integer of a text array as assimp reads it: an optional sign, then
// digits to the token's end (a lone sign is 0), kept in 32 bits as they
// wrap. Nothing when the token is no integer (assimp then drops the object
// that holds it, naming the place).
std::optional<int64_t> reader_int(std::string_view token) {
    if (token.empty()) return std::nullopt;
    size_t at = 0;
    const bool negative = token[0] == '-';
    if (negative || token[0] == '+') ++at;
    uint32_t v = 0;
    for (; at < token.size(); ++at) {
        if (token[at] < '0' || token[at] > '9') return std::nullopt;
        v = v * 10 + uint32_t(token[at] - '0');
    }
    if (negative) v = 0u - v;
    return int64_t(int32_t(v));
}

struct Text {
    std::string_view s;
    size_t at = 0;

    void skip_space() {
        while (at < s.size()) {
            const char c = s[at];
            if (c == ';') {
                while (at < s.size() && !reader_line_end(s[at])) ++at;
            } else if (reader_space(c)) {
                ++at;
            } else {
                break;
            }
        }
    }
    bool ends_word(char c) const {
        return reader_space(c) || c == ',' || c == '{' || c == '}' || c == ':' || c == ';' || c == '"';
    }
    std::string_view word() {
        const size_t from = at;
        while (at < s.size() && !ends_word(s[at])) ++at;
        return s.substr(from, at - from);
    }

    // One value: a quoted text, a number, or a bare word (T, Y, *count).
    bool value(Value& v) {
        skip_space();
        if (at >= s.size()) return false;
        if (s[at] == ',') {  // an empty value
            v.kind = Value::Text;
            return true;
        }
        if (s[at] == '"') {
            const size_t close = s.find('"', at + 1);
            if (close == std::string_view::npos) return false;
            v.kind = Value::Text;
            v.text.assign(s.substr(at + 1, close - at - 1));
            v.id = 0;
            at = close + 1;
            return true;
        }
        const std::string_view w = word();
        if (w.empty()) return false;
        uint64_t id = 0;
        for (size_t k = 0; k < w.size() && w[k] >= '0' && w[k] <= '9'; ++k) id = id * 10 + uint64_t(w[k] - '0');
        v.id = int64_t(id);
        const char* first = w.data();
        const char* last = w.data() + w.size();
        if (*first == '+') ++first;
        if (w.find_first_of(".eE") == std::string_view::npos) {
            v.kind = Value::Integer;
            if (std::from_chars(first, last, v.integer).ptr == last) return true;
        }
        v.kind = Value::Number;
        if (std::from_chars(first, last, v.number).ptr == last) return true;
        v.kind = Value::Text;  // a bare word
        v.text.assign(w);
        return true;
    }

    // Past the "}" that closes a scope whose "{" was just read, at `depth`,
    // without looking inside: a scope nothing is kept from costs no
    // recursion, however deep it nests.
    bool skip_scope(uint64_t depth) {
        for (const uint64_t outside = depth - 1; at < s.size();) {
            const char c = s[at++];
            if (c == '"') {
                const size_t close = s.find('"', at);
                if (close == std::string_view::npos) return false;
                at = close + 1;
            } else if (c == ';') {
                while (at < s.size() && !reader_line_end(s[at])) ++at;
            } else if (c == '{') {
                deepest = std::max(deepest, ++depth);
            } else if (c == '}' && --depth == outside) {
                return true;
            }
        }
        return false;
    }

    // The deepest scope met: assimp's reader recurses once per level.
    uint64_t deepest = 0;

    // The nodes of one scope, up to its "}" (or the end of the file at the
    // top). What is no record there (a value without a name, a stray comma
    // or scope) belongs to the record before it, as assimp's reader takes
    // it, and is passed over.
    bool scope(std::string_view parent, int depth, std::vector<Node>* out) {
        if (depth > MAX_DEPTH) return false;
        deepest = std::max(deepest, uint64_t(depth));
        for (;;) {
            skip_space();
            if (at >= s.size()) return depth == 0;
            const char c = s[at];
            if (c == '}') {
                ++at;
                return depth > 0;
            }
            if (c == '{') {
                ++at;
                if (!skip_scope(uint64_t(depth) + 1)) return false;
                continue;
            }
            if (c == ',') {
                ++at;
                continue;
            }
            if (c == '"') {
                const size_t close = s.find('"', at + 1);
                if (close == std::string_view::npos) return false;
                at = close + 1;
                continue;
            }
            const size_t begin = at;
            const std::string_view name = word();
            skip_space();
            if (at >= s.size() || s[at] != ':') continue;  // a bare value
            ++at;
            const Keep k = out ? keep(parent, name, depth) : Keep{};
            Node* kept = nullptr;
            if (k.keep) {
                kept = &out->emplace_back();
                kept->name = name;
                kept->begin = begin;
            }
            skip_space();
            if (at < s.size() && s[at] != '{' && s[at] != '}') {
                // Values up to the first one not followed by a comma, or
                // one that is none.
                for (;;) {
                    Value v;
                    if (!value(v)) {
                        if (at >= s.size()) return false;
                        break;
                    }
                    if (kept && k.values) kept->values.push_back(std::move(v));
                    skip_space();
                    if (at >= s.size() || s[at] != ',') break;
                    ++at;
                }
            }
            skip_space();
            if (at < s.size() && s[at] == '{') {
                ++at;
                if (!(k.children ? scope(name, depth + 1, &kept->children) : skip_scope(uint64_t(depth) + 1)))
                    return false;
            }
            if (kept) kept->end = at;
        }
    }
};

// ---------------------------------------------------------------- the file's records

// "Name\0\1Class" (binary) or "Class::Name" (text): the name.
std::string object_name(std::string_view full) {
    if (const size_t z = full.find(std::string_view("\0\1", 2)); z != std::string_view::npos)
        return std::string(full.substr(0, z));
    if (const size_t c = full.find("::"); c != std::string_view::npos) return std::string(full.substr(c + 2));
    return std::string(full);
}

bool is_text(const std::vector<Value>& v, size_t i) { return i < v.size() && v[i].kind == Value::Text; }
bool is_id(const std::vector<Value>& v, size_t i) { return i < v.size() && v[i].kind == Value::Integer; }
// An object's id, or an end of a link, as assimp reads it ("12a" is 12).
bool is_object_id(const std::vector<Value>& v, size_t i) { return i < v.size() && v[i].id.has_value(); }

// Calls `f(from, to)` for each link between objects ("C", kind, child id,
// parent id) of the file's "Connections" sections, in file order, as
// assimp's reader follows them: every kind but "PP" (property to
// property), one it does not know included, and an "OP" link only when
// the property it names is empty (one naming a property links no object).
template <class F>
void for_each_object_link(const std::vector<Node>& top, F f) {
    for (const Node& section : top) {
        if (section.name != "Connections") continue;
        for (const Node& c : section.children) {
            if (c.name != "C" || !is_text(c.values, 0) || !is_object_id(c.values, 1) || !is_object_id(c.values, 2))
                continue;
            const std::string& kind = c.values[0].text;
            if (kind == "PP" || (kind == "OP" && (!is_text(c.values, 3) || !c.values[3].text.empty()))) continue;
            f(*c.values[1].id, *c.values[2].id);
        }
    }
}

const Node* child(const Node& n, std::string_view name) {
    for (const Node& c : n.children)
        if (c.name == name) return &c;
    return nullptr;
}

// The numbers of every "P" record of a Properties70 list.
Property_Values properties(const Node* list) {
    Property_Values out;
    if (!list) return out;
    for (const Node& p : list->children) {
        if (p.name != "P" || !is_text(p.values, 0)) continue;
        std::vector<double> numbers;
        for (size_t i = 4; i < p.values.size(); ++i)
            if (p.values[i].kind == Value::Number || p.values[i].kind == Value::Integer)
                numbers.push_back(p.values[i].as_number());
        out[p.values[0].text] = std::move(numbers);
    }
    return out;
}

void collect(const std::vector<Node>& top, File_Attributes& out) {
    struct Attribute {
        bool light;
        Property_Values values;
    };
    std::map<int64_t, Attribute> attributes;
    std::map<int64_t, std::string> models;
    for (const Node& section : top) {
        if (section.name == "Objects") {
            for (const Node& o : section.children) {
                if (!is_object_id(o.values, 0) || !is_text(o.values, 1)) continue;
                if (o.name == "Model") {
                    models[*o.values[0].id] = object_name(o.values[1].text);
                } else if (o.name == "NodeAttribute" && is_text(o.values, 2) &&
                           (o.values[2].text == "Light" || o.values[2].text == "Camera")) {
                    attributes[*o.values[0].id] = {o.values[2].text == "Light",
                                                       properties(child(o, "Properties70"))};
                }
            }
        } else if (section.name == "Definitions") {
            for (const Node& type : section.children) {
                if (!is_text(type.values, 0) || type.values[0].text != "NodeAttribute") continue;
                for (const Node& t : type.children) {
                    if (t.name != "PropertyTemplate" || !is_text(t.values, 0)) continue;
                    if (t.values[0].text == "FbxLight") out.light_defaults = properties(child(t, "Properties70"));
                    if (t.values[0].text == "FbxCamera") out.camera_defaults = properties(child(t, "Properties70"));
                }
            }
        }
    }
    for_each_object_link(top, [&](int64_t from, int64_t to) {
        const auto a = attributes.find(from);
        const auto m = models.find(to);
        if (a == attributes.end() || m == models.end()) return;
        (a->second.light ? out.lights : out.cameras)[m->second].push_back(a->second.values);
    });
}

// The kept records of the file, binary or text; false when the bytes are
// not an FBX file this reader understands (`top` then holds what was found
// before the fault). `deepest`: a text file's deepest scope.
bool read_records(std::span<const uint8_t> file, std::vector<Node>& top, bool& text, uint64_t& deepest) {
    static constexpr char MAGIC[] = "Kaydara FBX Binary  ";
    text = !(file.size() >= 27 && std::memcmp(file.data(), MAGIC, sizeof MAGIC) == 0);
    if (!text) {
        const uint64_t version = uint64_t(file[23]) | uint64_t(file[24]) << 8 | uint64_t(file[25]) << 16 |
                                 uint64_t(file[26]) << 24;
        return Binary{file, version >= 7500 ? 8u : 4u}.read(top);
    }
    Text t{{reinterpret_cast<const char*>(file.data()), file.size()}};
    const bool ok = t.scope({}, 0, &top);
    deepest = t.deepest;
    return ok;
}

// The name assimp gives the node of a model: a binary name "Name\0\1Class"
// becomes "Class::Name" (assimp turns each separator it meets, scanning
// on from where the last one stood), "Model::" is dropped from the front,
// a name too long for assimp's strings (1024 bytes with the NUL) leaves the
// node's name empty, and the node's name ends at its first NUL.
std::string node_name_of(std::string name, bool binary) {
    if (binary)
        for (size_t i = 0; i + 1 < name.size(); ++i)
            if (name[i] == '\0' && name[i + 1] == '\1') name = name.substr(i + 2) + "::" + name.substr(0, i);
    if (name.starts_with("Model::")) name.erase(0, 7);
    if (name.size() > 1023) name.clear();
    if (const size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    return name;
}

// The name assimp gives the meshes it makes of a geometry: the object's
// name as assimp reads it (see node_name_of) without a leading
// "Geometry::"; a name too long for assimp's strings leaves it empty
// (`by_node` false); an empty one is the node's (`by_node` true).
std::string mesh_name_of(std::string name, bool binary, bool& by_node) {
    if (binary)
        for (size_t i = 0; i + 1 < name.size(); ++i)
            if (name[i] == '\0' && name[i + 1] == '\1') name = name.substr(i + 2) + "::" + name.substr(0, i);
    if (name.starts_with("Geometry::")) name.erase(0, 10);
    by_node = name.empty();
    if (name.size() > 1023) name.clear();
    if (const size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    return name;
}

// Calls `each` with every token of a text array's "a" record kept by its
// place (the text after its ":"), cut as assimp's tokenizer cuts it:
// between commas and its spaces, a comment running to the line's end;
// stops when it returns false. False when the list holds no such record.
template <class Each>
bool each_text_token(std::span<const uint8_t> file, const Node& list, Each each) {
    const Node* numbers = child(list, "a");
    if (!numbers || !numbers->values.empty()) return false;
    if (numbers->end > file.size() || numbers->begin >= numbers->end) return true;
    const std::string_view s(reinterpret_cast<const char*>(file.data()) + numbers->begin,
                             numbers->end - numbers->begin);
    const auto separates = [](char c) { return c == ',' || c == ';' || reader_space(c); };
    for (size_t at = std::min(s.find(':'), s.size()) + 1; at < s.size();) {
        if (s[at] == ';') {
            while (at < s.size() && !reader_line_end(s[at])) ++at;
        } else if (separates(s[at])) {
            ++at;
        } else {
            const size_t from = at;
            while (at < s.size() && !separates(s[at])) ++at;
            if (!each(s.substr(from, at - from))) return true;
        }
    }
    return true;
}

// How many values an array holds as assimp reads it: a binary array's
// count; a text array's tokens in its "a" record (assimp reads those,
// whatever its "*count" says), else its "*count" or its plain values.
int64_t value_count(std::span<const uint8_t> file, const Node& list) {
    if (list.values.empty()) return 0;
    const Value& first = list.values[0];
    if (first.kind == Value::Array) return first.integer;
    int64_t tokens = 0;
    if (each_text_token(file, list, [&](std::string_view) {
            ++tokens;
            return true;
        }))
        return tokens;
    if (const Node* numbers = child(list, "a")) return int64_t(numbers->values.size());
    if (first.kind == Value::Text && first.text.size() > 1 && first.text[0] == '*') {
        int64_t n = 0;
        const char* from = first.text.data() + 1;
        const char* to = first.text.data() + first.text.size();
        return std::from_chars(from, to, n).ptr == to ? n : 0;
    }
    return int64_t(list.values.size());
}

// Calls `each` with every value of an int array (binary, stored as is or
// zlib-compressed, inflated through a small window; or the numbers of a
// text array's "a" record) until it returns false; false when the values
// cannot be had (assimp then drops what holds them).
template <class Each>
bool each_int(std::span<const uint8_t> file, const Node& list, Each each) {
    if (list.values.empty()) return true;
    const Value& v = list.values[0];
    if (v.kind != Value::Array) {
        // Kept by its place: the integers among its tokens.
        bool going = true;
        if (each_text_token(file, list, [&](std::string_view token) {
                if (const std::optional<int64_t> n = reader_int(token)) going = each(*n);
                return going;
            }))
            return true;
        const Node* numbers = child(list, "a");
        for (const Value& n : numbers ? numbers->values : list.values)
            if (n.kind == Value::Integer && !each(n.integer)) return true;
        return true;
    }
    if (v.array_type != 'i' || v.at + v.stored > file.size()) return false;
    const auto int_at = [](const uint8_t* p) {
        return int64_t(int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24));
    };
    if (v.encoding == 0) {
        for (uint64_t k = 0; k + 4 <= v.stored; k += 4)
            if (!each(int_at(file.data() + v.at + k))) return true;
        return true;
    }
    z_stream z{};
    if (v.encoding != 1 || inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(file.data() + v.at);
    z.avail_in = uInt(v.stored);
    uint8_t window[16384];
    size_t carried = 0;  // bytes of an int split across two windows, at the window's start
    int r = Z_OK;
    bool going = true;
    while (going && r == Z_OK) {
        z.next_out = window + carried;
        z.avail_out = uInt(sizeof window - carried);
        r = inflate(&z, Z_NO_FLUSH);
        const size_t have = sizeof window - z.avail_out;
        size_t k = 0;
        for (; going && k + 4 <= have; k += 4) going = each(int_at(window + k));
        carried = have - k;
        std::memmove(window, window + k, carried);
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return true;
}

// Text records are placed by line, as assimp's messages place them: the
// byte offsets become line numbers (from 1) in one pass over the file.
void to_lines(std::span<const uint8_t> file, std::vector<Declared_Mesh>& meshes) {
    std::vector<uint64_t*> marks;
    for (Declared_Mesh& m : meshes) {
        marks.push_back(&m.begin);
        marks.push_back(&m.end);
    }
    std::sort(marks.begin(), marks.end(), [](const uint64_t* a, const uint64_t* b) { return *a < *b; });
    uint64_t line = 1, at = 0;
    for (uint64_t* mark : marks) {
        for (const uint64_t to = std::min<uint64_t>(*mark, file.size()); at < to; ++at)
            line += file[at] != '\0' && reader_line_end(char(file[at]));
        *mark = line;
    }
    for (Declared_Mesh& m : meshes) ++m.end;  // the line of the closing "}" is the record's too
}

// The layer element a "Layer" record's entry names by its type and typed
// index, as assimp finds it: the geometry's first element of that type and
// index. No type for an entry that names none; no source when the geometry
// has no such element.
struct Named_Element {
    std::string_view type;
    const Node* source = nullptr;
};
Named_Element named_element(const Node& geometry, const Node& entry) {
    const Node* type = entry.name == "LayerElement" ? child(entry, "Type") : nullptr;
    const Node* typed = entry.name == "LayerElement" ? child(entry, "TypedIndex") : nullptr;
    if (!type || !typed || !is_text(type->values, 0) || !is_id(typed->values, 0)) return {};
    Named_Element out{type->values[0].text, nullptr};
    for (const Node& m : geometry.children)
        if (m.name == out.type && is_id(m.values, 0) && m.values[0].integer == typed->values[0].integer) {
            out.source = &m;
            break;
        }
    return out;
}

// What assimp makes of a geometry it reads, counted in meshes that hold a
// polygon the import keeps (three corners or more): the rules are listed
// in accounting.hpp. So counted, a geometry is never owed more meshes than
// assimp makes of it.
//
// Any mapping but "AllSame" and "ByPolygon"/"IndexToDirect" keeps the
// material list as it is, and assimp's converter splits the polygons by it
// as though it held one index per polygon: a list of differing indices
// longer than the polygons is walked past the polygons' end (the reader
// crashes, or allocates what the garbage says), a shorter one drops the
// polygons past it. Such a layer is named in `misread`, whether or not the
// geometry owes a mesh; the file is then read without its material
// assignments, and every geometry of it is one mesh (`whole`).
struct Material_Split {
    size_t meshes = 1;  // read with material assignments
    size_t whole = 1;   // read without them: one mesh of all its polygons, when one is kept
    std::string misread;
};
Material_Split meshes_made(std::span<const uint8_t> file, const Node& geometry, Held_Geometry& held) {
    // Its polygons (each closed by a negative index; indices after the
    // last one close none) and which of them are points or lines.
    const Node* list = child(geometry, "PolygonVertexIndex");
    std::vector<bool> thin;
    uint64_t corners = 0;
    if (!list || !each_int(file, *list, [&](int64_t i) {
            ++corners;
            if (i < 0) {
                thin.push_back(corners < 3);
                (corners == 1 ? held.dots : corners == 2 ? held.lines : held.polygons) += 1;
                corners = 0;
            }
            return true;
        }))
        return {};
    held.open = corners > 0;
    const uint64_t polygons = thin.size();
    const size_t whole = std::find(thin.begin(), thin.end(), false) == thin.end() ? 0 : 1;
    const Material_Split one{whole, whole, {}};
    if (polygons == 0) return one;
    for (const Node& layer : geometry.children) {
        if (layer.name != "Layer") continue;
        for (const Node& element : layer.children) {
            const Named_Element named = named_element(geometry, element);
            if (named.type != "LayerElementMaterial" || !named.source) continue;
            const Node* source = named.source;
            const Node* mapping = child(*source, "MappingInformationType");
            const Node* reference = child(*source, "ReferenceInformationType");
            const Node* materials = child(*source, "Materials");
            if (!mapping || !reference || !materials || !is_text(mapping->values, 0) ||
                !is_text(reference->values, 0))
                return one;
            const std::string& map = mapping->values[0].text;
            const std::string& ref = reference->values[0].text;
            const bool all_same = map == "AllSame";
            // Fitted to the polygons (cut, or filled with material 0).
            const bool fitted = map == "ByPolygon" && ref == "IndexToDirect";
            // One pass: whether the list is all one index, all "no
            // material", and the indices of the polygons the import keeps
            // (a bounded set: past it, the count is short, never long).
            constexpr size_t MOST = 65536;
            std::unordered_set<int64_t> used;
            uint64_t count = 0;
            int64_t first = 0;
            bool equal = true, negative = true;
            const auto take = [&](int64_t m) {
                if (count == 0) first = m;
                equal = equal && m == first;
                negative = negative && m < 0;
                if (count < polygons && !thin[count] && used.size() < MOST) used.insert(m);
                ++count;
            };
            if (!each_int(file, *materials, [&](int64_t m) {
                    if (fitted && count == polygons) return false;
                    if (all_same && count == 2) return false;
                    take(m);
                    return true;
                }))
                return one;
            if (all_same) {
                // The first index for all, else (two or more) material 0.
                if (count == 0 || (count == 1 && negative)) continue;
                return one;
            }
            if (fitted)
                while (count < polygons) take(0);
            if (count == 0 || negative) continue;  // "no material": the next layer's
            if (equal) return one;
            if (!fitted && count != polygons)
                return {whole, whole,
                        "its material layer (\"" + map + "\", \"" + ref + "\") holds " + std::to_string(count) +
                            " indices for its " + std::to_string(polygons) + " polygons"};
            return {used.size(), whole, {}};
        }
    }
    return one;
}

// A vertex layer mapped by control point through an index list
// ("ByVertice", "IndexToDirect") has assimp walk its per-point tables by
// that list's length: a list longer than the geometry's control points
// reads past them (the reader crashes, or writes where the garbage says).
// What is wrong, for the first such layer assimp reads (those its "Layer"
// records name); empty when none is.
std::string overlong_point_index(std::span<const uint8_t> file, const Node& geometry, int64_t points) {
    for (const Node& layer : geometry.children) {
        if (layer.name != "Layer") continue;
        for (const Node& element : layer.children) {
            const Named_Element named = named_element(geometry, element);
            const Vertex_Layer* kind = nullptr;
            for (const Vertex_Layer& k : vertex_layers)
                if (named.type == k.type) kind = &k;
            if (!kind || !named.source) continue;
            const Node* source = named.source;
            const Node* mapping = child(*source, "MappingInformationType");
            const Node* reference = child(*source, "ReferenceInformationType");
            if (!mapping || !reference || !is_text(mapping->values, 0) || !is_text(reference->values, 0) ||
                mapping->values[0].text != "ByVertice" || reference->values[0].text != "IndexToDirect")
                continue;
            const bool first_names = child(*source, kind->data) || kind->other_data.empty();
            const Node* data = child(*source, first_names ? kind->data : kind->other_data);
            const std::string_view index_name = first_names ? kind->index : kind->other_index;
            const Node* index = child(*source, index_name);
            if (!data || !index) continue;
            uint64_t count = 0;
            each_int(file, *index, [&](int64_t) {
                ++count;
                return true;
            });
            if (count > uint64_t(points))
                return "its layer element \"" + std::string(kind->type) + "\" maps by control point, but its \"" +
                       std::string(index_name) + "\" holds " + std::to_string(count) + " indices for its " +
                       std::to_string(points) + " control points";
        }
    }
    return {};
}

void collect_meshes(std::span<const uint8_t> file, const std::vector<Node>& top, bool text, File_Meshes& out) {
    struct Geometry {
        std::string name, stored;  // its name, and as the file stores it
        uint64_t begin = 0, end = 0;
        int64_t points = -1;  // its control points, when its vertex list holds whole ones
        Material_Split split{0, 0, {}};  // what it owes (nothing unless it is a mesh with polygons)
        std::string overlong_index;       // a vertex layer whose index list is past its control points
        Held_Geometry held;               // what it holds, for a file without a mesh
    };
    struct Deformer {
        bool skin = false;
        const Node* indexes = nullptr;  // a cluster's control points
    };
    std::map<int64_t, Deformer> deformers;
    struct Object_Model {
        std::string name, node_name;
    };
    std::map<int64_t, Geometry> geometries;
    std::map<int64_t, Object_Model> models;
    for (const Node& section : top) {
        if (section.name != "Objects") continue;
        for (const Node& o : section.children) {
            if (!is_object_id(o.values, 0)) continue;
            // An object of an id met before replaces that one, whatever it is.
            const int64_t id = *o.values[0].id;
            models.erase(id);
            geometries.erase(id);
            deformers.erase(id);
            if (!is_text(o.values, 1)) continue;
            if (o.name == "Model") {
                // An effector makes no node, nor do the models below it.
                if (is_text(o.values, 2) && (o.values[2].text == "IKEffector" || o.values[2].text == "FKEffector"))
                    continue;
                models[id] = {object_name(o.values[1].text), node_name_of(o.values[1].text, !text)};
            } else if (o.name == "Geometry") {
                Geometry& g = geometries[id];
                g = {object_name(o.values[1].text), o.values[1].text, o.begin, o.end, -1, {0, 0, {}}, {}, {}};
                g.held.type = is_text(o.values, 2) ? o.values[2].text : std::string();
                // Only a "Mesh" becomes a mesh the import keeps: shapes
                // (blend-shape targets), NURBS and lines do not.
                if (g.held.type == "Mesh")
                    if (const Node* list = child(o, "PolygonVertexIndex"); list && value_count(file, *list) > 0)
                        g.split = meshes_made(file, o, g.held);
                // Its control points: its vertex values in threes, as the
                // reader counts them (a count that is no multiple of three
                // has it drop the geometry).
                if (const Node* list = child(o, "Vertices"); list && value_count(file, *list) % 3 == 0)
                    g.points = value_count(file, *list) / 3;
                g.held.points = g.points;
                if (g.points >= 0) g.overlong_index = overlong_point_index(file, o, g.points);
            } else if (o.name == "Deformer" && is_text(o.values, 2)) {
                deformers[id] = {o.values[2].text == "Skin",
                                                  o.values[2].text == "Cluster" ? child(o, "Indexes") : nullptr};
            }
        }
    }
    // Object-to-object connections, child to parent, in file order.
    std::multimap<int64_t, int64_t> children;    // parent to child (models only)
    std::vector<std::pair<int64_t, int64_t>> uses;  // geometry, model
    std::multimap<int64_t, int64_t> skins;          // geometry to the skins that deform it
    std::multimap<int64_t, int64_t> clusters;       // skin to its clusters
    for_each_object_link(top, [&](int64_t from, int64_t to) {
        if (models.count(from) && (to == 0 || models.count(to))) children.emplace(to, from);
        if (geometries.count(from) && models.count(to)) uses.emplace_back(from, to);
        const auto d = deformers.find(from);
        if (d != deformers.end() && d->second.skin && geometries.count(to)) skins.emplace(to, from);
        if (d != deformers.end() && d->second.indexes && deformers.count(to) && deformers[to].skin)
            clusters.emplace(to, from);
    });
    // How the file names a geometry: its own name, else that of the first
    // model that carries it.
    const auto geometry_text = [&](int64_t id) {
        const Geometry& g = geometries[id];
        if (!g.name.empty()) return "Geometry \"" + g.name + "\"";
        for (const auto& [geometry, model] : uses)
            if (geometry == id) return "Geometry of Model \"" + models[model].name + "\"";
        return std::string("Geometry (unnamed)");
    };
    // A skin's cluster naming a control point its geometry lacks stops
    // assimp's reader outright (an assertion), whatever else it reads.
    for (const auto& entry : geometries) {
        const int64_t id = entry.first;
        const Geometry& g = entry.second;
        if (g.points < 0) continue;
        for (auto [s, s_end] = skins.equal_range(id); s != s_end && out.fault.empty(); ++s)
            for (auto [c, c_end] = clusters.equal_range(s->second); c != c_end && out.fault.empty(); ++c)
                each_int(file, *deformers[c->second].indexes, [&](int64_t point) {
                    if (point >= 0 && point < g.points) return true;
                    out.fault = geometry_text(id) + " cannot be read: its skin's array \"Indexes\" names control point " +
                                std::to_string(point) + ", of " + std::to_string(g.points);
                    return false;
                });
    }
    // The models of the scene: those a chain of models joins to the root
    // (0); assimp makes a node of each and of nothing else. It walks down
    // the chains without looking back, so a model among its own parents
    // would be walked for ever.
    std::map<int64_t, size_t> in_scene;  // model id to its index in out.models
    std::map<int64_t, int> state;        // 1: its children are being walked; 2: walked
    struct Walk {
        int64_t id;
        std::multimap<int64_t, int64_t>::const_iterator next, last;
    };
    std::vector<Walk> walk;
    const auto enter = [&](int64_t id) {
        state[id] = 1;
        const auto [first, last] = children.equal_range(id);
        walk.push_back({id, first, last});
    };
    enter(0);
    while (!walk.empty()) {
        Walk& w = walk.back();
        if (w.next == w.last) {
            state[w.id] = 2;
            walk.pop_back();
            continue;
        }
        const int64_t child = (w.next++)->second;
        const int seen = state[child];
        if (seen == 1 && out.fault.empty())
            out.fault = "Model \"" + models[child].name + "\" cannot be read: it is among its own parents";
        if (seen != 0) continue;
        in_scene[child] = out.models.size();
        out.models.push_back({models[child].node_name, {}});
        enter(child);
    }
    // How the file names a geometry a model of the scene carries: its own
    // name, else that model's.
    const auto object_text = [&](const Geometry& g, int64_t model) {
        return g.name.empty() ? "Geometry of Model \"" + models[model].name + "\"" : "Geometry \"" + g.name + "\"";
    };
    // The geometries of the scene that assimp's reader cannot follow: a
    // vertex layer past its control points refuses the file; a material
    // layer it would misread has the whole file read without material
    // assignments, which makes every geometry of it one mesh.
    for (const auto& [geometry, model] : uses) {
        if (!in_scene.count(model)) continue;
        const Geometry& g = geometries[geometry];
        if (!g.overlong_index.empty() && out.fault.empty())
            out.fault = geometry_text(geometry) + " cannot be read: " + g.overlong_index;
        if (!g.split.misread.empty() && out.misread_materials.empty())
            out.misread_materials = object_text(g, model) + ": " + g.split.misread;
    }
    const bool whole = !out.misread_materials.empty();
    // The geometries that owe meshes and that a model of the scene carries,
    // named by their own name, else by the first such model.
    std::map<int64_t, size_t> declared;
    for (const auto& [geometry, model] : uses) {
        const auto m = in_scene.find(model);
        const Geometry& g = geometries[geometry];
        const size_t owed = whole ? g.split.whole : g.split.meshes;
        if (m == in_scene.end() || owed == 0) continue;
        auto [d, fresh] = declared.try_emplace(geometry, out.meshes.size());
        if (fresh) {
            Declared_Mesh& mesh = out.meshes.emplace_back();
            mesh.object = object_text(g, model);
            mesh.begin = g.begin;
            mesh.end = g.end;
            mesh.mesh_name = mesh_name_of(g.stored, !text, mesh.by_node);
            mesh.meshes = owed;
        }
        std::vector<std::string>& carriers = out.meshes[d->second].carriers;
        const std::string& node = out.models[m->second].node_name;
        if (std::find(carriers.begin(), carriers.end(), node) == carriers.end()) carriers.push_back(node);
        std::vector<size_t>& carried = out.models[m->second].meshes;
        if (std::find(carried.begin(), carried.end(), d->second) == carried.end()) carried.push_back(d->second);
    }
    for (const auto& [id, g] : geometries) {
        bool by_node = false;
        std::string name = mesh_name_of(g.stored, !text, by_node);
        if (!declared.count(id) && !by_node) out.other_mesh_names.push_back(std::move(name));
    }
    // What every geometry holds, in file order, named as the file names it
    // (through a model of the scene when it has no name of its own).
    std::map<int64_t, int64_t> placed_by;  // geometry to the first model of the scene that carries it
    for (const auto& [geometry, model] : uses)
        if (in_scene.count(model)) placed_by.try_emplace(geometry, model);
    std::vector<std::pair<uint64_t, int64_t>> in_order;
    for (const auto& [id, g] : geometries) in_order.emplace_back(g.begin, id);
    std::sort(in_order.begin(), in_order.end());
    for (const auto& [begin, id] : in_order) {
        Geometry& g = geometries[id];
        const auto placed = placed_by.find(id);
        g.held.in_scene = placed != placed_by.end();
        g.held.object = g.held.in_scene ? object_text(g, placed->second) : geometry_text(id);
        if (g.held.in_scene) g.held.model = models[placed->second].node_name;
        out.geometries.push_back(std::move(g.held));
    }
}

}  // namespace

bool read_file_attributes(std::span<const uint8_t> file, File_Attributes& out) {
    std::vector<Node> top;
    bool text = false;
    uint64_t deepest = 0;
    const bool ok = read_records(file, top, text, deepest);
    collect(top, out);
    return ok;
}

bool read_file_meshes(std::span<const uint8_t> file, File_Meshes& out) {
    std::vector<Node> top;
    uint64_t deepest = 0;
    const bool ok = read_records(file, top, out.text, deepest);
    if (deepest > MAX_NESTING)
        out.fault = "The file cannot be read: its records are nested more than " + std::to_string(MAX_NESTING) +
                    " levels deep";
    collect_meshes(file, top, out.text, out);
    if (out.text) to_lines(file, out.meshes);
    return ok;
}

const std::vector<double>* attribute_value(const Property_Values* own, const Property_Values& defaults,
                                           std::string_view property, size_t count) {
    const std::string key(property);
    if (own)
        if (const auto it = own->find(key); it != own->end() && it->second.size() >= count) return &it->second;
    if (const auto it = defaults.find(key); it != defaults.end() && it->second.size() >= count) return &it->second;
    return nullptr;
}

}  // namespace fbx
