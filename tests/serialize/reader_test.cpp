// The project reader: round trips, older names and versions, and what it
// refuses to put into a graph.

#include "image_util.hpp"

#include "qse/qse.hpp"
#include "serialize/format.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>

namespace {

using namespace serialize_test;
using sample::Node_Everything;
using serialize::Reader_Error;

// The first match in graph order wins when labels repeat. A missing label is recorded as a failure
// without ending the test, and callers often use the result at once, so the label must exist in
// the graph passed in.
graph::Node* find_node(graph::Graph_Context& g, std::string_view label) {
    for (graph::Node* n : g.nodes)
        if (n->label == label) return n;
    ADD_FAILURE() << "no node " << label;
    return nullptr;
}

// A link is held in raw_links at both of its ends. Counting from the outputs alone gives each link
// once.
size_t link_count(const graph::Graph_Context& g) {
    size_t n = 0;
    for (const graph::Node* node : g.nodes)
        for (const auto& out : node->outputs) n += out->raw_links.size();
    return n;
}

// The test first writes, reads and writes again, so a value that the reader loses or changes shows
// up as a byte difference. The field checks after the loop cover what that comparison can't see: a
// value that is left out in the same way both times.
TEST_F(Project_Test, RoundTripOfEveryFeatureIsByteIdentical) {
    build_rich_graph(graph);
    for (bool no_deduplication : {false, true}) {
        const Bytes first = write_bytes(graph, no_deduplication);
        // The message starts non-empty so that the later check for "" proves the reader sets it on
        // success too, rather than leaving it alone.
        std::string message = "untouched";
        auto r = read_bytes(first, registry, &message);
        ASSERT_EQ(r.error, Reader_Error::None);
        ASSERT_TRUE(r.context);
        EXPECT_EQ(message, "");
        // Both writes use the same deduplication mode, so a difference can only come from the read
        // in between.
        const Bytes second = write_bytes(*r.context, no_deduplication);
        ASSERT_EQ(first.size(), second.size());
        EXPECT_EQ(first, second);
    }

    // And the graph read back is the graph written.
    auto r = read_bytes(write_bytes(graph), registry);
    ASSERT_TRUE(r.context);
    graph::Graph_Context& g = *r.context;
    ASSERT_EQ(g.nodes.size(), graph.nodes.size());
    auto* e = static_cast<Node_Everything*>(find_node(g, "Everything"));
    // e0 is the node in the source graph. Values that the graph builder chose are compared against
    // it, so they needn't be repeated here as literals. Both casts are unchecked and rely on the
    // label belonging to a Node_Everything.
    auto* e0 = static_cast<Node_Everything*>(find_node(graph, "Everything"));
    EXPECT_EQ(e->id, 0x0123456789ABCDEFull);
    EXPECT_EQ(e->pos, (std::array<double, 2>{12.5, -40}));
    EXPECT_EQ(e->text, "sin(t) * 2");
    EXPECT_EQ(e->four, sample::Four::Fourth);  // automated: its value at time 0
    EXPECT_EQ(e->wide, sample::Wide::Beta);
    EXPECT_EQ(e->signed_mode, sample::Signed_Mode::Minus);
    EXPECT_EQ(e->huge, sample::Huge::Small_Value);
    EXPECT_EQ(e->captures.bits, 0b110u);
    EXPECT_EQ(e->two_flags, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(e->dims, (graph::Image_Dimensions{{640}, {480}}));
    EXPECT_EQ(e->rgba, (graph::Color_Rgba{0.1, 0.2, 0.3, 0.4}));
    EXPECT_TRUE(e->modulations[1].active);
    EXPECT_EQ(e->render.depth.depth_min, 3.5);
    EXPECT_EQ(e->modes[2], sample::Four::First);
    EXPECT_EQ(e->vec4, (std::array<double, 4>{-1, 0, 1, 2}));
    // Automation keeps its lanes, keys, loop modes, visibility and switch.
    ASSERT_TRUE(e->parameter_automation.contains(sample::P_Vec3));
    const graph::Automation& a = e->parameter_automation.at(sample::P_Vec3);
    const graph::Automation& a0 = e0->parameter_automation.at(sample::P_Vec3);
    EXPECT_TRUE(a.disabled);
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(a.lanes[c].visible, a0.lanes[c].visible);
        EXPECT_EQ(a.lanes[c].loop_mode, a0.lanes[c].loop_mode);
        // Equal key counts are asserted, not just expected, because the loop below indexes both
        // lanes with the same k.
        ASSERT_EQ(a.lanes[c].keys.size(), a0.lanes[c].keys.size());
        for (size_t k = 0; k < a.lanes[c].keys.size(); ++k) {
            EXPECT_EQ(a.lanes[c].keys[k]->position, a0.lanes[c].keys[k]->position);
            EXPECT_EQ(a.lanes[c].keys[k]->value, a0.lanes[c].keys[k]->value);
            EXPECT_EQ(a.lanes[c].keys[k]->tangents[1].mode, a0.lanes[c].keys[k]->tangents[1].mode);
        }
    }
    // Pins and their links, directly and through the reroute node.
    EXPECT_EQ(e->parameter_pins.size(), 3u);
    EXPECT_EQ(link_count(g), link_count(graph));
    for (int64_t index : {sample::P_Powered, sample::P_Rgb, sample::P_Split})
        EXPECT_NE(graph::resolve_first_input_pin_link(*e->parameter_pins.at(index)), nullptr) << index;
    EXPECT_EQ(e->parameter_favorites, e0->parameter_favorites);
    EXPECT_EQ(e->bounds_overrides, e0->bounds_overrides);
    EXPECT_EQ(e->parameter_label_overrides, e0->parameter_label_overrides);
    // Ranges are stored per component of the parameter.
    EXPECT_EQ(e->parameter_modulation_bounds.at(sample::P_Powered)[0], (graph::Range{0.1, 0.6}));
    EXPECT_EQ(e->parameter_modulation_bounds.at(sample::P_Range)[1], (graph::Range{0.3, 0.4}));
    ASSERT_TRUE(e->parameter_randomization.contains(sample::P_Rgba));
    EXPECT_EQ(e->parameter_randomization.at(sample::P_Rgba)[1], (graph::Range{0.25, 0.5}));
    // Curves and the type's own metadata.
    auto* c = static_cast<Node_Curvy*>(find_node(g, "Curvy"));
    auto* c0 = static_cast<Node_Curvy*>(find_node(graph, "Curvy"));
    EXPECT_FALSE(c->on);
    EXPECT_TRUE(c->disabled);
    EXPECT_EQ(c->updates, 1);  // once, after the values were in
    ASSERT_EQ(c->curve_datas.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        ASSERT_EQ(c->curve_datas[n].keys.size(), c0->curve_datas[n].keys.size());
        for (size_t k = 0; k < c->curve_datas[n].keys.size(); ++k) {
            // Comparing the 72-byte encoded images covers everything that encoding stores of a
            // key, without naming each field. The arrays start uninitialised, so the comparison
            // relies on encode_key_image filling all 72 bytes.
            std::array<uint8_t, 72> x, y;
            curve::encode_key_image(*c->curve_datas[n].keys[k], x);
            curve::encode_key_image(*c0->curve_datas[n].keys[k], y);
            EXPECT_EQ(x, y);
        }
    }
    ASSERT_EQ(c->own_keys.size(), 2u);
    EXPECT_EQ(c->own_keys[1]->position, 3);
    EXPECT_EQ(c->blob, c0->blob);
    // Groups and notes.
    ASSERT_EQ(g.groups.size(), 2u);
    EXPECT_EQ(g.groups[0]->comment, "Sources");
    EXPECT_EQ(g.groups[0]->color_idx, -3);
    EXPECT_EQ(g.groups[0]->size, (std::array<double, 2>{300, 150}));
    ASSERT_EQ(g.notes.size(), 2u);
    EXPECT_EQ(g.notes[1]->text, "Remember the wave");
    EXPECT_EQ(g.notes[1]->pos, (std::array<double, 2>{-5, 7.5}));
}

TEST_F(Project_Test, HashZeroIsNotCheckedAndAnyChangedByteIsCaught) {
    build_rich_graph(graph);
    Bytes b = write_bytes(graph);
    // The positions sample an early byte, the middle and the very last byte of the image. XOR with
    // 0x40 flips one bit, so the byte is certain to change whatever it held.
    for (size_t at : {size_t{128}, b.size() / 2, b.size() - 1}) {
        Bytes damaged = b;
        damaged[at] ^= 0x40;
        serialize::Project_Reader reader;
        EXPECT_EQ(serialize::reader_init_from_bytes(reader, damaged), Reader_Error::Hash_Corruption) << at;
        // A refused reader builds nothing.
        auto r = serialize::reader_to_graph_context(reader, registry);
        // The refused reader doesn't repeat Hash_Corruption here. Building from it reports
        // Short_Read and gives no context, so the reason for the refusal has to be taken from the
        // init call.
        EXPECT_EQ(r.error, Reader_Error::Short_Read);
        EXPECT_FALSE(r.context);
    }
    // With the hash field 0 the same change goes unnoticed by the check.
    Bytes unhashed = b;
    // The hash is a 32-bit field at byte 24, and zero there means that no hash was stored. This is
    // how an image can be edited without calling rehash.
    put_u32(unhashed, 24, 0);
    // The record is located in b, which works for the copy because the two have the same layout.
    // Byte 8 of a node record falls in its id, where a flipped bit still leaves a readable graph.
    unhashed[record(b, 0, 1) + 8] ^= 0x40;  // a node's id
    auto r = read_bytes(unhashed, registry);
    EXPECT_EQ(r.error, Reader_Error::None);
}

// The stored images (the fuzzer's seeds: the current version, the older
// one with older names and curves, a project with the shell's fields, a
// copied selection, a long chain) all pass the header checks and read.
TEST_F(Project_Test, StoredImagesOfEveryVersionStillRead) {
    const std::filesystem::path dir = std::filesystem::path(PYR_SOURCE_ROOT) / "fuzz/corpus/project_reader";
    size_t files = 0;
    // Files come in no fixed order, so each must read by itself. The trace adds the file name to
    // any failure, and the checks in the loop don't stop it, so one bad image doesn't hide the
    // others.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        const std::string text = pyr_test::read_file(e.path().string());
        const Bytes b(text.begin(), text.end());
        serialize::Project_Reader reader;
        EXPECT_EQ(serialize::reader_init_from_bytes(reader, b), Reader_Error::None);
        EXPECT_TRUE(serialize::reader_to_graph_context(reader, registry).context);
        ++files;
    }
    // Without a lower bound, an empty folder would pass, since the loop would check nothing.
    // Adding files needs no change here; removing some may.
    EXPECT_GE(files, 10u);
}

