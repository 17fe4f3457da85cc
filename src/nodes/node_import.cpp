/*
 * Defines the Import node for the graph: its parameters, tabs, outputs, run-time pins and
 * metadata. `node_import_info` fills a table of callbacks with functions from here. A run-time pin
 * is owned by `node.outputs` and also listed by plain pointer under its kind. Adding goes through
 * `add_output`, and removing a bone or mesh pin through `remove_entry`, so that both places agree.
 * Writing metadata turns mask choices, pins and the animation into dotted keys; reading parses
 * those keys and creates the pins again through the add functions declared in the header.
 */
#include "nodes/node_import.hpp"

#include "graph/links.hpp"
#include "graph/rows.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace nodes {

using namespace graph;

namespace {

const char* const camera_pin_description =
    "This pin represents an animated Camera node. Plugging this into the Control pin of a Camera node will override "
    "its position, orientation and field of view.";
const char* const bone_pin_description =
    "This pin represents a bone in the skeleton of the model. Plugging this into the Control pin of various nodes "
    "will override their transform.";
const char* const mesh_pin_description =
    "This pin represents a sub-mesh of the model. Plugging this into the Control pin of various nodes will override "
    "their transform.";

// The run-time outputs follow the fixed ones grouped by kind: cameras, then
// bones, then meshes, each kind in the order of its list. A project file
// restores them in that order, so a pin keeps its index among the outputs
// across saving and loading, which is how links to pins sharing a label find
// their own pin again. `group_end` counts the fixed outputs and the pins of
// the kinds up to and including the new pin's.
Output_Pin* add_output(Node_Import& node, std::string_view name, std::string_view fallback,
                       std::string_view description, const std::vector<Type_Id>& types, size_t group_end) {
    // The fallback becomes the label itself, and the label is what gets saved: a bone without a
    // name is written as "(unnamed)" and comes back with that text as its name.
    auto info = new_pin_info(name.empty() ? fallback : name, description, types, false);
    auto pin = std::make_unique<Output_Pin>();
    pin->parent = &node;
    // The plain pointer is taken before the move empties `info`; `owned_info` then keeps the
    // object alive for as long as the pin lives.
    pin->info = info.get();
    pin->owned_info = std::move(info);
    // Inserting or erasing outputs moves the owning pointers, not the pins, so this address stays
    // good until the pin itself is removed.
    Output_Pin* result = pin.get();
    // `group_end` holds run-time pins only, as the fixed outputs are added here. With six fixed
    // outputs, two cameras and three bones, a new bone goes to 6 + 5 = 11 and a new camera to 6 +
    // 2 = 8, and the pins behind move back by one. The minimum keeps the insertion inside the list
    // if the node holds fewer outputs than that.
    const size_t at = std::min(node.info->outputs.size() + group_end, node.outputs.size());
    node.outputs.insert(node.outputs.begin() + static_cast<std::ptrdiff_t>(at), std::move(pin));
    return result;
}

// Takes a bone or mesh pin out of its list, its number out of the parallel list, and then the pin
// out of the node. Both lists must lose the same position, otherwise the later pins would be
// paired with their neighbours' numbers. A position outside either list changes nothing.
void remove_entry(Node_Import& node, std::vector<Output_Pin*>& pins, std::vector<int64_t>& indices,
                  size_t position) {
    if (position >= pins.size() || position >= indices.size()) return;
    // Copied before the erase drops the entry. The lists are updated ahead of `remove_pin`, so
    // they never point to a pin that is already gone.
    Output_Pin* pin = pins[position];
    pins.erase(pins.begin() + static_cast<std::ptrdiff_t>(position));
    indices.erase(indices.begin() + static_cast<std::ptrdiff_t>(position));
    remove_pin(node, pin);
}

// A decimal number, or a hexadecimal, octal or binary one with its prefix.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    // The whole text must be one number: "0x1F" gives 31 and "-0b101" gives -5 for a signed type,
    // while "12a", "--5" and an empty text give nothing. The sign is taken off by hand so that a
    // prefix can be found behind it and the digits read as an unsigned magnitude.
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        // Unsigned types refuse a sign outright, even a plus, so "-1" cannot wrap round to a huge
        // position or id.
        if constexpr (std::is_unsigned_v<T>) return std::nullopt;
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are needed, so a bare "0x" keeps base 10; parsing then stops at the
    // x and the text is refused.
    if (text.size() > 2 && text[0] == '0') {
        // Setting bit 0x20 turns an upper-case ASCII letter into lower case, so "0X1F" reads like
        // "0x1F".
        const char p = static_cast<char>(text[1] | 0x20);
        if (p == 'x') base = 16;
        if (p == 'o') base = 8;
        if (p == 'b') base = 2;
        if (base != 10) text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // `from_chars` stops at the first character that is no digit of the base, so the end check is
    // what refuses trailing text. `ec` reports a text without digits or a value beyond 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(magnitude);
    } else {
        // Checked before the cast, so neither the conversion nor the negation can overflow. The
        // lowest int64 value is refused too, as its magnitude is one above INT64_MAX.
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        const auto v = static_cast<int64_t>(magnitude);
        return negative ? -v : v;
    }
}

