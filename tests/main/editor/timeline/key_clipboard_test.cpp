// The timeline's key clipboard over real graph automation: a test node with
// a number, a three-number vector, a flag and an enumeration, keys recorded
// the way the editor records them, and the typed clipboard over fake
// platform callbacks.

#include "main/editor/timeline/key_clipboard.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace {
namespace key_clipboard_test {

QSE_ENUM(Keyed_Mode, uint8_t, North, East, South, West)

struct Node_Keyed : graph::Node {
    // The fields, the GRAPH_REFLECT list, Keyed_Index and the parameter list in SetUp all run in
    // the same order. A parameter is addressed by its index, so a new one has to go into the same
    // place in each of them.
    double level;
    std::array<double, 3> offset;
    bool active;
    Keyed_Mode mode;
};
GRAPH_REFLECT(Node_Keyed, level, offset, active, mode)

enum Keyed_Index : int64_t { K_Level, K_Offset, K_Active, K_Mode };

// Stands in for the platform clipboard. The context passes its io.udata back as `u`, which SetUp
// points at the fixture's board.
struct Fake_Clipboard {
    std::string text;
    static void set(void* u, std::string_view t) { static_cast<Fake_Clipboard*>(u)->text = t; }
    static std::string get(void* u) { return static_cast<Fake_Clipboard*>(u)->text; }
};

// The record's bytes written field by field from the documented layout.
struct Record_Bytes {
    // Starts as zeros, so the gaps that no call writes are the zero padding the encoder is
    // expected to produce.
    std::array<uint8_t, 96> b{};
    void u64(size_t at, uint64_t v) {
        // The lowest byte goes first, by shifting and not by copying memory, so the expected bytes
        // do not depend on the machine's own byte order.
        for (size_t i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    void u32(size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    // Keeps the exact bits of the number, which also lets the malformed cases store NaN and
    // infinity.
    void f64(size_t at, double v) { u64(at, std::bit_cast<uint64_t>(v)); }
};

// Builds a registry with one node type, an empty graph and a UI context on the fake clipboard.
// Tests set a node's fields, call record() to turn them into keys, select keys, and then run copy,
// delete or paste on the graph.
class Key_Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        using graph::Parameter_Info;
        using graph::value;
        // The registry is set up before the node type is added to it, and the graph gets its
        // pointer only after that.
        graph::registry_init(registry);
        graph::Node_Info info;
        info.label = "Keyed";
        // Keys store normalised values, so the bounds matter for what the tests read: a level of 7
        // in 0 to 10 becomes 0.7. The flag and the enumeration are given no bounds.
        info.parameters = {
            Parameter_Info{.name = "level", .bounds = {0, 10}, .default_value = value(1.0)},
            Parameter_Info{.name = "offset", .bounds = {-1, 1},
                           .default_value = value(std::array<double, 3>{0, 0, 0})},
            Parameter_Info{.name = "active", .default_value = value(false)},
            Parameter_Info{.name = "mode", .default_value = value(Keyed_Mode::North)},
        };
        graph::registry_add_node<Node_Keyed>(registry, info);
        graph_context.registry = &registry;

        ctx = qui::create_context();
        ctx->io.udata = &board;
        ctx->io.set_clipboard = Fake_Clipboard::set;
        ctx->io.get_clipboard = Fake_Clipboard::get;
    }

    Node_Keyed* add_node() {
        auto* node = graph::new_node<Node_Keyed>(registry);
        graph::add_node_without_selecting(graph_context, node);
        // Every parameter gets its automation at once, because record() and lane() need the entry
        // to exist and paste never creates one.
        for (int64_t p : {K_Level, K_Offset, K_Active, K_Mode}) graph::add_parameter_automation(*node, p);
        return node;
    }

    // Records the parameter's current value at `t` in every component.
    static void record(Node_Keyed& node, int64_t param, double t) {
        graph::commit_current_parameter_value_to_automation(node, param, -1, t);
    }

    static graph::Lane& lane(Node_Keyed& node, int64_t param, int component) {
        // The at() call throws when the parameter has no automation, so a test that removed it
        // must check with contains() instead.
        return node.parameter_automation.at(param).lanes[size_t(component)];
    }

    void select_everything() {
        // Selecting adds to what is already chosen, so the old selection is dropped first. The -1
        // stands for all lanes of a parameter.
        selection.selected.clear();
        for (graph::Node* node : graph_context.nodes)
            for (const auto& entry : node->parameter_automation)
                pyrelith::ui_timeline_select_all_keys_for_param(selection, *node, entry.first, -1);
    }

    // Every key of the graph as bytes, with the lane's place and flag.
    std::string snapshot() const {
        // Two equal strings mean that no key was added, removed, moved or altered and that no lane
        // changed its visibility. The node's current values and the disabled flag of an automation
        // are not part of it.
        std::string out;
        for (graph::Node* node : graph_context.nodes)
            for (const auto& [param, automation] : node->parameter_automation)
                for (size_t c = 0; c < 4; ++c) {
                    out += std::to_string(node->id) + "/" + std::to_string(param) + "/" + std::to_string(c) +
                           (automation.lanes[c].visible ? "v:" : "h:");
                    for (const auto& key : automation.lanes[c].keys) {
                        // The encoded image is compared and not the key object's memory, whose
                        // padding or addresses could differ between equal keys.
                        std::array<uint8_t, curve::key_image_size> image;
                        curve::encode_key_image(*key, image);
                        out.append(reinterpret_cast<const char*>(image.data()), image.size());
                    }
                }
        return out;
    }

    void put_keys_payload(std::span<const uint8_t> bytes) {
        // Goes around copy_selected_keys, so that a test can offer paste any bytes under the type
        // of a key list.
        qui::set_clipboard(*ctx, pyrelith::copied_keys_clipboard_type, bytes);
    }

    // Declared before the graph, which holds a pointer to it: members are destroyed in reverse
    // order, so the registry outlives the graph.
    graph::Registry registry;
    graph::Graph_Context graph_context;
    std::unique_ptr<qui::Context> ctx;
    Fake_Clipboard board;
    pyrelith::Key_Selection selection;
};

TEST_F(Key_Clipboard, RecordMatchesTheLayoutByteForByte) {
    Record_Bytes golden;
    // All eight bytes differ, so a wrong byte order or offset shows up. The first byte of the
    // record has to be 0x88.
    golden.u64(0, 0x1122334455667788ull);
    // A negative index is stored in two's complement over all 64 bits: FE followed by seven FF
    // bytes.
    golden.u64(8, uint64_t(int64_t{-2}));
    golden.u64(16, 3);
    golden.u32(24, 2);  // incoming Linear
    golden.f64(32, -0.25);
    golden.f64(40, 0.5);
    golden.u32(48, 3);  // outgoing Constant
    golden.f64(56, 1.5);
    golden.f64(64, -2);
    golden.u32(72, 3);  // Auto_Vectored
    golden.f64(80, 0.75);
    golden.f64(88, 12.5);

    pyrelith::Copied_Key record;
    record.node_id = 0x1122334455667788ull;
    record.param_idx = -2;
    record.component = 3;
    record.key.tangents[0] = {curve::Tangent_Mode::Linear, -0.25, 0.5};
    record.key.tangents[1] = {curve::Tangent_Mode::Constant, 1.5, -2};
    record.key.handle_type = curve::Tangent_Handle_Type::Auto_Vectored;
    record.key.value = 0.75;
    record.key.position = 12.5;

    std::array<uint8_t, 96> written;
    written.fill(0xAB);  // the padding must be overwritten with zeros
    pyrelith::encode_copied_key(record, written);
    EXPECT_EQ(written, golden.b);

    // Decodes the hand-written bytes and not the encoder's output. A mistake made the same way in
    // both directions would survive a round trip but not this.
    const auto read = pyrelith::decode_copied_key(golden.b);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->node_id, record.node_id);
    EXPECT_EQ(read->param_idx, -2);
    EXPECT_EQ(read->component, 3);
    EXPECT_EQ(read->key.tangents[0].mode, curve::Tangent_Mode::Linear);
    EXPECT_EQ(read->key.tangents[0].delta_time, -0.25);
    EXPECT_EQ(read->key.tangents[0].delta_value, 0.5);
    EXPECT_EQ(read->key.tangents[1].mode, curve::Tangent_Mode::Constant);
    EXPECT_EQ(read->key.tangents[1].delta_time, 1.5);
    EXPECT_EQ(read->key.tangents[1].delta_value, -2);
    EXPECT_EQ(read->key.handle_type, curve::Tangent_Handle_Type::Auto_Vectored);
    EXPECT_EQ(read->key.value, 0.75);
    EXPECT_EQ(read->key.position, 12.5);