TEST_F(Project_Test, VersionsAcceptedAndRefused) {
    add_node<Node_Tiny>(graph, "t");
    const Bytes b = write_bytes(graph);
    struct Row {
        std::array<uint8_t, 4> version;
        Reader_Error expected;
    };
    // Two versions are accepted and the match is exact: {0, 7, 5, 0} reads but {0, 7, 5, 1}
    // doesn't. A higher version such as {2, 0, 0, 0} gets the same Old_Format error as a lower
    // one.
    const Row rows[] = {
        {{1, 0, 0, 0}, Reader_Error::None},
        {{0, 7, 5, 0}, Reader_Error::None},
        {{2, 0, 0, 0}, Reader_Error::Old_Format},
        {{0, 0, 0, 0}, Reader_Error::Old_Format},
        {{0, 7, 5, 1}, Reader_Error::Old_Format},
    };
    for (const Row& row : rows) {
        Bytes v = b;
        // The four version bytes sit at offsets 12 to 15. They are changed without a rehash and
        // two different versions are still accepted, so the stored hash doesn't cover them.
        std::copy(row.version.begin(), row.version.end(), v.begin() + 12);
        serialize::Project_Reader reader;
        EXPECT_EQ(serialize::reader_init_from_bytes(reader, v), row.expected);
    }
}