// Splits a key at its first dot: "masks.0.meshes.17" becomes "masks" and "0.meshes.17". The second
// part is empty both without a dot and when the only dot ends the text. Both parts are views into
// the given text and must not outlive it.
std::pair<std::string_view, std::string_view> split_first(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return {text, {}};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

// One bone or mesh pin while its name and index are gathered from separate metadata entries. An
// entry that never receives an index keeps -1 and makes no pin.
struct Pin_Entry {
    std::string name = "(unnamed)";
    int64_t index = -1;
};

// Stores one field of a saved pin: for the key "bone_pins.3.name", `rest` is "3.name" and the
// value becomes the name of `list[3]`. The fields may come in either order, and the last valid one
// wins when a field is repeated. A value of the wrong type leaves the field as it was.
void read_pin_entry(std::vector<Pin_Entry>& list, std::string_view rest, const Metadata_Entry_Value& value) {
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return;
    const auto i = parse_integer<uint64_t>(rest.substr(0, dot));
    // A stored position far beyond any real model would make the list huge.
    if (!i || *i >= static_cast<uint64_t>(max_import_metadata_pins)) return;
    const std::string_view field = rest.substr(dot + 1);
    // Growing on demand fills skipped positions with default entries. The check above makes 1023
    // the last position, so the list never exceeds 1024 entries.
    if (*i >= list.size()) list.resize(*i + 1);
    Pin_Entry& entry = list[*i];
    if (field == "index") {
        // -1 is "no pin"; any other negative number names no bone or mesh.
        if (const auto* n = std::get_if<int64_t>(&value); n && *n >= -1) entry.index = *n;
    } else if (field == "name") {
        if (const auto* s = std::get_if<std::string>(&value)) entry.name = *s;
    }
}

}  // namespace

// The signed exponent may go below zero: `X_0_01` is 2 and gives 10^-2, `X_1` is 4 and gives 1,
// `X_10000` is 8 and gives 10^4.
double master_scale_factor(Master_Scale scale) { return std::pow(10.0, static_cast<int>(scale) - 4); }

// A camera pin has a name but no number, hence no list parallel to `camera_pins`. The count is
// passed before the new pin is listed, which puts it behind the existing cameras and ahead of the
// bones.
Output_Pin* node_import_add_camera_pin(Node_Import& node, std::string_view camera_name) {
    Output_Pin* pin = add_output(node, camera_name, "Unnamed camera", camera_pin_description,
                                 compatible_types_animation_camera_output(), node.camera_pins.size());
    node.camera_pins.push_back(pin);
    return pin;
}

// Number and pin are pushed together to keep the two lists parallel. Nothing here looks for a bone
// already listed, so adding one twice makes two pins. A camera pin added later shifts this
// output's index, but not the returned pointer.
Output_Pin* node_import_add_bone_pin(Node_Import& node, int64_t bone, std::string_view bone_name) {
    Output_Pin* pin = add_output(node, bone_name, "(unnamed)", bone_pin_description,
                                 compatible_types_import_transforms_output(),
                                 node.camera_pins.size() + node.bone_pins.size());
    node.bone_indices.push_back(bone);
    node.bone_pins.push_back(pin);
    return pin;
}

// Mesh pins form the last group, so all three lists are counted: with six fixed outputs, one
// camera, two bones and one mesh, the new pin goes to index 10.
Output_Pin* node_import_add_mesh_pin(Node_Import& node, int64_t mesh, std::string_view mesh_name) {
    Output_Pin* pin = add_output(node, mesh_name, "(unnamed)", mesh_pin_description,
                                 compatible_types_import_transforms_output(),
                                 node.camera_pins.size() + node.bone_pins.size() + node.mesh_pins.size());
    node.mesh_indices.push_back(mesh);
    node.mesh_pins.push_back(pin);
    return pin;
}

