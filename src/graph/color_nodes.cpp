// Color: Constant, Color: Gradient and Color Selector.

#include "graph/color_nodes.hpp"

#include "graph/finite.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/rows.hpp"
#include "graph/scratch.hpp"
#include "graph/signal_detail.hpp"

#include "qse/bytes.hpp"
#include "qse/fatal.hpp"

#include <cstring>

namespace graph {

namespace {

using Gradient = ::color_gradient::Color_Gradient;
using Gradient_Key = ::color_gradient::Key;
using ::color_gradient::Color_Space;

// ---------------------------------------------------------------- Color: Constant

void color_get_parameters(Node_Color&, std::string_view, Text_List& result) { result.push("RGBA"); }

// Writes the colour into parameter `index` of `target`, each component read
// as a position between the parameter's bounds.
void write_normalized_color(Node& target, int64_t index, const Color_Rgba& c) {
    // Parameters without a normalized form (flag arrays, texts) take nothing.
    if (!parameter_takes_normalized_values(target, index)) return;
    // The four components stand in the order a parameter's own components have; the parameter's
    // type below decides how many of them, from the front, are used.
    const double components[4] = {c.r, c.g, c.b, c.a};
    // One component is the fallback for a type that is none of the arrays below, so a plain number
    // takes red alone. An array of two takes red and green, and an array of three leaves alpha
    // out.
    int count = 1;
    // The type is asked for per parameter, because one colour output may feed parameters of
    // different widths at the same time.
    const Type_Id generic = get_parameter_generic_typeid(target, index);
    if (generic == type_of<std::array<double, 2>>()) count = 2;
    else if (generic == type_of<std::array<double, 3>>()) count = 3;
    else if (generic == type_of<std::array<double, 4>>()) count = 4;
    for (int k = 0; k < count; ++k) set_component_from_normalized_f64(target, index, k, components[k]);
}

// Runs the default update first, then pushes RGBA into every parameter that reads this output.
// Going by the effective links gives the nodes to visit, and each visited node's parameter pins
// are then checked one by one.
void color_update(Node_Color& n) {
    detail::default_procedures(&n).update(&n);
    if (n.outputs.empty()) return;
    const Output_Pin* output = n.outputs[0].get();
    const Color_Rgba c = n.RGBA;
    // The link only serves to find the target node. A node linked through two parameter pins is
    // visited twice and both parameters are written each time, which is harmless since the values
    // are the same. A pin whose first link resolves to another output keeps its value.
    for_each_effective_link(*output, [&](Pin* input) {
        Node* target = input->parent;
        if (!target) return;
        for (const auto& [index, pin] : target->parameter_pins)
            if (pin && resolve_first_input_pin_link(*pin) == output) write_normalized_color(*target, index, c);
    });
}

// ---------------------------------------------------------------- Color: Gradient

void gradient_get_parameters(Node_Color_Gradient&, std::string_view, Text_List& result) {
    result.push("color_gradient.color_space");
    result.push("#color_gradient");
}

// Empties the keys before the default delete runs. Clearing alone keeps the vector's capacity, so
// shrink_to_fit asks for the storage to be given up as well.
void gradient_delete(Node_Color_Gradient& n) {
    auto& keys = n.color_gradient.keys;
    keys.clear();
    keys.shrink_to_fit();
    detail::default_procedures(&n).delete_(&n);
}

// Writes the default data, then a "color_gradient" entry holding the colour space by name and the
// keys as an array of objects. The writer is sequential: each name must come directly before its
// value, and each begin needs its end in nesting order. gradient_read_data reads this layout back.
void gradient_write_data(Node_Color_Gradient& n, qse::Writer& writer) {
    detail::default_procedures(&n).write_data(&n, writer);
    const Gradient& g = n.color_gradient;
    writer.write(qse::Value("color_gradient"));
    writer.begin_object();
    writer.write(qse::Value("color_space"));
    writer.write(qse::Value(::color_gradient::color_space_name(g.color_space)));
    writer.write(qse::Value("keys"));
    writer.begin_array();
    // Keys go out in stored order, which need not be ascending by position; sorting is left to
    // whoever picks a colour.
    for (const Gradient_Key& key : g.keys) {
        writer.begin_object();
        writer.write(qse::Value("position"));
        writer.write(qse::Value(key.position));
        writer.write(qse::Value("color"));
        // The colour is one Float4 value rather than an array of four numbers, since
        // read_gradient_keys takes a colour from a Float4 only.
        writer.write(qse::Value(qse::Float4{key.color[0], key.color[1], key.color[2], key.color[3]}));
        writer.end();
    }
    // The first end closes the "keys" array, the second the "color_gradient" object.
    writer.end();
    writer.end();
}

// Reads and drops values until the reader is back at `level`, which skips whatever remains of a
// nested container. Nothing is read when it is already there. False means that a read failed and
// the caller must stop.
bool leave_to_level(qse::Reader& reader, int64_t level) {
    while (reader.level > level)
        if (reader.read().is<qse::Error>()) return false;
    return true;
}

// The keys of a "keys" array; elements that are not objects are skipped.
bool read_gradient_keys(qse::Reader& reader, const qse::Array& array, Gradient& g) {
    // The loop ends only at the array's End, with true, or at a read error, with false; keys
    // stored before an error stay in the gradient.
    for (;;) {
        qse::Value element = reader.read();
        if (element.is<qse::End>()) return true;
        if (element.is<qse::Error>()) return false;
        if (const qse::Object* object = element.get_if<qse::Object>()) {
            // A new key for each object, so a missing or mistyped field keeps the default of Key
            // instead of the previous key's value.
            Gradient_Key key;
            while (auto entry = reader.iter_object(*object)) {
                // Two names are accepted for the colour, while gradient_write_data writes "color".
                // If an object has both, the later one wins.
                if (entry->key.is_text("value") || entry->key.is_text("color")) {
                    if (const qse::Float4* c = entry->value.get_if<qse::Float4>()) key.color = *c;
                } else if (entry->key.is_text("position")) {
                    // Only a value read as a double counts; a position of another kind leaves the
                    // default.
                    if (const double* p = entry->value.get_if<double>()) key.position = *p;
                }
            }
            g.keys.push_back(key);
        }
        // Puts the reader back on the array's own level. Without it, the contents of a skipped
        // nested element would be taken for further elements of this array.
        if (!leave_to_level(reader, array.level)) return false;
    }
}

// Runs the default read, then walks the object for its "color_gradient" entry; other entries, and
// one that is not an object, are passed over here. A read error inside the keys ends the whole
// function.
void gradient_read_data(Node_Color_Gradient& n, qse::Reader& reader, const qse::Object& object) {
    detail::default_procedures(&n).read_data(&n, reader, object);
    Gradient& g = n.color_gradient;
    while (auto entry = reader.iter_object(object)) {
        const qse::Object* inner = entry->value.get_if<qse::Object>();
        if (!entry->key.is_text("color_gradient") || !inner) continue;
        // Stored keys replace the present ones. An entry without a "keys" array therefore leaves
        // the gradient with no keys.
        g.keys.clear();
        while (auto pair = reader.iter_object(*inner)) {
            if (pair->key.is_text("keys")) {
                if (const qse::Array* array = pair->value.get_if<qse::Array>())
                    if (!read_gradient_keys(reader, *array, g)) return;
            } else if (pair->key.is_text("color_space")) {
                // The name is tried first, then a plain integer from 0 to 255. Any other value,
                // such as 300, leaves the colour space as it was.
                if (auto space = qse::value_to_enum<Color_Space>(pair->value)) {
                    g.color_space = *space;
                } else if (const int64_t* number = pair->value.get_if<int64_t>();
                           number && *number >= 0 && *number <= 255) {
                    g.color_space = static_cast<Color_Space>(*number);
                }
            }
        }
    }
}

// Stores the keys as two parallel byte arrays of little-endian doubles: key i has its position at
// byte 8 * i of one and its four components from byte 32 * i of the other. Three keys give 24 and
// 96 bytes. The colour space is not part of these entries.
void gradient_write_metadata(Node_Color_Gradient& n, Metadata_Handler* handler) {
    const Gradient& g = n.color_gradient;
    std::vector<uint8_t> positions, colors;
    positions.reserve(g.keys.size() * 8);
    colors.reserve(g.keys.size() * 32);
    for (const Gradient_Key& key : g.keys) {
        qse::append_le<double>(positions, key.position);
        for (double c : key.color) qse::append_le<double>(colors, c);
    }
    handler->entries->push_back({"key_positions", std::move(positions)});
    handler->entries->push_back({"key_colors", std::move(colors)});
}

// Rebuilds the keys from the two arrays of gradient_write_metadata, whichever comes first: resize
// keeps existing elements, so the second array fills in the field the first one left. With neither
// entry the gradient ends up empty.
void gradient_read_metadata(Node_Color_Gradient& n, Metadata_Handler* handler) {
    auto& keys = n.color_gradient.keys;
    keys.clear();
    for (const Metadata_Entry& entry : *handler->entries) {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value);
        if (!bytes) continue;
        if (entry.key == "key_colors") {
            // Integer division ignores a tail too short for a whole key: 100 bytes give 3 keys. If
            // the two arrays disagree, the later one sets the length, so 3 colours followed by 2
            // positions leave 2 keys.
            keys.resize(bytes->size() / 32);
            for (size_t i = 0; i < keys.size(); ++i)
                for (size_t c = 0; c < 4; ++c) keys[i].color[c] = qse::load_le<double>(bytes->data() + 32 * i + 8 * c);
        } else if (entry.key == "key_positions") {
            keys.resize(bytes->size() / 8);
            for (size_t i = 0; i < keys.size(); ++i) keys[i].position = qse::load_le<double>(bytes->data() + 8 * i);
        }
    }
    // A key that is not finite would reach every colour picked from the
    // gradient; it is dropped.
    std::erase_if(keys, [&](const Gradient_Key& key) {
        // One bad number condemns the whole key, and it is counted once however many of its five
        // numbers are not finite.
        if (std::isfinite(key.position) && all_finite(key.color)) return false;
        refuse_non_finite(handler, "a key of a colour gradient");
        return true;
    });
}

// ---------------------------------------------------------------- Color Selector

void selector_get_parameters(Node_Color_Selector& n, std::string_view tab, Text_List& result) {
    // The default procedure's entries land between the two pushed here, so the order of the three
    // calls is the order of the list.
    result.push("#gradient_preview");
    detail::default_procedures(&n).get_parameters(&n, tab, result);
    result.push("#color_preview");
}

// Pushes the selected colour into each linked parameter, as color_update does, but copies the raw
// doubles instead of scaling them to the parameter's bounds.
void selector_update(Node_Color_Selector& n) {
    detail::default_procedures(&n).update(&n);
    if (n.outputs.empty()) return;
    // Worked out once before the walk, so all targets get the same colour. Without a gradient this
    // is (0, 0, 0, 0), and that is still written.
    const std::array<double, 4> c = get_color_selector_color(n);
    for_each_effective_link(*n.outputs[0], [&](Pin* input) {
        Node* target = input->parent;
        if (!target) return;
        // -1 marks an input that belongs to no parameter; such a link is skipped.
        int64_t index = -1;
        for (const auto& [i, pin] : target->parameter_pins)
            if (pin == input) {
                index = i;
                break;
            }
        if (index < 0) return;
        const Type_Id generic = get_parameter_generic_typeid(*target, index);
        // The copy below is sized by this count, so it must match the parameter's type: three
        // doubles copy 24 of the 32 bytes and drop alpha. Any other type is fatal, because a raw
        // copy could overrun it.
        size_t count;
        if (generic == type_of<std::array<double, 3>>()) count = 3;
        else if (generic == type_of<std::array<double, 4>>()) count = 4;
        else qse::fatal("bad generic type for parameter {}:{}", target->info->label, index);
        // Copied as they are: a colour from a gradient keeps its own range.
        std::memcpy(parameter_address(*target, index), c.data(), count * sizeof(double));
    });
}

}  // namespace