TEST_F(Project_Test, OlderNamesMapToCurrentOnes) {
    struct Row {
        const char* type;
        const char* stored;
        const char* current;
    };
    // Old numbers counted from 1 and the array counts from 0, so waveform3 becomes waveforms.2,
    // while waveform4 has no slot and stays as it is. For the volume type the last digit becomes
    // the index and the text between the underscores the member. "modulation__1" has exactly 13
    // characters and an empty middle, so its result ends in a dot.
    const Row rows[] = {
        {"Node_Oscillator", "waveform1", "waveforms.0"},
        {"Node_Oscillator", "waveform3", "waveforms.2"},
        {"Node_Oscillator", "waveform4", "waveform4"},
        {"Node_Camera", "field_of_view", "exposed.field_of_view"},
        {"Node_Camera", "orthographic_width", "exposed.orthographic_width"},
        {"Node_Camera", "focus", "focus"},
        {"Node_Color_Gradient", "interpolation_color_space", "color_gradient.color_space"},
        {"Node_Shading", "adv_parameters.scattering_radius", "scattering_radius"},
        {"Node_Volume", "modulation_active_0", "modulations.0.active"},
        {"Node_Volume", "modulation_strength_7", "modulations.7.strength"},
        {"Node_Volume", "modulation__1", "modulations.1."},
        {"Node_Volume", "modulation_1", "modulation_1"},       // shorter than 13
        {"Node_Volume", "modulation_x_a", "modulation_x_a"},   // no digit at the end
        {"Node_Render", "sizes.flipbook_row_col", "sizes.flipbook_col_row"},
        {"Node_Shading", "waveform1", "waveform1"},  // renames belong to their type
    };
    for (const Row& row : rows) EXPECT_EQ(serialize::current_parameter_name(row.type, row.stored), row.current);
    EXPECT_EQ(serialize::current_type_name("Node_Particles_Manager"), "Node_Particle_Manager");
    EXPECT_EQ(serialize::current_type_name("Node_Combinator"), "Node_Combine");
    EXPECT_EQ(serialize::current_type_name("Node_Tiny"), "Node_Tiny");
}

// Rewrites a string of the image in place (same length; shared strings
// change everywhere).
void replace_text(Bytes& b, std::string_view from, std::string_view to) {
    // Equal lengths keep every later offset in the image valid. A failed ASSERT returns from this
    // helper only; the calling test carries on.
    ASSERT_EQ(from.size(), to.size());
    // Only the first occurrence is replaced, so the text searched for must not turn up earlier in
    // the image as part of something else.
    auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
    ASSERT_NE(it, b.end()) << from;
    std::copy(to.begin(), to.end(), it);
}

TEST_F(Project_Test, ImagesOfOlderVersionsLoadUnderCurrentNames) {
    // Each value set here should differ from what a new node holds. Otherwise the checks at the
    // end would pass even if the old name had been ignored and the default kept.
    auto* osc = add_node<Node_Oscillator>(graph, "osc");
    osc->waveforms = {Wave_Shape::Square, Wave_Shape::Saw, Wave_Shape::Square};
    add_node<Node_Combine>(graph, "comb")->mix = 0.125;
    add_node<Node_Camera>(graph, "cam")->exposed.field_of_view = 90;
    add_node<Node_Volume>(graph, "vol")->modulations[0].active = true;
    add_node<Node_Render>(graph, "ren")->sizes.flipbook_col_row = {2, 8};
    add_node<Node_Shading>(graph, "sha")->scattering_radius = 4;
    add_node<Node_Color_Gradient>(graph, "gra")->color_gradient.color_space = Color_Space::Oklab;
    Bytes b = write_bytes(graph);
    // The names these were saved under before.
    repoint(b, record(b, 0, 2) + 16, "Node_Combinator");
    const std::pair<const char*, const char*> renamed[] = {
        {"waveforms.1", "waveform2"},
        {"exposed.field_of_view", "field_of_view"},
        {"modulations.0.active", "modulation_active_0"},
        {"sizes.flipbook_col_row", "sizes.flipbook_row_col"},
        {"scattering_radius", "adv_parameters.scattering_radius"},
        {"color_gradient.color_space", "interpolation_color_space"},
    };
    // The record is found by its current name and only then pointed at the old one, so each lookup
    // has to come before its own rename. Old and new names differ in length, which is why the
    // reference at byte 8 is changed instead of the text in place.
    for (auto [current, old] : renamed) repoint(b, parameter_record(b, current) + 8, old);
    // The hash is renewed after the last edit. An edit made after this line would have the image
    // refused with Hash_Corruption before a single name is looked up.
    rehash(b);

    std::string message;
    auto r = read_bytes(b, registry, &message);
    ASSERT_TRUE(r.context);
    // An empty message shows that Node_Combinator was mapped before the type was looked up;
    // otherwise it would be listed as unknown.
    EXPECT_EQ(message, "");
    graph::Graph_Context& g = *r.context;
    auto* osc2 = graph::node_cast<Node_Oscillator>(find_node(g, "osc"));
    ASSERT_TRUE(osc2);
    // Only the middle element was stored under an old name. Square, Saw, Square coming back in
    // place shows that waveform2 landed at index 1 and left its neighbours alone.
    EXPECT_EQ(osc2->waveforms, osc->waveforms);
    auto* comb = graph::node_cast<Node_Combine>(find_node(g, "comb"));
    ASSERT_TRUE(comb);
    EXPECT_EQ(comb->mix, 0.125);
    EXPECT_EQ(graph::node_cast<Node_Camera>(find_node(g, "cam"))->exposed.field_of_view, 90);
    EXPECT_TRUE(graph::node_cast<Node_Volume>(find_node(g, "vol"))->modulations[0].active);
    EXPECT_EQ(graph::node_cast<Node_Render>(find_node(g, "ren"))->sizes.flipbook_col_row,
              (std::array<double, 2>{2, 8}));
    EXPECT_EQ(graph::node_cast<Node_Shading>(find_node(g, "sha"))->scattering_radius, 4);
    EXPECT_EQ(graph::node_cast<Node_Color_Gradient>(find_node(g, "gra"))->color_gradient.color_space,
              Color_Space::Oklab);
}