    // Readers ignore whatever another writer left in the padding.
    Record_Bytes dirty = golden;
    // Bytes 28, 52 and 76 begin the gaps after the three 32-bit codes, which place each following
    // double at a multiple of 8. Junk there must neither reject the record nor leak into the code
    // before it.
    dirty.u32(28, 0xFFFFFFFF);
    dirty.u32(52, 0x12345678);
    dirty.u32(76, 7);
    const auto tolerant = pyrelith::decode_copied_key(dirty.b);
    ASSERT_TRUE(tolerant);
    EXPECT_EQ(tolerant->key.handle_type, curve::Tangent_Handle_Type::Auto_Vectored);
}

TEST_F(Key_Clipboard, CutThenPasteMovesTheKeysToTheMouseAndTheGraphPlaysThem) {
    Node_Keyed* a = add_node();
    Node_Keyed* b = add_node();
    // record() stores whatever the field holds at that moment, so each value has to be set before
    // the call that keys it.
    a->level = 7;
    record(*a, K_Level, 0.5);
    a->level = 3;
    record(*a, K_Level, 1.5);
    a->offset = {-1, 0.5, 1};
    record(*a, K_Offset, 1.0);
    a->active = false;
    record(*a, K_Active, 0.5);
    a->active = true;
    record(*a, K_Active, 1.0);
    a->mode = Keyed_Mode::East;
    record(*a, K_Mode, 0.5);
    a->mode = Keyed_Mode::West;
    record(*a, K_Mode, 1.25);
    b->level = 9;
    record(*b, K_Level, 4);  // not selected: stays where it is

    selection.selected.clear();
    for (int64_t p : {K_Level, K_Offset, K_Active, K_Mode})
        pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, p, -1);
    // Two keys for the level, one in each of the three offset lanes, two for the flag and two for
    // the enumeration.
    ASSERT_EQ(selection.selected.size(), 9u);