// The node must be a Color Selector. Follows its first input to the linked node and samples that
// gradient; an absent pin, an absent link or a source of another type gives zeros.
std::array<double, 4> get_color_selector_color(const Node& node) {
    if (node.inputs.empty()) return {};
    const Pin* source = resolve_first_input_pin_link(*node.inputs[0]);
    const auto* gradient = source ? node_cast<Node_Color_Gradient>(source->parent) : nullptr;
    if (!gradient) return {};
    // From percent to the fraction get_color takes: 25 becomes 0.25.
    const double position = node_as<Node_Color_Selector>(&node).position / 100;
    // The sorted keys go into a separate vector, so the gradient node, which is only read here,
    // keeps its own key order.
    detail::Scratch<std::vector<Gradient_Key>> sorted;
    ::color_gradient::get_keys_sorted(gradient->color_gradient, *sorted);
    return ::color_gradient::get_color(gradient->color_gradient, position, *sorted);
}

Node_Info node_color_info() {
    Node_Info info = detail::signal_record("Color: Constant", "This node represents a constant color.", false);
    info.vtable.update = checked<color_update>;
    info.vtable.get_parameters = checked<color_get_parameters>;
    info.outputs = {pin("Color", "Represents a color that can be plugged into any exposed color pin. Useful for "
                                 "generating random colors via oscillators.")};
    info.parameters = rows({
        row("RGBA", "Color", Color_Rgba{1, 1, 1, 1}, {0, 1})
            .tip("This is the color that this node will output. Click the colored rectangle to select a new color."),
    });
    return info;
}