TEST_F(Project_Test, UnknownTypesAreListedNewestFirstAndSkipped) {
    add_node<Node_Tiny>(graph, "first");
    auto* w = add_node<Node_Wave>(graph, "second");
    add_node<Node_Tiny>(graph, "kept");
    auto* c = add_node<Node_Curvy>(graph, "third");
    // The link joins two nodes that are both dropped below, so the test can check that it vanishes
    // along with them.
    ASSERT_TRUE(graph::try_link_pin(registry, w->outputs[0].get(), c->inputs[0].get(), false).can_link);
    Bytes b = write_bytes(graph);
    // Section 0 holds the node records, numbered from 1 in the order the nodes were added: first
    // is 1, second 2, kept 3 and third 4. The reference to the type name starts at byte 16, with
    // its length at byte 20.
    repoint(b, record(b, 0, 1) + 16, "Node_Gone");
    // Renamed to a type that no longer exists at all.
    repoint(b, record(b, 0, 2) + 16, "Node_Particles_Manager");
    put_u32(b, record(b, 0, 4) + 20, 0);  // an empty type name: skipped without a line
    rehash(b);

    Log_Capture logs;
    std::string message;
    auto r = read_bytes(b, registry, &message);
    ASSERT_TRUE(r.context);
    // Record 2 is reported before record 1, which is the newest-first order. The name shown is the
    // mapped one: the image says Node_Particles_Manager and the message Node_Particle_Manager.
    EXPECT_EQ(message,
              "Tried to load node of unknown type: Node_Particle_Manager\n"
              "Tried to load node of unknown type: Node_Gone\n");
    ASSERT_EQ(r.context->nodes.size(), 1u);
    EXPECT_EQ(r.context->nodes[0]->label, "kept");
    EXPECT_TRUE(logs.has("Unknown_Type: Node Index 1 Node_Gone"));
    EXPECT_TRUE(logs.has("Unknown_Type: Node Index 4"));
    EXPECT_TRUE(logs.has("Tried to load node of unknown type: Node_Particle_Manager\nTried to load"));
    // The lost link isn't counted as dropped. The total below is 3, for the three node records
    // alone.
    EXPECT_EQ(link_count(*r.context), 0u);
    // Their parameters were never matched to anything.
    EXPECT_FALSE(logs.has("unable to"));
    // All three records are counted as dropped; the unknown types are named
    // in the message, the nameless one in the lines.
    EXPECT_EQ(r.dropped, 3u);
    EXPECT_EQ(r.dropped_text, "1 node without a type was dropped.\n");
}

TEST_F(Project_Test, PositionsZIndexAndPastingOrigin) {
    // The two coordinates differ, as do those of the group and the note, so swapped axes or
    // mixed-up records would show in the sums.
    auto* t = add_node<Node_Tiny>(graph, "t", {5, 6});
    t->z_index = 42;
    graph::add_group(graph)->pos = {1, 2};
    auto note = std::make_unique<graph::Note>();
    note->pos = {3, 4};
    graph.notes.push_back(std::move(note));
    const Bytes b = write_bytes(graph);

    // The last argument is an offset added to every position read: a node at {5, 6} with {100,
    // 200} ends at {105, 206}. The null message pointer shows that asking for a message is
    // optional.
    auto r = read_bytes(b, registry, nullptr, {100, 200});
    ASSERT_TRUE(r.context);
    EXPECT_EQ(r.context->nodes[0]->pos, (std::array<double, 2>{105, 206}));
    // The node had z index 42 when it was written and reads back as 0, so a z index doesn't
    // survive a round trip.
    EXPECT_EQ(r.context->nodes[0]->z_index, 0);  // the stored third component
    EXPECT_EQ(r.context->groups[0]->pos, (std::array<double, 2>{101, 202}));
    EXPECT_EQ(r.context->notes[0]->pos, (std::array<double, 2>{103, 204}));

    // Without "pos" the node stays at the origin with the z index it was given.
    Bytes nopos = b;
    // The explicit length of 4 takes in the terminating zero, so the match must end where the
    // string ends. A string_view made from the bare literal would stop before that zero and could
    // match the start of a longer name.
    replace_text(nopos, std::string_view("pos\0", 4), std::string_view("poz\0", 4));
    rehash(nopos);
    auto q = read_bytes(nopos, registry, nullptr, {100, 200});
    ASSERT_TRUE(q.context);
    EXPECT_EQ(q.context->nodes[0]->pos, (std::array<double, 2>{100, 200}));
    EXPECT_EQ(q.context->nodes[0]->z_index, 1);

    // A z index beyond its field is held at the field's range.
    Bytes far = b;
    // The value of a metadata entry starts at byte 8, so x is at 8, y at 16 and the third
    // component at 24. 1e300 doesn't fit a 32-bit integer, and converting it directly would be
    // undefined in C++, so the reader has to limit it first.
    put_f64(far, node_metadata_entry(far, 1, "pos") + 24, 1e300);
    rehash(far);
    auto f = read_bytes(far, registry);
    ASSERT_TRUE(f.context);
    EXPECT_EQ(f.context->nodes[0]->z_index, std::numeric_limits<int32_t>::max());
}

TEST_F(Project_Test, MissingEnumeratorKeepsTheDefault) {
    auto* e = add_node<Node_Everything>(graph, "e");
    e->four = sample::Four::Third;
    Bytes b = write_bytes(graph);
    // Enumeration values are stored by name, so a renamed enumerator is enough to produce a value
    // that this build doesn't know. Both words have five letters, as replace_text demands.
    replace_text(b, "Third", "Fifth");
    rehash(b);
    Log_Capture logs;
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    // Second is the value of a new node. It differs from the Third that was written, so neither a
    // leftover nor a guess at the nearest name would pass.
    EXPECT_EQ(static_cast<Node_Everything*>(r.context->nodes[0])->four, sample::Four::Second);
    EXPECT_TRUE(logs.has("serialization: missing enum: Four Fifth"));
}

TEST_F(Project_Test, LinkedPinGetsAPinAndKeepsItsDefaultUntilLinked) {
    auto* w = add_node<Node_Wave>(graph, "w");
    auto* e = add_node<Node_Everything>(graph, "e");
    // 3 differs from the default of 1.0 checked at the end, so the test would notice if the value
    // from before the link came back.
    e->powered = 3;
    ASSERT_TRUE(drive(registry, w, e, sample::P_Powered));
    Bytes b = write_bytes(graph);
    // Without the link (its record names no target) the pin stays and the
    // value is the default.
    put_u32(b, record(b, 4, 1) + 12, 0);
    // The link record in section 4 now has a target of 0. Records are numbered from 1, so 0 refers
    // to none, and the record is passed over while the pin, stored separately, is still made.
    rehash(b);
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    auto* e2 = static_cast<Node_Everything*>(find_node(*r.context, "e"));
    ASSERT_TRUE(e2->parameter_pins.contains(sample::P_Powered));
    EXPECT_TRUE(e2->parameter_pins.at(sample::P_Powered)->raw_links.empty());
    EXPECT_EQ(e2->powered, 1.0);
}

