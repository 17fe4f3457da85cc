#pragma once
// The node graph's data model.
//
// A node type is a struct that derives from `graph::Node` (its only base,
// no virtual functions) and keeps its parameters as plain fields:
//
//     struct Node_Combine : graph::Node {
//         Combine_Mode mode;
//         double mix;
//     };
//     GRAPH_REFLECT(Node_Combine, mode, mix)
//
// Its type record (`Node_Info`) lists the parameters by field path with
// their labels, bounds and defaults, the pins every node of the type has and
// the type's procedures (`Node_Vtable`). Records are built once before
// start-up, completed and checked when registered (graph/registry.hpp) and
// read-only afterwards. Everything here runs on the main thread.

#include "curve/curve.hpp"
#include "graph/types.hpp"
#include "graph/values.hpp"
#include "qse/enum_names.hpp"
#include "qse/qse.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace graph {

struct Node;
struct Node_Info;
struct Registry;
struct Metadata_Handler;
struct Non_Finite_Tally;

// Which bounds an edit in the parameter widgets may exceed. A value outside
// the enumeration enforces both.
QSE_ENUM(Bounds_Mode, int64_t, Soft, Hard, Hard_Upper, Hard_Lower)

// The same modes under the names the parameter tables use: None (the bounds
// are only the slider's range), Both, Max_Only and Min_Only (which bounds an
// edited value is held to).
struct Clamp {
    static constexpr Bounds_Mode None = Bounds_Mode::Soft;
    static constexpr Bounds_Mode Both = Bounds_Mode::Hard;
    static constexpr Bounds_Mode Max_Only = Bounds_Mode::Hard_Upper;
    static constexpr Bounds_Mode Min_Only = Bounds_Mode::Hard_Lower;
};

// What a parameter's declared type is to the accessors, the pin rules and the
// project file; classified once when the parameter is registered.
enum class Value_Kind : uint8_t {
    None,            // not a parameter type
    F64,             // f64, Integer
    F64x2,           // [2]f64, [2]Integer, Min_Max_Int, Min_Max_Float, Image_Dimensions
    F64x3,           // [3]f64, [3]Integer
    F64x4,           // [4]f64
    Color,           // Color_Rgb
    Color_Alpha,     // Color_Rgba
    Gradient,        // Color_Rgb_Gradient
    Gradient_Alpha,  // Color_Rgba_Gradient
    Bool,
    Bool2,
    Bool3,
    Bool4,
    Enum,      // any enumeration
    Text,      // std::string
    Integer4,  // [4]Integer: four f64 of storage, no normalized form
    Flags,     // Bit_Set
};

// The kind of a declared type (None when it is no parameter type).
Value_Kind classify_value(Type_Id declared);
// Numeric components: 1 to 4 for the numeric kinds, 0 for the others.
int numeric_components(Value_Kind kind);
// Whether automation, modulation and randomisation can drive the kind.
bool takes_normalized_values(Value_Kind kind);

// The one override a parameter may have, numbered as in the project file.
QSE_ENUM(Parameter_Override, uint32_t, None, Automation, Pin, Randomization)

QSE_ENUM(Curve_Preset, uint8_t, All_on, All_off, Ramp_up, Ramp_down, Ramp_up_down, Ramp_down_up)
QSE_ENUM(Curve_Interpolation, uint8_t, Constant, Linear, Cosine, Cubic)

// A {lower, upper} pair of f64.
struct Range {
    double lower = 0;
    double upper = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// ---------------------------------------------------------------- texts

// An append-only list of short texts in one buffer, for the per-frame lists
// of tab names and parameter items: clearing keeps the storage, so a list
// reused every frame stops allocating.
class Text_List {
public:
    void clear() {
        chars_.clear();
        ends_.clear();
    }
    void push(std::string_view text) {
        chars_.append(text);
        ends_.push_back(chars_.size());
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const {
        size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_).substr(begin, ends_[i] - begin);
    }