Node_Info node_color_gradient_info() {
    Node_Info info = detail::signal_record(
        "Color: Gradient",
        "Represents a color gradient. This gradient can be used to color fire, smoke, particles and more. Often "
        "mapped to temperature, density, or lifetime.",
        false);
    // No update is set: this type pushes nothing and waits to be read. The only parameter row is
    // the colour space, so the keys depend on the four read and write procedures to be stored.
    info.vtable.delete_ = checked<gradient_delete>;
    info.vtable.get_parameters = checked<gradient_get_parameters>;
    info.vtable.read_data = checked<gradient_read_data>;
    info.vtable.write_data = checked<gradient_write_data>;
    info.vtable.read_metadata = checked<gradient_read_metadata>;
    info.vtable.write_metadata = checked<gradient_write_metadata>;
    info.outputs = {pin("Color")};
    info.parameters = rows({
        row("color_gradient.color_space", "Interpolation color space", Color_Space::RGB)
            .tip("Selects the color space to be used for interpolation of each step in the color gradient."),
    });
    return info;
}

Node_Info node_color_selector_info() {
    Node_Info info = detail::signal_record(
        "Color Selector",
        "Using a color gradient as input, outputs a constant color from the gradient at a specific position.",
        false);
    info.vtable.update = checked<selector_update>;
    info.vtable.get_parameters = checked<selector_get_parameters>;
    info.inputs = {pin("Color gradient", "Input color gradient", {type_of<Node_Color_Gradient>()}, true)};
    info.outputs = {pin("Color", "Outputs a constant color from the input gradient at a specific position.")};
    // The bounds 0 to 100 go with the division by 100 in get_color_selector_color; changing one
    // means changing the other.
    info.parameters = rows({
        row("position", "Position", 0.0, {0, 100}, "%")
            .tip("The position on the gradient of where to select the color from."),
    });
    return info;
}

}  // namespace graph