    // Copy leaves the graph and the selection as they were; one record per
    // key, in node, parameter, lane and time order.
    const std::string before = snapshot();
    pyrelith::copy_selected_keys(*ctx, graph_context, selection);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(selection.selected.size(), 9u);
    const qui::Clipboard_Value copied = qui::get_clipboard(*ctx);
    ASSERT_EQ(copied.type, pyrelith::copied_keys_clipboard_type);
    ASSERT_EQ(copied.bytes.size(), 9u * 96);
    // The expected order of the records. It goes by parameter first, then by lane, then by time,
    // which is why the level key at 1.5 comes before the offset keys at 1.0.
    struct Expected {
        int64_t param, component;
        double position;
    } order[] = {{K_Level, 0, 0.5},  {K_Level, 0, 1.5},  {K_Offset, 0, 1.0}, {K_Offset, 1, 1.0}, {K_Offset, 2, 1.0},
                 {K_Active, 0, 0.5}, {K_Active, 0, 1.0}, {K_Mode, 0, 0.5},   {K_Mode, 0, 1.25}};
    for (size_t i = 0; i < 9; ++i) {
        const auto r = pyrelith::decode_copied_key(std::span<const uint8_t, 96>(copied.bytes.data() + 96 * i, 96));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->node_id, a->id) << i;
        EXPECT_EQ(r->param_idx, order[i].param) << i;
        EXPECT_EQ(r->component, order[i].component) << i;
        EXPECT_EQ(r->key.position, order[i].position) << i;
    }

    // Cut: copy, then delete.
    pyrelith::delete_selected_keys(graph_context, selection);
    EXPECT_TRUE(selection.selected.empty());
    // These parameters lost all their keys, and a lane that becomes empty is hidden as well.
    for (int64_t p : {K_Level, K_Active, K_Mode}) {
        EXPECT_TRUE(lane(*a, p, 0).keys.empty()) << p;
        EXPECT_FALSE(lane(*a, p, 0).visible) << p;
    }
    EXPECT_TRUE(a->parameter_automation.contains(K_Offset));  // the automation stays
    EXPECT_EQ(lane(*b, K_Level, 0).keys.size(), 1u);

    // The earliest key lands at the mouse, the others keep their distances.
    pyrelith::paste_keys(*ctx, graph_context, selection, 2.0);
    // Paste replaces the selection with the new keys, so the user can move them on at once. The
    // key of the other node stays unselected.
    EXPECT_EQ(selection.selected.size(), 9u);
    ASSERT_EQ(lane(*a, K_Level, 0).keys.size(), 2u);
    EXPECT_EQ(lane(*a, K_Level, 0).keys[0]->position, 2.0);
    EXPECT_EQ(lane(*a, K_Level, 0).keys[1]->position, 3.0);
    EXPECT_EQ(lane(*a, K_Offset, 2).keys[0]->position, 2.5);
    EXPECT_EQ(lane(*a, K_Mode, 0).keys[1]->position, 2.75);
    EXPECT_TRUE(qui_selection::is_selected(selection, pyrelith::key_id(lane(*a, K_Mode, 0).keys[1].get())));
    EXPECT_FALSE(qui_selection::is_selected(selection, pyrelith::key_id(lane(*b, K_Level, 0).keys[0].get())));

    // A level of -1 marks a time between two keys, where the level is not compared. The flag's
    // keys are now at 2.0 and 2.5, so 2.4 is still false and 2.6 is true; the enumeration changes
    // only at 2.75.
    struct Played {
        double at;
        double level;
        std::array<double, 3> offset;
        bool active;
        Keyed_Mode mode;
    } played[] = {
        {2.0, 7, {-1, 0.5, 1}, false, Keyed_Mode::East},
        {2.4, -1, {-1, 0.5, 1}, false, Keyed_Mode::East},
        {2.6, -1, {-1, 0.5, 1}, true, Keyed_Mode::East},
        {3.0, 3, {-1, 0.5, 1}, true, Keyed_Mode::West},
    };
    for (const Played& p : played) {
        // Evaluates the automation at the given time and writes the results into the node's
        // fields, which are then compared.
        graph::update_graph(graph_context, p.at);
        if (p.level >= 0) {  // between the keys: any eased value
            EXPECT_NEAR(a->level, p.level, 1e-9) << p.at;
        }
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(a->offset[c], p.offset[c], 1e-9) << p.at << " " << c;
        EXPECT_EQ(a->active, p.active) << p.at;
        EXPECT_EQ(a->mode, p.mode) << p.at;
        // The only key of b is at 4 s, after every time played here, so its value also holds
        // before the key.
        EXPECT_NEAR(b->level, 9, 1e-9);
    }

    // A second paste at a negative mouse time starts at 0, beside the keys
    // already there.
    pyrelith::paste_keys(*ctx, graph_context, selection, -5);
    // The start is limited to 0, which shifts the copied times 0.5 and 1.5 to 0 and 1. The earlier
    // pasted keys at 2 and 3 remain, and the lane stays sorted by time.
    ASSERT_EQ(lane(*a, K_Level, 0).keys.size(), 4u);
    EXPECT_EQ(lane(*a, K_Level, 0).keys[0]->position, 0.0);
    EXPECT_EQ(lane(*a, K_Level, 0).keys[1]->position, 1.0);
    EXPECT_EQ(selection.selected.size(), 9u);

    // Copy with nothing selected replaces the clipboard with an empty list,
    // whose paste only clears the selection.
    selection.selected.clear();
    pyrelith::copy_selected_keys(*ctx, graph_context, selection);
    EXPECT_EQ(qui::get_clipboard(*ctx).type, pyrelith::copied_keys_clipboard_type);
    EXPECT_TRUE(qui::get_clipboard(*ctx).bytes.empty());
    // Everything is selected again first, so that the emptied selection below can only be the work
    // of the paste.
    select_everything();
    const std::string full = snapshot();
    pyrelith::paste_keys(*ctx, graph_context, selection, 1);
    EXPECT_TRUE(selection.selected.empty());
    EXPECT_EQ(snapshot(), full);
}

