#pragma once
// What every pooled resource shares: the header its record begins with, its
// debug label, and the two unions through which commands name a resource and
// the part of it they touch.
//
// Labels keep resource names unique per name and resource type: one live
// resource of a name carries the plain name, several carry "%s (%d)" with
// their index, renumbered when one goes. A replaced text is not freed at
// once: the backend may still hold it, so it waits on the destroy list until
// the end of the frame.

#include "qri/location.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qri {

struct Context;
struct Label;

// The variant tag of a `Resource` as the command stream stores it; the
// handle kinds double as the resource type of labels.
enum class Resource_Tag : uint64_t {
    NONE = 0,
    TEXTURE = 1,
    TIMER = 2,
    TARGET = 3,
    HEAP = 4,
    PROGRAM = 5,
    RECORDER = 6,
    REPLAYER = 7,
    STRING = 8,
};

struct Resource_Info {
    Context* context = nullptr;
    Label* label = nullptr;
    Location location;
    bool destroyed = false;  // a DESTROY has been recorded
};

struct Label_Group;

// A slot of the "Label" pool. `text` is owned, zero-terminated and never
// moves while the label keeps it.
struct Label {
    char* text = nullptr;
    uint64_t text_length = 0;
    int64_t index = 0;  // position in its group, 0 = oldest
    Label_Group* group = nullptr;
    Context* context = nullptr;

    std::string_view view() const { return {text ? text : "", text_length}; }
};

struct Label_Group {
    std::vector<Label*> labels;  // creation order
    std::string name;
    Resource_Tag type = Resource_Tag::NONE;
};

using Label_Map = std::map<std::pair<std::string, Resource_Tag>, std::unique_ptr<Label_Group>>;

// A handle naming a resource, or a string (a label text whose release waits
// for the end of the frame). The null value has tag NONE.
struct Resource {
    Resource_Tag tag = Resource_Tag::NONE;
    void* handle = nullptr;  // the record, or the text's bytes
    uint64_t length = 0;     // string only
};

struct Heap_Region {};
struct Texture_Region {
    uint64_t level = 0;
};
enum class TextureCM_Face : int64_t { RIGHT = 0, LEFT = 1, TOP = 2, BOTTOM = 3, FRONT = 4, BACK = 5 };
struct Texture_Subregion {
    uint64_t level = 0;
    std::array<uint32_t, 3> offset{};
    std::array<uint32_t, 3> size{};
    TextureCM_Face face = TextureCM_Face::RIGHT;
};
struct Heap_Subregion {
    uint64_t offset = 0;
    uint64_t suboffset = 0;
    uint64_t length = 0;
};
struct Target_Region {
    std::array<uint32_t, 8> buffers{};
    int64_t count = 0;
};
// The variant index is the tag the command stream stores.
using Resource_Region =
    std::variant<std::monostate, Heap_Region, Texture_Region, Texture_Subregion, Heap_Subregion, Target_Region>;

// Makes the label of a new resource; null when the "Label" pool is full.
Label* create_label(Context& ctx, std::string_view name, Resource_Tag type);
// Releases a label and renumbers the rest of its group.
void destroy_label(Label* label);
// Releases the resource's label when it has one; nothing else.
void resource_info_fini(Resource_Info& info);

// An owned zero-terminated copy of `text` (freed with `free_text`).
char* copy_text(std::string_view text);
void free_text(char* text);

}  // namespace qri