// A stored value whose tag is not the one its field's storage takes is
// logged and skipped: no copy into a field of another size, no text into a
// non-text field.
TEST_F(Project_Test, ValuesWithTheWrongTagAreSkipped) {
    add_node<Node_Everything>(graph, "e");
    const Bytes clean = write_bytes(graph);
    // A parameter record keeps its value in 32 bytes from offset 16, room for four f64, and its
    // tag in the 8 bytes at offset 48. Each row overwrites both, so what is refused is the pairing
    // of tag and field.
    struct Row {
        const char* name;
        uint64_t tag;
        std::array<double, 4> payload;
    };
    const Row rows[] = {
        {"scalar", 12, {7, 7, 7, 7}},   // [4]f64 into one f64
        {"flag", 13, {0, 0, 0, 0}},      // text into a bool
        {"text", 9, {7, 0, 0, 0}},       // f64 into a text
        {"four", 5, {0, 0, 0, 0}},       // i64 into a one-byte enumeration
        {"four", 9, {0, 0, 0, 0}},
        {"captures", 9, {1, 0, 0, 0}},   // f64 into a bit set
        {"two_flags", 4, {0, 0, 0, 0}},  // [4]bool into [2]bool
        {"ivec2", 11, {1, 2, 3, 0}},     // [3]f64 into [2]Integer
        {"dims", 14, {0, 0, 0, 0}},      // bytes
        {"vec3", 77, {1, 1, 1, 1}},      // no such tag
    };
    for (const Row& row : rows) {
        Bytes b = clean;
        const uint64_t p = parameter_record(b, row.name);
        for (int i = 0; i < 4; ++i) put_f64(b, p + 16 + 8 * i, row.payload[i]);
        // Tags 13 and 14 take a reference in place of numbers: the low 32 bits are the offset,
        // 0x100 = 256, and the high 32 bits the length, 4. It must be written after the loop,
        // which fills the same bytes. Since it points inside the image, the row fails on its tag
        // and not on a bad reference.
        if (row.tag == 13 || row.tag == 14) put_u64(b, p + 16, 0x0000000400000100ull);  // {256, 4}
        put_u64(b, p + 48, row.tag);
        rehash(b);
        Log_Capture logs;
        auto r = read_bytes(b, registry);
        ASSERT_TRUE(r.context) << row.name;
        // A new node supplies the defaults. The node in the image was never changed, so a skipped
        // value must leave the field equal to the one in fresh.
        auto* fresh = graph::new_node<Node_Everything>(registry);
        auto* got = static_cast<Node_Everything*>(r.context->nodes[0]);
        // The field is found through the type's own parameter table and compared as raw bytes, so
        // one check serves every row. The text is compared by value, because two equal std::string
        // objects may hold different pointers.
        const graph::Parameter_Info& info = got->info->parameters[got->info->parameter_name_map.at(row.name)];
        if (info.type == graph::type_of<std::string>())
            EXPECT_EQ(got->text, fresh->text) << row.name;
        else
            EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(got) + info.offset,
                                  reinterpret_cast<uint8_t*>(fresh) + info.offset, info.type->size),
                      0)
                << row.name;
        // The canary catches a copy that runs past the end of its field, which the comparison of
        // the field alone would miss.
        EXPECT_EQ(std::memcmp(got->canary, fresh->canary, sizeof got->canary), 0) << row.name;
        EXPECT_TRUE(logs.has(std::string("serialization: parameter ") + row.name + " was stored with tag")) << row.name;
        // fresh belongs to no graph and is freed by hand. An ASSERT placed between its creation
        // and this line would return early and leak it.
        graph::delete_node(fresh);
    }

    // The right tag applies; a bool byte other than 0 or 1 reads as true.
    Bytes b = clean;
    put_f64(b, parameter_record(b, "scalar") + 16, 42);
    const uint64_t flags = parameter_record(b, "two_flags");
    // Each bool takes one byte of the payload. A C++ bool holding 2 isn't a valid value, so the
    // reader has to convert the bytes and not copy them: 0x02 becomes true and 0x00 false.
    b[flags + 16] = 0x02;
    b[flags + 17] = 0x00;
    rehash(b);
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    auto* got = static_cast<Node_Everything*>(r.context->nodes[0]);
    EXPECT_EQ(got->scalar, 42);
    EXPECT_EQ(got->two_flags, (std::array<bool, 2>{true, false}));
}

TEST_F(Project_Test, LinksFromAFileFollowTheLinkRules) {
    auto* a = add_node<Node_Curvy>(graph, "a");
    auto* b = add_node<Node_Curvy>(graph, "b");
    auto* c = add_node<Node_Curvy>(graph, "c");
    // Made without checks: a cycle a -> b -> a and a self-link on c.
    graph::link_pin(a->outputs[0].get(), b->inputs[0].get());
    graph::link_pin(b->outputs[0].get(), a->inputs[0].get());
    graph::link_pin(c->outputs[0].get(), c->inputs[0].get());
    const Bytes img = write_bytes(graph);
    // Three links give a count of 4, because the count takes in entry 0. The real records run from
    // 1 to 3.
    ASSERT_EQ(section(img, 4).count, 4u);

    Log_Capture logs;
    auto r = read_bytes(img, registry);
    ASSERT_TRUE(r.context);
    graph::Graph_Context& g = *r.context;
    // Links are made in stored order. a to b comes first and stays, b to a would then close the
    // cycle, and c to c fails because both pins have the same parent, which leaves one of the
    // three.
    EXPECT_EQ(link_count(g), 1u);
    EXPECT_EQ(find_node(g, "a")->outputs[0]->raw_links.size(), 1u);
    EXPECT_TRUE(find_node(g, "b")->outputs[0]->raw_links.empty());
    EXPECT_TRUE(find_node(g, "c")->outputs[0]->raw_links.empty());
    EXPECT_TRUE(logs.has("dropped 1 links that closed a cycle"));
    EXPECT_TRUE(logs.has("Pins share the same parent"));
    EXPECT_EQ(r.dropped, 2u);
    EXPECT_EQ(r.dropped_text, "2 links that could not be made were dropped.\n");

    // An input that takes one link keeps the last one read.
    graph::Graph_Context single(&registry);
    auto* x = add_node<Node_Curvy>(single, "x");
    auto* y = add_node<Node_Curvy>(single, "y");
    auto* z = add_node<Node_Curvy>(single, "z");
    // The lists are filled by hand at both ends, past the linking functions, so that an input
    // meant for one link is written with two.
    x->outputs[0]->raw_links.push_back(z->inputs[1].get());
    y->outputs[0]->raw_links.push_back(z->inputs[1].get());
    z->inputs[1]->raw_links = {x->outputs[0].get(), y->outputs[0].get()};
    auto s = read_bytes(write_bytes(single), registry);
    ASSERT_TRUE(s.context);
    auto* z2 = find_node(*s.context, "z");
    ASSERT_EQ(z2->inputs[1]->raw_links.size(), 1u);
    // x is stored first and y second. Making the second link replaces the first, so y remains.
    EXPECT_EQ(z2->inputs[1]->raw_links[0]->parent, find_node(*s.context, "y"));
}