void node_import_remove_bone_pin(Node_Import& node, size_t position) {
    remove_entry(node, node.bone_pins, node.bone_indices, position);
}

void node_import_remove_mesh_pin(Node_Import& node, size_t position) {
    remove_entry(node, node.mesh_pins, node.mesh_indices, position);
}

// Lists the items of one tab for the node's current settings. Names with a leading '#' match no
// row of `node_import_info`; the others are keys of its rows. The tab texts must equal those in
// `info.tabs`, since an unknown tab adds nothing to `result`.
void import_get_parameters(Node_Import& node, std::string_view tab, Text_List& result) {
    if (tab == "Asset") {
        result.push("#import_file");
    } else if (tab == "Animations") {
        result.push("animated");
        // Items that depend on a switch are listed only while it is on; leaving them out does not
        // change the stored values.
        if (node.animated) result.push("#animations");
    } else if (tab == "Transform") {
        push_all(result, {"curr_xform.pivot", "curr_xform.master_scale", "curr_xform.scale", "curr_xform.position",
                          "curr_xform.rotation", "#scale_and_center_to_fit_and_auto_pivot"});
    } else if (tab == "Playback") {
        push_all(result, {"loop_animation", "override_fps"});
        if (node.override_fps) result.push("fps");
        push_all(result, {"frame_offset", "duration_offset", "#playback_info"});
    } else if (tab == "Simulation") {
        push_all(result, {"thickness_emission", "thickness_collision"});
    } else if (tab == "Rendering") {
        push_all(result, {"albedo", "volumetric_shading"});
        if (node.volumetric_shading) result.push("lighting_bias");
        push_all(result, {"render_all", "rendered_masks.0", "rendered_masks.1", "rendered_masks.2",
                          "rendered_masks.3"});
    } else if (tab == "Control") {
        result.push("#control");
    } else if (tab.size() == 6 && tab.substr(0, 5) == "Mask " && tab[5] >= '1' && tab[5] <= '4') {
        // Built once: the panel asks for these lists every frame.
        static const std::array<std::vector<std::string>, 4> mask_items = [] {
            std::array<std::vector<std::string>, 4> all;
            for (int k = 0; k < 4; ++k) {
                // Tabs count from one and keys from zero, so "Mask 3" picks list 2, which starts
                // with "mask_modes.2" and "#mask2". Each list has ten items: these two, then a
                // colour switch and its reference value for each of four channels.
                all[k] = {fmt::format("mask_modes.{}", k), fmt::format("#mask{}", k)};
                for (int c = 0; c < 4; ++c) {
                    all[k].push_back(fmt::format("mask_colors.{}.{}", k, c));
                    all[k].push_back(fmt::format("mask_refs.{}.{}", k, c));
                }
            }
            return all;
        }();
        for (const std::string& item : mask_items[static_cast<size_t>(tab[5] - '1')]) result.push(item);
    }
}

// Appends the state that has no parameter row. A mask choice becomes a key such as
// "masks.2.meshes.17" with a bool, and the maps yield their ids in ascending order, so equal
// choices are written alike. The value types matter, because reading skips or replaces a value of
// another type.
void import_write_metadata(Node_Import& node, Metadata_Handler* handler) {
    std::vector<Metadata_Entry>& out = *handler->entries;
    for (int k = 0; k < 4; ++k)
        for (const auto& [id, on] : node.mask_meshes[k]) out.push_back({fmt::format("masks.{}.meshes.{}", k, id), on});
    for (int k = 0; k < 4; ++k)
        for (const auto& [id, on] : node.mask_bones[k]) out.push_back({fmt::format("masks.{}.bones.{}", k, id), on});
    for (size_t i = 0; i < node.camera_pins.size(); ++i)
        out.push_back({fmt::format("camera_pins.{}", i), node.camera_pins[i]->info->label});
    // Name and number go out as two entries sharing the position, which is how reading pairs them
    // again.
    for (size_t i = 0; i < node.bone_pins.size(); ++i) {
        out.push_back({fmt::format("bone_pins.{}.name", i), node.bone_pins[i]->info->label});
        out.push_back({fmt::format("bone_pins.{}.index", i), node.bone_indices[i]});
    }
    for (size_t i = 0; i < node.mesh_pins.size(); ++i) {
        out.push_back({fmt::format("mesh_pins.{}.name", i), node.mesh_pins[i]->info->label});
        out.push_back({fmt::format("mesh_pins.{}.index", i), node.mesh_indices[i]});
    }
    out.push_back({"animation_index", node.animation_index});
}