TEST_F(Key_Clipboard, PasteSkipsKeysOfDeletedNodesAndParametersWithoutAutomation) {
    Node_Keyed* a = add_node();
    Node_Keyed* gone = add_node();
    a->level = 4;
    record(*a, K_Level, 1);
    gone->level = 6;
    record(*gone, K_Level, 0.5);  // the earliest copied key
    select_everything();
    pyrelith::copy_selected_keys(*ctx, graph_context, selection);

    // The pointer leaves the graph's list before the node is deleted; the other way round the list
    // would hold a dangling pointer for a moment.
    graph_context.nodes.erase(std::find(graph_context.nodes.begin(), graph_context.nodes.end(), gone));
    graph::delete_node(gone);
    graph::remove_parameter_automation(*a, K_Level);
    pyrelith::paste_keys(*ctx, graph_context, selection, 3);
    // Neither record finds a target: one node no longer exists and the other has no automation for
    // the level. The old selection is cleared all the same.
    EXPECT_TRUE(selection.selected.empty());
    EXPECT_FALSE(a->parameter_automation.contains(K_Level));  // never created

    // Back with automation: the key keeps its distance to the deleted
    // node's earlier key, which sets where the list starts.
    graph::add_parameter_automation(*a, K_Level);
    pyrelith::paste_keys(*ctx, graph_context, selection, 3);
    ASSERT_EQ(lane(*a, K_Level, 0).keys.size(), 1u);
    // The copied times were 0.5 on the deleted node and 1 on this one. The start comes from the
    // 0.5, so the key lands at 3 + (1 - 0.5) = 3.5 and not at the mouse.
    EXPECT_EQ(lane(*a, K_Level, 0).keys[0]->position, 3.5);
    EXPECT_EQ(selection.selected.size(), 1u);
}