TEST_F(Project_Test, OverridesThatCannotApplyToTheTypeAreDropped) {
    auto* w = add_node<Node_Wave>(graph, "w");
    auto* e = add_node<Node_Everything>(graph, "e");
    // The graph core lets these be made; none of them can work.
    graph::add_parameter_pin(*e, sample::P_Text);
    graph::add_parameter_pin(*e, sample::P_Two_Flags);
    // The core accepts this link although the parameter can't use it. On reading, its pin is gone,
    // so the link has nowhere to go and is counted as one more loss.
    ASSERT_TRUE(graph::try_link_pin(registry, w->outputs[0].get(), e->parameter_pins.at(sample::P_Two_Flags), false)
                    .can_link);
    graph::add_parameter_automation(*e, sample::P_Captures);
    // A key is added so that the automation has real content to lose.
    add_key(e->parameter_automation[sample::P_Captures].lanes[0].keys, 0, 1);
    graph::add_parameter_randomization(*e, sample::P_Text);
    // And the ones that can.
    graph::add_parameter_automation(*e, sample::P_Scalar);
    graph::add_parameter_randomization(*e, sample::P_Flag);
    ASSERT_TRUE(drive(registry, w, e, sample::P_Powered));
    const Bytes b = write_bytes(graph);

    Log_Capture logs;
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    auto* got = find_node(*r.context, "e");
    EXPECT_FALSE(got->parameter_pins.contains(sample::P_Text));
    EXPECT_FALSE(got->parameter_pins.contains(sample::P_Two_Flags));
    EXPECT_FALSE(got->parameter_automation.contains(sample::P_Captures));
    EXPECT_FALSE(got->parameter_randomization.contains(sample::P_Text));
    EXPECT_TRUE(got->parameter_automation.contains(sample::P_Scalar));
    EXPECT_TRUE(got->parameter_randomization.contains(sample::P_Flag));
    EXPECT_TRUE(got->parameter_pins.contains(sample::P_Powered));
    // A dropped pin must be missing from the node's list of inputs as well as from the map of
    // parameter pins. This count catches one left in the list.
    EXPECT_EQ(got->inputs.size(), 2u);  // the type's input and one parameter pin
    EXPECT_EQ(link_count(*r.context), 1u);
    EXPECT_TRUE(logs.has("dropped the pin of parameter text"));
    EXPECT_TRUE(logs.has("dropped the automation of parameter captures"));
    EXPECT_TRUE(logs.has("dropped the randomization of parameter text"));
    // Counted for the user, kind by kind; the link to the dropped pin too.
    EXPECT_EQ(r.dropped, 5u);
    // The five losses are two pins, one automation, one randomisation and one link. Nouns and
    // verbs follow the count, and the user's text is spelled "randomisation" while the log lines
    // above say "randomization".
    EXPECT_EQ(r.dropped_text,
              "2 pins of parameters that take none were dropped.\n"
              "1 automation of a parameter that takes none was dropped.\n"
              "1 randomisation of a parameter that takes none was dropped.\n"
              "1 link that could not be made was dropped.\n");
    // The graph update runs over what was loaded.
    graph::update_graph(*r.context, 0.5);
}

TEST_F(Project_Test, ReferencesOutsideTheImageReadAsEmpty) {
    auto* t = add_node<Node_Tiny>(graph, "tiny");
    t->gain = 0.75;
    auto* e = add_node<Node_Everything>(graph, "e");
    e->text = "kept";
    graph::add_group_with_comment(graph, "group");
    auto note = std::make_unique<graph::Note>();
    note->text = "note";
    graph.notes.push_back(std::move(note));
    const Bytes clean = write_bytes(graph);

    Bytes b = clean;
    const uint64_t label = node_metadata_entry(b, 1, "label");
    // The sum 0xFFFFFFF0 + 0x20 is 0x100000010, which in 32 bits wraps to 0x10 and would look like
    // a spot inside the image. The bounds check has to work in a wider type to refuse it.
    put_u32(b, label + 8, 0xFFFFFFF0u);  // the label's text: offset + length wraps in 32 bits
    put_u32(b, label + 12, 0x20);
    put_u32(b, record(b, 5, 1) + 8, static_cast<uint32_t>(b.size()));  // comment length past the end
    put_u32(b, record(b, 0, 2) + 52, 0x7FFFFFFFu);  // e's metadata count
    rehash(b);
    auto r = read_bytes(b, registry);
    // A bad reference costs only the value it stands for. The read as a whole reports no error,
    // and both nodes, the group and the note are still made.
    ASSERT_EQ(r.error, Reader_Error::None);
    graph::Graph_Context& g = *r.context;
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(g.nodes[0]->label, "");
    EXPECT_EQ(static_cast<Node_Tiny*>(g.nodes[0])->gain, 0.75);
    EXPECT_EQ(g.nodes[1]->label, "");  // its metadata went with the array
    EXPECT_EQ(static_cast<Node_Everything*>(g.nodes[1])->text, "kept");
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0]->comment, "");
    ASSERT_EQ(g.notes.size(), 1u);
    EXPECT_EQ(g.notes[0]->text, "note");

    // Record indices outside their sections count as missing.
    Bytes idx = clean;
    // Bytes 24 to 27 of a node record give the offset of a list of 32-bit indices, which name the
    // node's parameter records. The first of them is made impossible below, so gain falls back
    // from the stored 0.75 to the default 0.5.
    const uint32_t list = u32(idx, record(idx, 0, 1) + 24);
    put_u32(idx, list, 0xFFFFFFFFu);
    rehash(idx);
    auto q = read_bytes(idx, registry);
    ASSERT_TRUE(q.context);
    EXPECT_EQ(static_cast<Node_Tiny*>(q.context->nodes[0])->gain, 0.5);
}