// Takes back what `import_write_metadata` wrote. A camera is complete in one entry and is added at
// once; bones and meshes need two entries each and are gathered first. The pins join those the
// node already has, as nothing is cleared beforehand. Unknown keys and malformed entries are
// skipped without an error.
void import_read_metadata(Node_Import& node, Metadata_Handler* handler) {
    std::vector<Pin_Entry> bones, meshes;
    size_t cameras = 0;
    for (const Metadata_Entry& entry : *handler->entries) {
        if (entry.key == "animation_index") {
            const auto* n = std::get_if<int64_t>(&entry.value);
            // A value of another type selects animation 0 instead of keeping the current one.
            node.animation_index = n ? *n : 0;
            continue;
        }
        const auto [head, rest] = split_first(entry.key);
        if (rest.empty() && entry.key.find('.') == std::string::npos) continue;
        if (head == "masks") {
            const auto [k_text, after_k] = split_first(rest);
            const auto [kind, id_text] = split_first(after_k);
            const auto k = parse_integer<int64_t>(k_text);
            const auto id = parse_integer<uint64_t>(id_text);
            const auto* on = std::get_if<bool>(&entry.value);
            // The mask number indexes arrays of four, so it must pass the range check before it is
            // used below.
            if (!k || *k < 0 || *k > 3 || !id || !on) continue;
            if (kind == "meshes")
                node.mask_meshes[*k][*id] = *on;
            else if (kind == "bones")
                node.mask_bones[*k][*id] = *on;
        } else if (head == "camera_pins") {
            // The number in the key only has to parse; the cameras' order is that of the entries.
            const auto* name = std::get_if<std::string>(&entry.value);
            if (name && parse_integer<uint64_t>(rest) && cameras < static_cast<size_t>(max_import_metadata_pins)) {
                node_import_add_camera_pin(node, *name);
                ++cameras;
            }
        } else if (head == "bone_pins") {
            read_pin_entry(bones, rest, entry.value);
        } else if (head == "mesh_pins") {
            read_pin_entry(meshes, rest, entry.value);
        }
    }
    // Skipping -1 closes gaps: saved positions 0 and 2 with nothing at 1 become pins 0 and 1.
    for (const Pin_Entry& e : bones)
        if (e.index != -1) node_import_add_bone_pin(node, e.index, e.name);
    for (const Pin_Entry& e : meshes)
        if (e.index != -1) node_import_add_mesh_pin(node, e.index, e.name);
}

namespace {
// Reserving sets capacity only; the lists stay empty and can grow past 16.
void import_init(Node_Import& node) {
    node.camera_pins.reserve(16);
    node.bone_pins.reserve(16);
    node.bone_indices.reserve(16);
}
// The lists hold plain pointers to pins owned by `node.outputs`, so emptying them deletes no pin.
void import_delete(Node_Import& node) {
    node.camera_pins = {};
    node.bone_pins = {};
    node.mesh_pins = {};
    node.bone_indices = {};
    node.mesh_indices = {};
}

// Builds 36 rows: 4 modes, 16 colour switches and 16 reference values. The first number in a key
// is the mask and the second the channel, so "mask_colors.2.3" is the alpha switch shown in the
// tab "Mask 3".
std::vector<Parameter_Info> mask_rows() {
    static const char* const channel[] = {"red", "green", "blue", "alpha"};
    std::vector<Parameter_Info> group;
    for (int k = 0; k < 4; ++k)
        group.push_back(row(fmt::format("mask_modes.{}", k), "Mode", Model_Mask_Mode::Meshes, {}, "", Clamp::None, 0,
                            Enum_Selector));
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            group.push_back(row(fmt::format("mask_colors.{}.{}", k, c), fmt::format("Vertex color - {}", channel[c]),
                                false));
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            group.push_back(row(fmt::format("mask_refs.{}.{}", k, c), "Reference value", 0, {0, 1}, "", Clamp::Both)
                                .tip("Color values below the reference value are not included in the mask."));
    return group;
}
}  // namespace