TEST_F(Key_Clipboard, MalformedPayloadsChangeNothing) {
    Node_Keyed* a = add_node();
    a->level = 5;
    record(*a, K_Level, 1);
    a->offset = {0.2, 0.4, 0.6};
    record(*a, K_Offset, 2);

    // A record that would paste cleanly: lane 1 of the offset at 0.5 s.
    Record_Bytes good;
    good.u64(0, a->id);
    good.u64(8, uint64_t(K_Offset));
    good.u64(16, 1);
    good.u32(24, 2);
    good.u32(48, 2);
    good.u32(72, 1);
    good.f64(80, 0.25);
    good.f64(88, 0.5);
    // Makes a payload from a fresh copy of the good record with one edit, so a case can fail only
    // because of the field it names.
    const auto with = [&](auto edit) {
        Record_Bytes r = good;
        edit(r);
        return std::vector<uint8_t>(r.b.begin(), r.b.end());
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Every record in it is valid and the size is a multiple of 96, which leaves the count, one
    // above the limit, as the only reason to refuse it.
    std::vector<uint8_t> oversized((pyrelith::max_pasted_keys + 1) * 96);
    for (size_t at = 0; at < oversized.size(); at += 96) std::memcpy(oversized.data() + at, good.b.data(), 96);

    // Two kinds of failure: a payload of the wrong size is refused before anything happens, while
    // a payload of the right size with a bad record is processed and the record is dropped.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool refused;  // the whole payload: the selection stays as well
    } cases[] = {
        {"95 bytes", std::vector<uint8_t>(good.b.begin(), good.b.end() - 1), true},
        {"97 bytes", [&] { auto v = with([](Record_Bytes&) {}); v.push_back(0); return v; }(), true},
        {"one record too many", oversized, true},
        {"component 4", with([](Record_Bytes& r) { r.u64(16, 4); }), false},
        {"component -1", with([](Record_Bytes& r) { r.u64(16, uint64_t(int64_t{-1})); }), false},
        {"incoming mode 7", with([](Record_Bytes& r) { r.u32(24, 7); }), false},
        {"outgoing mode 4", with([](Record_Bytes& r) { r.u32(48, 4); }), false},
        {"handle type 4", with([](Record_Bytes& r) { r.u32(72, 4); }), false},
        {"NaN value", with([&](Record_Bytes& r) { r.f64(80, nan); }), false},
        {"NaN position", with([&](Record_Bytes& r) { r.f64(88, nan); }), false},
        {"NaN tangent", with([&](Record_Bytes& r) { r.f64(64, nan); }), false},
        {"infinite position", with([&](Record_Bytes& r) { r.f64(88, -inf); }), false},
    };
    for (const Case& c : cases) {
        selection.selected.clear();
        // One key is selected before each paste, which tells the two outcomes apart: a refused
        // payload leaves it selected, and a processed one clears the selection and adds nothing,
        // giving 0.
        pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, K_Level, 0);
        const std::string before = snapshot();
        put_keys_payload(c.payload);
        pyrelith::paste_keys(*ctx, graph_context, selection, 3);
        EXPECT_EQ(snapshot(), before) << c.name;
        EXPECT_EQ(selection.selected.size(), c.refused ? 1u : 0u) << c.name;
    }

    // Text on the clipboard is no key list.
    selection.selected.clear();
    pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, K_Level, 0);
    // The bytes are the good record, so only the clipboard type can keep them from being pasted.
    qui::set_clipboard(*ctx, qui::CLIPBOARD_TEXT, good.b);
    pyrelith::paste_keys(*ctx, graph_context, selection, 3);
    EXPECT_EQ(selection.selected.size(), 1u);

    // A broken record beside sound ones: only the sound ones land, the
    // earliest sound one at the mouse; values are clamped into 0..1.
    std::vector<uint8_t> mixed;
    // The sound records are at 0.5 and 1.5, the broken one at -100 with component 9. It must not
    // count as the earliest: the shift is 3 - 0.5 = 2.5, giving 3 and 4. A key whose node is gone
    // does count, as the test above shows; a malformed one does not.
    for (auto r : {with([](Record_Bytes& r) { r.f64(80, 1.75); }),
                   with([&](Record_Bytes& r) { r.f64(88, -100); r.u64(16, 9); }),
                   with([](Record_Bytes& r) { r.f64(80, -3); r.f64(88, 1.5); })})
        mixed.insert(mixed.end(), r.begin(), r.end());
    put_keys_payload(mixed);
    pyrelith::paste_keys(*ctx, graph_context, selection, 3);
    const graph::Lane& l = lane(*a, K_Offset, 1);
    // The key recorded at 2 s plus the two sound records. The values 1.75 and -3 are limited to 1
    // and 0, where a NaN would have dropped the record.
    ASSERT_EQ(l.keys.size(), 3u);
    EXPECT_EQ(l.keys[0]->position, 2.0);  // recorded
    EXPECT_EQ(l.keys[1]->position, 3.0);
    EXPECT_EQ(l.keys[1]->value, 1.0);
    EXPECT_EQ(l.keys[2]->position, 4.0);
    EXPECT_EQ(l.keys[2]->value, 0.0);
    EXPECT_EQ(selection.selected.size(), 2u);
}