TEST_F(Project_Test, LabelOverrideKeysReadLikeIntegers) {
    auto* c = add_node<Node_Curvy>(graph, "c");
    c->parameter_label_overrides[0] = "plain";
    // Keys take a sign, a base prefix and underscores: 0x1 is 1, +0b10 is 2, 1_0 is 10, and 0z11
    // in base twelve is 12 + 1 = 13. Negative, empty, malformed and too large numbers are skipped.
    // plo.4 has a good key but a value that isn't text, so it is kept with an empty label.
    injected_metadata() = {
        {"plo.0x1", std::string("hex")},     {"plo.+0b10", std::string("binary")}, {"plo.1_0", std::string("ten")},
        {"plo.0z11", std::string("dozen")},  {"plo.-1", std::string("negative")}, {"plo.", std::string("none")},
        {"plo.3a", std::string("junk")},     {"plo.4", int64_t{5}},                {"plo", std::string("short")},
        {"plo.99999999999999999999", std::string("overflow")},
    };
    const Bytes b = write_bytes(graph);
    // The injected entries are shared state that the writer picks up, so they are cleared right
    // after the write. Left in place, they would also go into the next image written.
    injected_metadata().clear();
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    const auto& overrides = r.context->nodes[0]->parameter_label_overrides;
    const std::map<int64_t, std::string> expected = {
        {0, "plain"}, {1, "hex"}, {2, "binary"}, {10, "ten"}, {13, "dozen"}, {4, ""},
    };
    // Comparing the whole map also catches keys that should have been skipped, such as 3 from
    // "3a".
    EXPECT_EQ(overrides, expected);
}

TEST_F(Project_Test, MalformedMetadataIsSkippedEntryByEntry) {
    add_node<Node_Curvy>(graph, "c");
    qse::Writer not_array;
    not_array.write(1.0);
    qse::Writer odd;
    odd.begin_array();
    odd.write("loose value");
    odd.begin_array();  // a nested array in place of an object
    odd.write(2.0);
    odd.end();
    // The one good object in the stream. Elements of "ranges" that aren't a Float2 are passed over
    // without using up a component: {0.25, 0.5} goes to component 0 and {0.5, 0.75}, though fourth
    // in the array, to component 1. The unknown key "extra" is ignored.
    odd.begin_object();
    odd.write("name");
    odd.write("level");
    odd.write("ranges");
    odd.begin_array();
    odd.write(qse::Float2{0.25, 0.5});
    odd.write(3.0);  // not a Float2
    odd.begin_object();
    odd.end();
    odd.write(qse::Float2{0.5, 0.75});
    odd.end();
    odd.write("extra");
    odd.begin_array();
    odd.end();
    odd.end();
    odd.begin_object();
    odd.write("name");
    odd.write("no such parameter");
    odd.end();
    odd.end();
    std::vector<uint8_t> truncated = odd.take_data();
    // The intact copy is taken before the cut. Seven bytes fewer end the stream inside its closing
    // part, so a reader has to cope with data that stops early.
    std::vector<uint8_t> full = truncated;
    truncated.resize(truncated.size() - 7);
    injected_metadata() = {
        {"parameter_modulation_bounds", std::vector<uint8_t>(not_array.data().begin(), not_array.data().end())},
        {"parameter_randomization", full},
        {"parameter_modulation_bounds", truncated},
        {"on", std::string("yes")},
        {"curvedata_keys_ver_0", std::string("not bytes")},
        {"curvedata_keys_ver_1", std::vector<uint8_t>(100, 0)},  // one key and a remainder
    };
    Bytes b = write_bytes(graph);
    injected_metadata().clear();
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    graph::Node* c = r.context->nodes[0];
    ASSERT_TRUE(c->parameter_randomization.contains(0));
    EXPECT_EQ(c->parameter_randomization.at(0)[0], (graph::Range{0.25, 0.5}));
    EXPECT_EQ(c->parameter_randomization.at(0)[1], (graph::Range{0.5, 0.75}));
    // One entry means that the loose string, the nested array and the object naming an unknown
    // parameter added nothing. For the two bounds entries the test asks only that the read
    // completes.
    EXPECT_EQ(c->parameter_randomization.size(), 1u);
    EXPECT_TRUE(c->on);  // the writer's own "on" comes later and wins
    EXPECT_EQ(c->curve_datas[0].keys.size(), 3u);  // keeps the preset's keys
    // Of the injected 100 bytes, 72 make one key and 28 are left over. Had that entry been
    // applied, the curve would have one key and not two.
    ASSERT_EQ(c->curve_datas[1].keys.size(), 2u);  // the writer's own entry comes first and wins
}