    class Iterator {
    public:
        Iterator(const Text_List* list, size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return (*list_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        const Text_List* list_;
        size_t i_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::string chars_;
    std::vector<size_t> ends_;
};

// ---------------------------------------------------------------- procedures

// The eleven per-type procedures, in this order. Registration fills an empty
// slot among init .. write_data with the registry's default; modulator_output
// (empty: the type is not a modulator), read_metadata and write_metadata may
// stay empty, and callers test them before calling.
struct Node_Vtable {
    void (*init)(Node* node) = nullptr;
    void (*delete_)(Node* node) = nullptr;
    void (*update)(Node* node) = nullptr;
    void (*update_from_time)(Node* node, double t) = nullptr;
    // Appends the items shown on a tab: parameter names (field paths) and tag
    // items beginning with "#".
    void (*get_parameters)(Node* node, std::string_view tab, Text_List& result) = nullptr;
    void (*get_tabs)(Node* node, Text_List& result) = nullptr;
    void (*read_data)(Node* node, qse::Reader& reader, const qse::Object& object) = nullptr;
    void (*write_data)(Node* node, qse::Writer& writer) = nullptr;
    std::array<double, 3> (*modulator_output)(Node* node, double t) = nullptr;
    void (*read_metadata)(Node* node, Metadata_Handler* handler) = nullptr;
    void (*write_metadata)(Node* node, Metadata_Handler* handler) = nullptr;
    // The text a text parameter is saved as while the node's live text is
    // not yet what it holds (a path whose file is still being read); null
    // for the live text.
    const std::string* (*saved_text)(const Node* node, int64_t index) = nullptr;
};

// ---------------------------------------------------------------- records

struct Parameter_Info {
    std::string name;         // field path inside the node struct; the key in project files
    std::string label;        // empty: the prettified name (set at registration)
    std::string description;  // help text
    std::string unit;         // shown after the value ("m", "s", "%" ...)
    int64_t offset = 0;       // byte offset of the field; set at registration
    bool no_override = false;  // no automation, pin or randomisation; forced on for texts
    Type_Id type = nullptr;    // declared type = the default's (or the field's); set at registration
    Range bounds;              // forced to 0..1 for colour types at registration
    Bounds_Mode bounds_mode = Bounds_Mode::Soft;
    // What no value of the parameter may exceed, whatever its bounds mode:
    // typed values and values read from files are held to it, and so are
    // the copies its readers take (an iteration count a frame can afford).
    // Unlimited by default.
    Range limits{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double power = 0;  // exponent of the normalized mapping; 0 becomes 1 at registration
    std::map<int64_t, std::string> enum_names;  // display text by enumerator position
    std::vector<std::string> sublabels;        // component labels; empty: the value type's
    bool enum_selector = false;                // shown as a row of selector buttons
    Default_Value default_value;
    Value_Kind kind = Value_Kind::None;  // of `type`; set at registration
};

struct Pin_Info_Base {
    std::string label;        // shown in the editor; matches pins in project files
    std::string description;  // help text ("Parameter override" for parameter pins)
    bool singleton = false;   // takes at most one link
    bool unique = false;      // owned by its pin (made by new_pin_info)
    std::vector<Type_Id> compatible_types;  // node types allowed at the other end; empty = any
    int64_t param_idx = 0;  // parameter index + 1 for a parameter pin, else 0
};
// Pin descriptions of type records.
using Pin_Info = Pin_Info_Base;

struct Node_Info_Base {
    Type_Id type = nullptr;  // the node struct; set at registration
    std::string label;       // display name ("Mod: Constant", "Shape: Primitive")
    Node_Vtable vtable;      // a node's vtable points here
    std::string description;
    std::string known_issues;
    std::map<std::string, int64_t, std::less<>> parameter_name_map;  // name -> index; set at registration
    std::vector<std::string> tabs;
    std::map<std::string, std::string, std::less<>> tab_descriptions;
    int64_t max_instances = 0;  // most nodes of the type in one graph; 0 = no limit
    bool unique = false;        // the node owns this record
    bool toggleable = false;    // has an on/off switch
    bool exporter = false;      // exports files
    std::vector<std::string> import_file_ext;  // lower case, without the dot
    int64_t parameter_count = 0;               // set at registration
    Registry* registry = nullptr;              // set at registration
};

// The full type record: the base, then the parameter descriptions (index =
// position) and the descriptions of the input and output pins.
struct Node_Info : Node_Info_Base {
    std::vector<Parameter_Info> parameters;
    std::vector<Pin_Info> inputs;
    std::vector<Pin_Info> outputs;
};

// ---------------------------------------------------------------- pins

// A pin: its links (recorded on both ends), its node, its description and
// an optional passthrough pin that it stands for when links are resolved.
struct Pin {
    std::vector<Pin*> raw_links;  // an input's peers are Output_Pins, an output's Input_Pins
    Node* parent = nullptr;
    const Pin_Info_Base* info = nullptr;
    Pin* passthrough = nullptr;
    std::unique_ptr<Pin_Info_Base> owned_info;  // the description when it is `unique`
};

struct Output_Pin;
struct Input_Pin : Pin {
    Output_Pin* link(size_t i) const;
};
struct Output_Pin : Pin {
    Input_Pin* link(size_t i) const { return static_cast<Input_Pin*>(raw_links[i]); }
};
inline Output_Pin* Input_Pin::link(size_t i) const { return static_cast<Output_Pin*>(raw_links[i]); }

// Either kind of pin (tags as stored: 1 input, 2 output).
struct Any_Pin_Ptr {
    enum class Kind : uint8_t { None = 0, Input = 1, Output = 2 };
    Kind kind = Kind::None;
    Pin* pin = nullptr;

    static Any_Pin_Ptr input(Input_Pin* p) { return {Kind::Input, p}; }
    static Any_Pin_Ptr output(Output_Pin* p) { return {Kind::Output, p}; }
    Input_Pin* as_input() const { return kind == Kind::Input ? static_cast<Input_Pin*>(pin) : nullptr; }
    Output_Pin* as_output() const { return kind == Kind::Output ? static_cast<Output_Pin*>(pin) : nullptr; }
};

// ---------------------------------------------------------------- automation

// One key lane: normalized values (0..1) at positions in seconds.
struct Lane {
    curve::Key_List keys;
    bool visible = false;
    curve::Key_Loop_Mode loop_mode = curve::Key_Loop_Mode::None;
};

// The automation of one parameter: lane c belongs to component c.
struct Automation {
    std::array<Lane, 4> lanes;
    bool disabled = false;
};

// A curve-valued parameter: a named key curve over 0..1 with its table
// baked by the simulation set-up.
struct Curve_Data {
    std::string name;  // the identifier node types and the panel find it by
    curve::Key_List keys;
    uint64_t values_hash = 0;
    std::array<float, 256> values{};
    int64_t unique_id = 0;
    std::string label;
    Curve_Preset default_preset = Curve_Preset::All_on;
};

// ---------------------------------------------------------------- metadata

// A metadata value; the alternative's index is its tag in the project file.
using Metadata_Entry_Value =
    std::variant<std::monostate, bool, std::array<bool, 2>, std::array<bool, 3>, std::array<bool, 4>, int64_t,
                 std::array<int64_t, 2>, std::array<int64_t, 3>, std::array<int64_t, 4>, double, std::array<double, 2>,
                 std::array<double, 3>, std::array<double, 4>, std::string, std::vector<uint8_t>>;

struct Metadata_Entry {
    std::string key;
    Metadata_Entry_Value value;
};

// Converts a curve's keys to and from one entry value, so that a node can
// keep curves among its metadata without knowing the file format.
struct Metadata_Vtable {
    curve::Key_List (*read_keys)(Metadata_Handler* handler, const Metadata_Entry_Value& value) = nullptr;
    Metadata_Entry_Value (*write_keys)(Metadata_Handler* handler, const curve::Key_List& keys) = nullptr;
};

struct Metadata_Handler {
    const Metadata_Vtable* vtable = nullptr;
    std::vector<Metadata_Entry>* entries = nullptr;
    void* user_data = nullptr;
    // While a file is read: where numbers that are not finite are counted
    // (graph/finite.hpp); may be null.
    Non_Finite_Tally* non_finite = nullptr;
};

// ---------------------------------------------------------------- node

// The header every node struct begins with.
struct Node {
    const Node_Vtable* vtable = nullptr;  // the type record's procedures
    uint64_t id = 0;                      // random identity, kept in project files
    std::string label;                    // the node's own name
    const Node_Info* info = nullptr;      // the type record
    // The type's input pins in record order, then the parameter pins in
    // parameter-index order.
    std::vector<std::unique_ptr<Input_Pin>> inputs;
    std::vector<std::unique_ptr<Output_Pin>> outputs;
    // Per-parameter maps, keyed by parameter index.
    std::map<int64_t, Input_Pin*> parameter_pins;  // the pins live in `inputs`
    std::map<int64_t, Automation> parameter_automation;
    std::map<int64_t, std::array<Range, 4>> parameter_randomization;      // normalized, per component
    std::map<int64_t, std::array<Range, 4>> parameter_modulation_bounds;  // normalized, per component
    std::map<int64_t, bool> parameter_favorites;
    std::map<int64_t, std::string> parameter_label_overrides;
    std::map<int64_t, Range> bounds_overrides;
    std::array<double, 2> pos{};  // position in the graph editor
    int32_t z_index = 0;          // drawing order in the graph editor
    double export_progress = 0;   // of a running export, 0..1
    bool disabled = false;        // traversals skip a disabled node
    bool on = false;              // the on/off switch; traversals skip a node that is off
    std::vector<Curve_Data> curve_datas;
    // The type record when the node owns it (`info->unique`); freed with the
    // node.
    std::unique_ptr<const Node_Info> owned_info;
};

// The node as its concrete type, when it is one.
template <class T>
bool node_is(const Node* node) {
    return node && node->info && node->info->type == type_of<T>();
}
template <class T>
T* node_cast(Node* node) {
    return node_is<T>(node) ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* node_cast(const Node* node) {
    return node_is<T>(node) ? static_cast<const T*>(node) : nullptr;
}

// Calls visit(tab, item) for every item the node's tabs list, tab by tab (one
// tab with the empty name when the node names none), until visit returns
// true; returns whether it did. `tabs` and `items` are the caller's working
// lists, reused so that a walk repeated every frame allocates nothing.
template <class F>
bool for_each_tab_item(Node& node, Text_List& tabs, Text_List& items, F&& visit) {
    tabs.clear();
    node.vtable->get_tabs(&node, tabs);
    if (tabs.empty()) tabs.push("");
    for (std::string_view tab : tabs) {
        items.clear();
        node.vtable->get_parameters(&node, tab, items);
        for (std::string_view item : items)
            if (visit(tab, item)) return true;
    }
    return false;
}

// Stops the program: a procedure of `expected` was handed another node.
[[noreturn]] void wrong_node_type(Type_Id expected, const Node* node);

// The node as its concrete type; a node of another type stops the program.
template <class T>
T& node_as(Node* node) {
    if (!node_is<T>(node)) wrong_node_type(type_of<T>(), node);
    return *static_cast<T*>(node);
}
template <class T>
const T& node_as(const Node* node) {
    if (!node_is<T>(node)) wrong_node_type(type_of<T>(), node);
    return *static_cast<const T*>(node);
}

namespace detail {
template <auto F>
struct Checked_Procedure;
template <class T, class R, class... A, R (*F)(T&, A...)>
struct Checked_Procedure<F> {
    static R call(Node* node, A... args) { return F(node_as<std::remove_const_t<T>>(node), args...); }
};
}  // namespace detail

// A per-type procedure written for its own struct, `R f(Node_X&, args...)`,
// as the generic slot `R (*)(Node*, args...)` of a `Node_Vtable`: the node's
// type is checked on every call.
//
//     info.vtable.update = graph::checked<adsr_update>;
template <auto F>
inline constexpr auto checked = &detail::Checked_Procedure<F>::call;

// ---------------------------------------------------------------- graph

// A comment frame in the graph editor.
struct Group {
    std::string comment;
    std::array<double, 2> pos{};
    std::array<double, 2> size{};
    int64_t color_idx = 0;
};

// A text note in the graph editor.
struct Note {
    std::string text;
    std::array<double, 2> pos{};
    std::array<double, 2> size{};
};

// A node, a group or a note (the editor's selection and clipboard).
using Entity_Ptr = std::variant<std::monostate, Node*, Group*, Note*>;

// One graph. It owns its nodes (made by graph::new_node and freed by
// graph::delete_node, graph/context.hpp), groups and notes; destroying the
// context deletes them. The registry must outlive the context.
struct Graph_Context {
    std::vector<Node*> nodes;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<std::unique_ptr<Note>> notes;
    uint64_t last_added_id = 0;  // the node the editor or the file import added last
    int32_t z_counter = 0;       // the highest z index handed out
    uint64_t active_node_id = 0; // the node the parameter panel shows; 0 = none
    Registry* registry = nullptr;

    Graph_Context() = default;
    explicit Graph_Context(Registry* registry_in) : registry(registry_in) {}
    Graph_Context(const Graph_Context&) = delete;
    Graph_Context& operator=(const Graph_Context&) = delete;
    // A moved-from context is empty.
    Graph_Context(Graph_Context&& other) noexcept;
    Graph_Context& operator=(Graph_Context&& other) noexcept;
    ~Graph_Context();
};

// ---------------------------------------------------------------- procedures

// Completes one parameter description of a node type at registration: its
// field offset, declared type (the default's, or the field's when there is no
// default; a default whose type differs from the field's, and a field that is
// no parameter type, stop the program), label, power and colour bounds.
// Returns the declared type.
Type_Id init_parameter(Type_Id node_type, Parameter_Info& info);

// A copy of a type record (its lists are independent of the original).
Node_Info clone_node_info(const Node_Info& record);

// A pin description owned by the pin that will use it: `unique` set,
// `param_idx` 0 (the caller sets it for parameter pins).
std::unique_ptr<Pin_Info_Base> new_pin_info(std::string_view label, std::string_view description,
                                            std::span<const Type_Id> compatible_types, bool singleton);

}  // namespace graph