TEST_F(Key_Clipboard, DeleteAndSelectAllKeysOfAParameter) {
    Node_Keyed* a = add_node();
    a->offset = {0.1, 0.2, 0.3};
    record(*a, K_Offset, 0);
    a->offset = {0.3, 0.2, 0.1};
    record(*a, K_Offset, 1);
    record(*a, K_Offset, 2);
    a->level = 2;
    record(*a, K_Level, 1);
    a->parameter_automation.at(K_Offset).disabled = true;  // acted on like any other

    // Lane 2 only; ids already selected stay; no automation adds nothing.
    const pyrelith::Key_Id level_key = pyrelith::key_id(lane(*a, K_Level, 0).keys[0].get());
    qui_selection::select(selection, level_key);
    pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, K_Offset, 2);
    // The level key chosen before plus the three keys of lane 2; the other two offset lanes add
    // nothing.
    EXPECT_EQ(selection.selected.size(), 4u);
    for (const auto& key : lane(*a, K_Offset, 2).keys)
        EXPECT_TRUE(qui_selection::is_selected(selection, pyrelith::key_id(key.get())));
    EXPECT_TRUE(qui_selection::is_selected(selection, level_key));
    // An index without automation is accepted and adds nothing, and so is a real parameter whose
    // automation was removed. The count stays at 4 after both.
    pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, 77, -1);
    graph::remove_parameter_automation(*a, K_Mode);
    pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, K_Mode, -1);
    EXPECT_EQ(selection.selected.size(), 4u);

    // Delete the middle key of lane 0 and every key of lane 2, with an id
    // that names no key: lane 2 is hidden, lane 0 keeps its order, the
    // selection ends empty.
    selection.selected.clear();
    // The addresses of the outer keys are kept to show that deleting the middle one leaves the
    // same key objects in place, not copies of them. Ids are made from these addresses, so a copy
    // would lose its selection.
    const curve::Key* first = lane(*a, K_Offset, 0).keys[0].get();
    const curve::Key* last = lane(*a, K_Offset, 0).keys[2].get();
    qui_selection::select(selection, pyrelith::key_id(lane(*a, K_Offset, 0).keys[1].get()));
    pyrelith::ui_timeline_select_all_keys_for_param(selection, *a, K_Offset, 2);
    // An id that belongs to no key must not disturb the deletion of the others, and it has to
    // leave the selection with them.
    qui_selection::select(selection, pyrelith::Key_Id{12345});
    pyrelith::delete_selected_keys(graph_context, selection);
    EXPECT_TRUE(selection.selected.empty());
    ASSERT_EQ(lane(*a, K_Offset, 0).keys.size(), 2u);
    EXPECT_EQ(lane(*a, K_Offset, 0).keys[0].get(), first);
    EXPECT_EQ(lane(*a, K_Offset, 0).keys[1].get(), last);
    // Lane 0 still has keys and stays visible; only lanes that end up empty are hidden.
    EXPECT_TRUE(lane(*a, K_Offset, 0).visible);
    EXPECT_TRUE(lane(*a, K_Offset, 2).keys.empty());
    EXPECT_FALSE(lane(*a, K_Offset, 2).visible);
    EXPECT_EQ(lane(*a, K_Offset, 1).keys.size(), 3u);

    // Emptying all lanes keeps the automation entry with hidden lanes.
    select_everything();
    pyrelith::delete_selected_keys(graph_context, selection);
    ASSERT_TRUE(a->parameter_automation.contains(K_Offset));
    // There are four lanes although the offset has three components. The fourth never held a key
    // and has to be hidden and empty like the others.
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(lane(*a, K_Offset, c).keys.empty());
        EXPECT_FALSE(lane(*a, K_Offset, c).visible);
    }
    // The automation was disabled before its keys were selected and deleted. Deleting neither
    // skipped it for that reason nor reset the flag.
    EXPECT_TRUE(a->parameter_automation.at(K_Offset).disabled);
}

}  // namespace key_clipboard_test
}  // namespace