TEST_F(Project_Test, CurvesOfTheOlderLayoutLoad) {
    add_node<Node_Curvy>(graph, "c");
    auto f64s = [](std::initializer_list<double> values) {
        std::vector<uint8_t> out;
        for (double v : values) qse::append_le<double>(out, v);
        return out;
    };
    // The older layout keeps positions, values and interpolation in separate entries, with the
    // curve's index at the end of the name. Positions and values pair up by place: (1, 1), (0, 0)
    // and (0.5, 0.25), with the surplus 99 unused. The keys are out of order on purpose, since the
    // reader has to sort them.
    injected_metadata() = {
        {"curvedata_key_positions_0", f64s({1, 0, 0.5})},
        {"curvedata_key_values_0", f64s({1, 0, 0.25, 99})},  // one more value than positions
        {"curve_data_interpolation_0", int64_t{1}},          // Linear
        {"curvedata_key_positions_1", f64s({0.5})},
        {"curvedata_key_values_1", f64s({0.75})},
        {"curve_data_interpolation_1", int64_t{3}},  // Cubic: the modes insertion gives
    };
    Bytes b = write_bytes(graph);
    injected_metadata().clear();
    // The writer still adds its version marker for the current layout. Misspelling that name at
    // the same length makes the image look like one without it, so the older entries are used.
    replace_text(b, "curvedata_keys_version", "curvedata_keys_versioX");
    rehash(b);
    auto r = read_bytes(b, registry);
    ASSERT_TRUE(r.context);
    const auto& curves = r.context->nodes[0]->curve_datas;
    ASSERT_EQ(curves[0].keys.size(), 3u);
    EXPECT_EQ(curves[0].keys[0]->position, 0);
    EXPECT_EQ(curves[0].keys[1]->position, 0.5);
    EXPECT_EQ(curves[0].keys[1]->value, 0.25);
    EXPECT_EQ(curves[0].keys[2]->value, 1);
    for (const auto& k : curves[0].keys) {
        EXPECT_EQ(k->tangents[0].mode, curve::Tangent_Mode::Linear);
        EXPECT_EQ(k->tangents[1].mode, curve::Tangent_Mode::Linear);
    }
    // The same keys adding them one by one gives.
    curve::Key_List expected;
    // The keys are inserted in the stored order and not by position, because each insertion can
    // work out tangents from the neighbours present at that moment. The comparison below is exact
    // and needs the same steps.
    for (auto [p, v] : {std::pair{1.0, 1.0}, {0.0, 0.0}, {0.5, 0.25}}) curve::add_key_to_array(expected, false, p, v);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(curves[0].keys[i]->tangents[1].delta_time, expected[i]->tangents[1].delta_time);
        EXPECT_EQ(curves[0].keys[i]->tangents[1].delta_value, expected[i]->tangents[1].delta_value);
    }
    ASSERT_EQ(curves[1].keys.size(), 1u);
    EXPECT_EQ(curves[1].keys[0]->tangents[1].mode, curve::Tangent_Mode::Bezier);
}

// A lane's keys are fractions of the parameter's range. A hand-made or
// damaged file may store one past either end: it reads at that end, and the
// curve between keys stays between their values (it used to fall to the
// parameter's minimum there).
TEST_F(Project_Test, AutomationKeysPastTheRangeReadAtItsEnds) {
    auto* e = add_node<Node_Everything>(graph, "e");
    graph::add_parameter_automation(*e, sample::P_Scalar);  // -100 .. 100
    curve::Key_List& keys = e->parameter_automation[sample::P_Scalar].lanes[0].keys;
    // A stored fraction v stands for -100 + 200 * v. 1.6 is held at 1 and gives 100, 0.25 gives
    // -50, -0.4 is held at 0 and gives -100, and 0.75 gives 50.
    add_key(keys, 0, 1.6);
    add_key(keys, 2, 0.25);
    add_key(keys, 4, -0.4);
    add_key(keys, 6, 0.75);
    auto r = read_bytes(write_bytes(graph), registry);
    ASSERT_TRUE(r.context);
    auto* got = static_cast<Node_Everything*>(find_node(*r.context, "e"));
    // The limit is applied to the stored keys while reading, so the loaded lane itself holds 1.0
    // and 0.0, and keys within the range come through unchanged.
    const curve::Key_List& read = got->parameter_automation.at(sample::P_Scalar).lanes[0].keys;
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0]->value, 1.0);
    EXPECT_EQ(read[1]->value, 0.25);
    EXPECT_EQ(read[2]->value, 0.0);
    EXPECT_EQ(read[3]->value, 0.75);
    // Between keys the value lies between theirs: 100 .. -50, -50 .. -100,
    // -100 .. 50.
    const struct {
        double t, lo, hi;
    } between[] = {{0, 100, 100}, {1, -50, 100}, {2, -50, -50}, {3, -100, -50}, {5, -100, 50}};
    // Times 0 and 2 fall on keys, so both bounds are the same number there; the other times lie
    // between keys. The margin of 1e-9 allows for rounding in the interpolation.
    for (const auto& b : between) {
        graph::update_all_node_parameters_from_automation(*r.context, b.t);
        EXPECT_GE(got->scalar, b.lo - 1e-9) << "at " << b.t;
        EXPECT_LE(got->scalar, b.hi + 1e-9) << "at " << b.t;
    }
    // The loop accepts exactly -50 at time 1, since that is its lower bound. This stricter check
    // makes sure the curve is still on its way down from 100 at that point.
    graph::update_all_node_parameters_from_automation(*r.context, 1);
    EXPECT_GT(got->scalar, -50) << "halfway down from the top key";
}

// References may alias: one text referred to by many notes would make a
// small image describe an enormous graph. The read stops resolving past its
// budget and still completes.
TEST_F(Project_Test, AliasedReferencesCannotBlowUpARead) {
    const std::string big(256 * 1024, 'x');
    qse::Writer stream;
    stream.begin_array();
    // 400 notes of 256 KiB each describe 100 MiB of text, more than the budget checked below
    // allows.
    for (int i = 0; i < 400; ++i) {
        stream.begin_object();
        stream.write("text");
        stream.write(big);  // written once, referenced after
        stream.end();
    }
    stream.end();
    serialize::Project_Writer w = serialize::writer_prepare(false);
    // The same calls are made before and after writer_start_writing, and sharing one loop body
    // keeps the two passes identical. The bytes go in ahead of the header reference because that
    // needs the array they return.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::Array a = serialize::write_raw_bytes(w, stream.data());
        serialize::write_header_reference(w, serialize::header_field::notes, a);
    }
    ASSERT_TRUE(serialize::write_end_writing(w));
    // An image under 300 KiB has room for one copy of the text, which confirms that the other
    // notes only refer to it. With separate copies the test would prove nothing about aliasing.
    ASSERT_LT(w.image.size(), 300u * 1024);

    Log_Capture logs;
    auto r = read_bytes(w.image, registry);
    ASSERT_TRUE(r.context);
    ASSERT_EQ(r.context->notes.size(), 400u);
    uint64_t total = 0;
    for (const auto& n : r.context->notes) total += n->text.size();
    // The allowance is 16 times the image plus 64 MiB. With an image under 300 KiB that is below
    // 69 MiB, so at most 274 of the 400 texts can come back in full.
    EXPECT_LE(total, 16 * w.image.size() + (uint64_t(64) << 20));
    EXPECT_GT(total, 0u);
    // Once the budget is spent, later texts read as empty while their notes are still made. The
    // last note is therefore the one sure to have lost its text.
    EXPECT_TRUE(r.context->notes.back()->text.empty());
    EXPECT_TRUE(logs.has("refers to more data than it can hold"));
}

}  // namespace