// Describes the node type. The outputs set here are the fixed ones that `add_output` counts
// through `node.info`, so the run-time pins follow them without a number to keep in step.
Node_Info node_import_info() {
    Node_Info info;
    info.label = "Import";
    info.description = "This node represents an import.";
    info.tabs = {"Asset",     "Animations", "Transform", "Playback", "Simulation", "Rendering",
                 "Control",   "Mask 1",     "Mask 2",    "Mask 3",   "Mask 4"};
    info.toggleable = true;
    info.import_file_ext = {"fbx", "abc", "obj"};
    info.vtable.init = checked<import_init>;
    info.vtable.delete_ = checked<import_delete>;
    info.vtable.get_parameters = checked<import_get_parameters>;
    info.vtable.read_metadata = checked<import_read_metadata>;
    info.vtable.write_metadata = checked<import_write_metadata>;
    // A key is the path of a field in `Node_Import`, with a number for an array element, as in
    // "rendered_masks.0". The numbers given to `enum_name` are the values of `Master_Scale`, so
    // their order must follow that enum. `filename` has a row but is listed in no tab.
    info.parameters = rows({
        row("curr_xform.pivot", "Pivot", f64s(0, 0, 0), {-50, 50}, "m"),
        row("curr_xform.master_scale", "Master scale", Master_Scale::X_1)
            .tip("Coarse-grained scale in powers of 10. It is recommended to use this first before making finer "
                 "adjustments to the scale.")
            .enum_name(0, "× 0.0001").enum_name(1, "× 0.001").enum_name(2, "× 0.01").enum_name(3, "× 0.1")
            .enum_name(4, "× 1").enum_name(5, "× 10").enum_name(6, "× 100").enum_name(7, "× 1000")
            .enum_name(8, "× 10000"),
        row("curr_xform.scale", "Scale", 100, {10, 1000}, "%"),
        row("curr_xform.position", "Position", f64s(0, 0, 0), {-50, 50}, "m"),
        row("curr_xform.rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°"),
        row("thickness_emission", "Thickness emission", 0.2, {0, 1}, "m"),
        row("thickness_collision", "Thickness collision", 0.2, {0, 1}, "m"),
        row("albedo", "Albedo", Color_Rgb{0.2, 0.2, 0.2}, {0, 1}),
        row("volumetric_shading", "Volumetric shading", true)
            .tip("If on, the meshes will be displayed using the volumetric shading used for the smoke, otherwise a "
                 "more classical shading is used."),
        row("filename", "Filename", "", {}, "", Clamp::None, 0, No_Override),
        row("lighting_bias", "Lighting bias (vol.)", 1.5, {0, 5}),
        row("frame_offset", "Frame delay", 0, {-250, 250})
            .tip("The number of frames by which to delay the animation. A negative value will advance the "
                 "animation."),
        row("duration_offset", "Duration offset", 0, {-250, 250}),
        row("loop_animation", "Loop animation", true),
        row("override_fps", "Override FPS", false),
        row("fps", "FPS", 60, {-250, 250})
            .tip("The FPS to use for the animation. A negative value will play the animation in reverse."),
        row("animated", "Animate", true),
        row("render_all", "Render all", true),
        row("rendered_masks.0", "Render mask 1", true),
        row("rendered_masks.1", "Render mask 2", true),
        row("rendered_masks.2", "Render mask 3", true),
        row("rendered_masks.3", "Render mask 4", true),
        mask_rows(),
    });
    const std::vector<Type_Id> models = compatible_types_models_output();
    info.outputs = {pin("Geometry", "Geometry", models), pin("Mask 1", "Mask 1", models),
                    pin("Mask 2", "Mask 2", models),     pin("Mask 3", "Mask 3", models),
                    pin("Mask 4", "Mask 4", models)};
    // A copy, so the VDB export type is added for the Transform output alone and the bone and mesh
    // pins keep the list without it.
    std::vector<Type_Id> transform_types = compatible_types_import_transforms_output();
    transform_types.push_back(type_of<Node_Export_VDB>());
    info.outputs.push_back(pin("Transform",
                               "The transform can be applied to VDB grids to make them line up with the mesh. This "
                               "works by using the inverse transform of the Import node as the transform of the VDB "
                               "grids.",
                               transform_types));
    return info;
}

}  // namespace nodes
