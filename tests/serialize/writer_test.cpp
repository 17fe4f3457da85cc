// The project writer: exact images, string sharing, the stored forms of
// overrides, and refusing images whose two passes disagree.

#include "image_util.hpp"

#include "serialize/format.hpp"

namespace {

using namespace serialize_test;
using sample::Node_Everything;

// A reference is eight bytes: a 32-bit offset counted from the start of the image, then a 32-bit
// length. The length is in bytes for strings and in records or elements for sections, lists and
// metadata arrays, so "Node_Tiny" takes 9 while six metadata entries take 6.
void put_ref(Bytes& b, uint64_t at, uint32_t offset, uint32_t length) {
    put_u32(b, at, offset);
    put_u32(b, at + 4, length);
}
// Copies the characters only, with no terminator and no bounds check. The target must already be
// large enough and zero-filled, so that the byte after the text serves as its terminator.
void put_text(Bytes& b, uint64_t at, std::string_view text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// Pins the smallest image. The header takes 128 bytes, and one reserved record in each of the
// eight sections takes 56 + 48 + 72 + 72 + 32 + 56 + 4 + 24 = 364, so the blob starts at 492. Its
// 16 reserved bytes end at 508, the two-byte notes stream is padded to 512, and a four-byte word
// closes the image at 516.
TEST_F(Project_Test, EmptyGraphImageHasTheSizeItsLayoutImplies) {
    const Bytes b = write_bytes(graph);
    ASSERT_EQ(b.size(), 516u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "Pyrelith");
    EXPECT_EQ(u32(b, 8), 0u);
    EXPECT_EQ(u32(b, 12), 1u);
    EXPECT_EQ(u32(b, 16), 516u);
    EXPECT_EQ(u32(b, 20), 128u);
    // Every section holds its reserved record only.
    const uint32_t offsets[8] = {128, 184, 232, 304, 376, 408, 464, 468};
    // The differences between neighbouring offsets are the record sizes, which the other tests
    // rely on: 56 for nodes, 72 for parameters, 32 for links. A record that changes size moves
    // everything after it.
    for (size_t s = 0; s < 8; ++s) {
        EXPECT_EQ(section(b, s).offset, offsets[s]) << s;
        EXPECT_EQ(section(b, s).count, 1u) << s;
    }
    // Index 0 means "none" throughout the format, so the reserved records have to be all zero.
    // ASSERT stops at the first bad byte instead of reporting hundreds.
    for (size_t i = 128; i < 508; ++i) ASSERT_EQ(b[i], 0) << i;  // records and reserved blob bytes
    EXPECT_EQ(u64(b, 84), 0u);   // project metadata: the shell's
    EXPECT_EQ(u64(b, 100), 0u);  // preview
    EXPECT_EQ(u32(b, 108), 512u);
    EXPECT_EQ(u64(b, 112), 0u);  // tags
    EXPECT_EQ(u32(b, 120), 508u);
    EXPECT_EQ(u32(b, 124), 2u);
    EXPECT_EQ(b[508], 16);  // the notes stream: Array, End
    EXPECT_EQ(b[509], 18);
    EXPECT_EQ(b[510], 0);
    EXPECT_EQ(b[511], 0);
    EXPECT_EQ(u32(b, 512), 4u);
    // Recomputing the hash must change nothing, which shows that the writer stored the same hash
    // the test helper calculates.
    Bytes rehashed = b;
    rehash(rehashed);
    EXPECT_EQ(rehashed, b);
}

// Compares the whole image with one built by hand, so a change to a field position, the padding or
// the order of blob writes shows up even if the reader was changed to match. The expected bytes
// must be worked out from the layout and not copied from the writer's output.
TEST_F(Project_Test, GoldenImageOfOneNode) {
    auto* tiny = add_node<Node_Tiny>(graph, "A", {10, 20});
    // A fixed id, with eight different bytes, keeps the image reproducible and would reveal a
    // swapped byte order.
    tiny->id = 0x1122334455667788ull;
    tiny->gain = 0.25;

    // The image laid out by hand: sections of 2, 1, 1, 2, 1, 1, 1, 1 records
    // from 128, the blob at 620, its end (1003) padded to 1004, then the
    // extension word.
    Bytes e(1008, 0);
    put_text(e, 0, "Pyrelith");
    put_u32(e, 12, 1);
    put_u32(e, 16, 1008);
    put_u32(e, 20, 128);
    // The first seven section references sit in a row from byte 28. Counts include the reserved
    // record, so one node gives 2, and the next section starts at 128 + 2 * 56 = 240.
    put_ref(e, 28, 128, 2);
    put_ref(e, 36, 240, 1);
    put_ref(e, 44, 288, 1);
    put_ref(e, 52, 360, 2);
    put_ref(e, 60, 504, 1);
    put_ref(e, 68, 536, 1);
    put_ref(e, 76, 592, 1);
    // The eighth section's reference is at 92 and not 84, because the project metadata reference
    // lies between it and the seventh.
    put_ref(e, 92, 596, 1);
    put_u32(e, 108, 1004);
    put_ref(e, 120, 1001, 2);
    // Node record 1.
    put_u32(e, 184, 1);
    put_u64(e, 192, 0x1122334455667788ull);
    // 636 is the blob start, 620, plus its 16 reserved bytes.
    put_ref(e, 200, 636, 9);  // "Node_Tiny"
    // The length here is a number of parameters. The list at 648 holds indices into the parameter
    // section, in this case just record 1.
    put_ref(e, 208, 648, 1);  // parameter list
    put_ref(e, 232, 652, 6);  // metadata
    // Parameter record 1: "gain" = 0.25 (f64, tag 9), no override.
    put_u32(e, 432, 1);
    put_u32(e, 436, 1);
    put_ref(e, 440, 996, 4);
    put_f64(e, 448, 0.25);
    // The tag follows 32 bytes of value storage, room for four doubles, whatever the type. Unused
    // value bytes stay zero.
    put_u64(e, 480, 9);
    // The blob: the type name, the parameter list (4-aligned), the metadata
    // array (8-aligned), its keys and texts, the parameter name, the notes.
    put_text(e, 636, "Node_Tiny");
    // The name and its terminator end at 646, which is 26 bytes into the blob. Rounding up to a
    // multiple of 4 gives 28, hence 648.
    put_u32(e, 648, 1);
    // Each metadata entry takes 48 bytes: the key reference, 32 bytes of value and a 64-bit tag at
    // +40. Six entries from 652 end at 940, where their strings begin.
    put_ref(e, 652, 940, 22);  // "curvedata_keys_version" = i64 1
    put_u64(e, 660, 1);
    put_u64(e, 692, 5);
    put_ref(e, 700, 963, 5);  // "label" = "A"
    put_ref(e, 708, 969, 1);
    put_u64(e, 740, 13);
    put_ref(e, 748, 971, 7);  // "comment" = ""
    // An empty string still has an offset and takes one byte for its terminator, so the next key
    // starts at 980 and not 979.
    put_ref(e, 756, 979, 0);
    put_u64(e, 788, 13);
    put_ref(e, 796, 980, 3);  // "pos" = [10, 20, 0]
    put_f64(e, 804, 10);
    put_f64(e, 812, 20);
    put_u64(e, 836, 11);
    put_ref(e, 844, 984, 8);  // "disabled" = false
    put_u64(e, 884, 1);
    put_ref(e, 892, 993, 2);  // "on" = true
    e[900] = 1;
    put_u64(e, 932, 1);
    // Strings are packed without alignment, each taking its length plus one zero byte: 940 + 22 +
    // 1 = 963 for "label", then 963 + 5 + 1 = 969 for "A".
    put_text(e, 940, "curvedata_keys_version");
    put_text(e, 963, "label");
    put_text(e, 969, "A");
    put_text(e, 971, "comment");
    put_text(e, 980, "pos");
    put_text(e, 984, "disabled");
    put_text(e, 993, "on");
    put_text(e, 996, "gain");
    e[1001] = 16;
    e[1002] = 18;
    put_u32(e, 1004, 4);
    // Comes last, because the hash has to be taken over the finished bytes.
    rehash(e);

    const Bytes b = write_bytes(graph);
    ASSERT_EQ(b.size(), e.size());
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], e[i]) << "first difference at byte " << i;
}

// Saving an unchanged graph must not depend on anything that varies between runs of the writer,
// with string sharing on or off.
TEST_F(Project_Test, WritingTwiceGivesIdenticalImages) {
    build_rich_graph(graph);
    for (bool no_deduplication : {false, true}) {
        const Bytes a = write_bytes(graph, no_deduplication);
        const Bytes b = write_bytes(graph, no_deduplication);
        // 516 is the size of an empty image, so this makes sure the comparison covers real
        // content.
        ASSERT_GT(a.size(), 516u);
        EXPECT_EQ(a, b);
        EXPECT_EQ(u32(a, 16), a.size());
    }
}

// Two nodes of one type both need the parameter name "gain". With sharing, both records point at
// the same blob offset; without it, each has its own copy. The choice affects size only, never
// what is read back.
TEST_F(Project_Test, SharedStringsAreStoredOnceOnlyWithDeduplication) {
    add_node<Node_Tiny>(graph, "one");
    add_node<Node_Tiny>(graph, "two");
    const Bytes shared = write_bytes(graph, false);
    const Bytes separate = write_bytes(graph, true);
    const uint64_t p1 = parameter_record(shared, "gain", 1), p2 = parameter_record(shared, "gain", 2);
    EXPECT_EQ(u32(shared, p1 + 8), u32(shared, p2 + 8));
    const uint64_t q1 = parameter_record(separate, "gain", 1), q2 = parameter_record(separate, "gain", 2);
    EXPECT_NE(u32(separate, q1 + 8), u32(separate, q2 + 8));
    EXPECT_GT(separate.size(), shared.size());
    // Both read back to the same graph.
    auto a = read_bytes(shared, registry);
    auto b = read_bytes(separate, registry);
    ASSERT_TRUE(a.context && b.context);
    EXPECT_EQ(write_bytes(*a.context), write_bytes(*b.context));
}

// Alignment is counted from the start of the blob and not from the start of the image, so every
// check subtracts the blob offset first.
TEST_F(Project_Test, MetadataArraysStartEightAlignedInTheBlob) {
    build_rich_graph(graph);
    const Bytes b = write_bytes(graph);
    const uint32_t blob = section(b, 7).offset + section(b, 7).count * 24;
    // Shows that the two ways of counting differ. The header and all record sizes but one are
    // multiples of 8; the four-byte record of section 6 shifts the blob by 4, so an aligned array
    // has an image offset that is 4 modulo 8.
    EXPECT_EQ(blob % 8, 4u);
    for (uint32_t i = 1; i < section(b, 0).count; ++i) {
        const uint64_t rec = record(b, 0, i);
        EXPECT_EQ((u32(b, rec + 48) - blob) % 8, 0u);  // metadata
        // The offset is checked only when the array has entries; an empty one need not point at an
        // aligned place.
        if (u32(b, rec + 44) != 0) {
            EXPECT_EQ((u32(b, rec + 40) - blob) % 8, 0u);  // bounds overrides
        }
        if (u32(b, rec + 28) != 0) {
            EXPECT_EQ((u32(b, rec + 24) - blob) % 4, 0u);  // parameter list
        }
    }
}

// Covers writing part of a graph, where a link can lead to a node outside the written set. The
// record is kept, with node index 0 at the missing end, and the reader must drop it without
// failing.
TEST_F(Project_Test, ALinkToANodeNotWrittenPointsNowhere) {
    auto* a = add_node<Node_Curvy>(graph, "a");
    auto* b = add_node<Node_Curvy>(graph, "b");
    ASSERT_TRUE(graph::try_link_pin(registry, a->outputs[0].get(), b->inputs[0].get(), false).can_link);
    graph::Node* only_a[] = {a};
    // The writer runs the same calls twice. The first pass only counts records and blob bytes;
    // writer_start_writing then lays out the image, and the second pass fills it. Both passes must
    // make the same calls in the same order, or write_end_writing refuses the image.
    serialize::Project_Writer w = serialize::writer_prepare(false);
    serialize::write_nodes(w, registry, only_a, {0, 0});
    serialize::writer_start_writing(w);
    serialize::write_nodes(w, registry, only_a, {0, 0});
    ASSERT_TRUE(serialize::write_end_writing(w));
    const Bytes& img = w.image;
    ASSERT_EQ(section(img, 4).count, 2u);
    const uint64_t link = record(img, 4, 1);
    EXPECT_EQ(u32(img, link + 0), 1u);
    EXPECT_EQ(text_at(img, link + 4), "Out");
    // Node b has no record, so its index is the reserved 0, though the label of its pin is still
    // stored.
    EXPECT_EQ(u32(img, link + 12), 0u);
    EXPECT_EQ(text_at(img, link + 16), "In A");
    // Read back, the link has nowhere to go.
    auto r = read_bytes(img, registry);
    ASSERT_TRUE(r.context);
    ASSERT_EQ(r.context->nodes.size(), 1u);
    EXPECT_TRUE(r.context->nodes[0]->outputs[0]->raw_links.empty());
}

TEST_F(Project_Test, OriginIsSubtractedFromNodeGroupAndNotePositions) {
    auto* n = add_node<Node_Tiny>(graph, "n", {100, 50});
    graph::Group* g = graph::add_group(graph);
    g->pos = {7, 8};
    g->size = {300, 100};
    graph::Note note{"n", {40, 25}, {10, 10}};
    graph::Node* nodes[] = {n};
    const graph::Group* groups[] = {g};
    const graph::Note* notes[] = {&note};
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_nodes(w, registry, nodes, {30, 20});
        serialize::write_groups(w, groups, {30, 20});
        serialize::write_notes(w, notes, {30, 20});
    }
    ASSERT_TRUE(serialize::write_end_writing(w));
    const uint64_t pos = node_metadata_entry(w.image, 1, "pos");
    // 100 - 30 = 70 and 50 - 20 = 30. The third component is not part of a node's position and
    // stays 0.
    EXPECT_EQ(f64(w.image, pos + 8), 70);
    EXPECT_EQ(f64(w.image, pos + 16), 30);
    EXPECT_EQ(f64(w.image, pos + 24), 0);
    // The group record: position less the origin, size as it is.
    EXPECT_EQ(f64(w.image, record(w.image, 5, 1) + 16), -23);
    EXPECT_EQ(f64(w.image, record(w.image, 5, 1) + 24), -12);
    EXPECT_EQ(f64(w.image, record(w.image, 5, 1) + 32), 300);
    EXPECT_EQ(f64(w.image, record(w.image, 5, 1) + 40), 100);

    // Read back at the same origin, every item is where it was.
    auto r = read_bytes(w.image, registry, nullptr, {30, 20});
    ASSERT_TRUE(r.context);
    ASSERT_EQ(r.context->nodes.size(), 1u);
    ASSERT_EQ(r.context->groups.size(), 1u);
    ASSERT_EQ(r.context->notes.size(), 1u);
    EXPECT_EQ(r.context->nodes[0]->pos, n->pos);
    EXPECT_EQ(r.context->groups[0]->pos, g->pos);
    EXPECT_EQ(r.context->groups[0]->size, g->size);
    EXPECT_EQ(r.context->notes[0]->pos, note.pos);
}

// The stored value of an automated parameter is its curves evaluated at time 0, not what the node
// happens to hold. Writing must leave the node's own value as it was.
TEST_F(Project_Test, AutomatedParameterIsStoredAtTimeZeroAndKeepsItsLiveValue) {
    auto* e = add_node<Node_Everything>(graph, "e");
    graph::add_parameter_automation(*e, sample::P_Vec3);
    graph::Automation& a = e->parameter_automation[sample::P_Vec3];
    add_key(a.lanes[0].keys, 0, 0.25);
    add_key(a.lanes[0].keys, 1, 1);
    // The only key of this lane lies before time 0, so its value 0.5 holds there.
    add_key(a.lanes[2].keys, -1, 0.5, true);
    a.lanes[2].visible = true;
    a.lanes[2].loop_mode = curve::Key_Loop_Mode::Loop;
    e->vec3 = {0.9, 0.8, 0.7};

    const Bytes b = write_bytes(graph);
    EXPECT_EQ(e->vec3, (std::array<double, 3>{0.9, 0.8, 0.7}));
    const uint64_t p = parameter_record(b, "vec3");
    EXPECT_EQ(u32(b, p + 56), 1u);  // Automation
    EXPECT_EQ(u64(b, p + 48), 11u);
    EXPECT_DOUBLE_EQ(f64(b, p + 16), 0.25);
    EXPECT_DOUBLE_EQ(f64(b, p + 24), 0.8);  // an empty lane leaves its component
    EXPECT_DOUBLE_EQ(f64(b, p + 32), 0.5);

    ASSERT_EQ(section(b, 1).count, 2u);
    const uint64_t ar = record(b, 1, 1);
    // Dividing by the record size of 72 turns the byte position into the record index that the
    // automation stores.
    EXPECT_EQ(u32(b, ar + 4), (p - section(b, 3).offset) / 72);  // the parameter's record
    EXPECT_EQ(u32(b, ar + 12), 2u);                               // lane 0: two keys
    EXPECT_EQ(u32(b, ar + 20), 0u);                               // lane 1: none
    EXPECT_EQ(u32(b, ar + 28), 1u);
    // Offsets count from the start of the image, so this one can be used directly, without adding
    // a section or blob start.
    const uint64_t key = u32(b, ar + 24);  // lane 2's key record
    EXPECT_EQ(u32(b, key), 1u);
    EXPECT_EQ(u32(b, key + 8), static_cast<uint32_t>(curve::Tangent_Mode::Constant));
    EXPECT_EQ(f64(b, key + 56), 0.5);
    EXPECT_EQ(f64(b, key + 64), -1);
    // Its metadata: disabled, visible lanes, loop modes.
    const uint32_t meta = u32(b, ar + 40);
    ASSERT_EQ(u32(b, ar + 44), 3u);
    EXPECT_EQ(text_at(b, meta), "disabled");
    EXPECT_EQ(text_at(b, meta + 48), "visible_lanes");
    // One byte per lane, so +2 is lane 2, the one made visible above.
    EXPECT_EQ(b[meta + 48 + 8 + 2], 1);
    EXPECT_EQ(u64(b, meta + 48 + 40), 4u);
    EXPECT_EQ(text_at(b, meta + 96), "lane_loop_modes");
    EXPECT_EQ(u64(b, meta + 96 + 8 + 16), 1u);
    EXPECT_EQ(u64(b, meta + 96 + 40), 8u);
}

// An override kind of 2 marks a parameter pin, 1 an automation. A linked pin gets its value from
// the link, so tag and value are zero; an unlinked one keeps its value. With both a pin and an
// automation on one parameter, only the pin is stored.
TEST_F(Project_Test, LinkedPinStoresNoValueAndPinWinsOverAutomation) {
    auto* w = add_node<Node_Wave>(graph, "w");
    auto* e = add_node<Node_Everything>(graph, "e");
    e->powered = 2;
    e->split = 1.5;
    ASSERT_TRUE(drive(registry, w, e, sample::P_Powered));
    graph::add_parameter_automation(*e, sample::P_Powered);
    add_key(e->parameter_automation[sample::P_Powered].lanes[0].keys, 0, 1);
    graph::add_parameter_pin(*e, sample::P_Split);  // unlinked

    const Bytes b = write_bytes(graph);
    const uint64_t powered = parameter_record(b, "powered");
    EXPECT_EQ(u32(b, powered + 56), 2u);
    EXPECT_EQ(u64(b, powered + 48), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u64(b, powered + 16 + 8 * i), 0u);
    EXPECT_EQ(section(b, 1).count, 1u);  // no automation record
    const uint64_t split = parameter_record(b, "split");
    EXPECT_EQ(u32(b, split + 56), 2u);
    EXPECT_EQ(u64(b, split + 48), 9u);
    EXPECT_EQ(f64(b, split + 16), 1.5);
}

TEST_F(Project_Test, EveryParameterTypeHasItsStoredForm) {
    auto* e = add_node<Node_Everything>(graph, "e");
    e->four = sample::Four::Third;
    e->signed_mode = sample::Signed_Mode::Plus;
    e->captures.bits = 0x8000000000000001ull;
    const Bytes b = write_bytes(graph);
    struct Row {
        const char* name;
        uint64_t tag;
    };
    const Row rows[] = {
        {"scalar", 9}, {"count", 9}, {"vec3", 11}, {"ivec3", 11}, {"vec4", 12}, {"rgb", 11}, {"rgba", 12},
        {"range", 10}, {"dims", 10}, {"flag", 1}, {"four", 13}, {"wide", 13}, {"signed_mode", 13}, {"huge", 13},
        {"text", 13}, {"modulations.1.active", 1}, {"render.depth.depth_min", 9}, {"modes.2", 13},
        {"captures", 5}, {"two_flags", 2}, {"ivec2", 10},
    };
    // Integer types share the tags of the floating-point ones, as they are stored as doubles, and
    // enumerators are stored by name.
    for (const Row& row : rows) EXPECT_EQ(u64(b, parameter_record(b, row.name) + 48), row.tag) << row.name;
    EXPECT_EQ(text_at(b, parameter_record(b, "four") + 16), "Third");
    EXPECT_EQ(text_at(b, parameter_record(b, "signed_mode") + 16), "Plus");
    EXPECT_EQ(text_at(b, parameter_record(b, "text") + 16), "a.x");
    // Bits 63 and 0 are both set, which a double could not hold exactly, so this type must be
    // stored as a 64-bit integer.
    EXPECT_EQ(u64(b, parameter_record(b, "captures") + 16), 0x8000000000000001ull);
    const uint64_t dims = parameter_record(b, "dims");
    EXPECT_EQ(f64(b, dims + 16), 1920);
    EXPECT_EQ(f64(b, dims + 24), 1080);
    const uint64_t flags = parameter_record(b, "two_flags");
    EXPECT_EQ(b[flags + 16], 1);
    EXPECT_EQ(b[flags + 17], 0);
    // An enumerator value that names nothing is stored as the empty name.
    e->four = static_cast<sample::Four>(9);
    const Bytes c = write_bytes(graph);
    EXPECT_EQ(text_at(c, parameter_record(c, "four") + 16), "");
}

// The image is sized from the counting pass, so extra writes later would not fit and missing ones
// would leave gaps. Each case adds one kind of write to the second pass only.
TEST_F(Project_Test, PassesThatDisagreeFailInsteadOfWritingADamagedImage) {
    add_node<Node_Tiny>(graph, "x");
    struct Case {
        const char* what;
        void (*extra)(serialize::Project_Writer&);
    };
    const Case cases[] = {
        {"a string only in the writing pass", [](serialize::Project_Writer& w) { serialize::write_string(w, "late"); }},
        {"bytes only in the writing pass",
         [](serialize::Project_Writer& w) { serialize::write_raw_bytes(w, std::vector<uint8_t>{1, 2, 3}); }},
        {"a group only in the writing pass",
         [](serialize::Project_Writer& w) {
             graph::Group g;
             const graph::Group* groups[] = {&g};
             serialize::write_groups(w, groups, {0, 0});
         }},
        {"keys only in the writing pass",
         [](serialize::Project_Writer& w) {
             curve::Key_List keys;
             add_key(keys, 0, 0);
             serialize::write_keys(w, keys);
         }},
    };
    for (const Case& c : cases) {
        serialize::Project_Writer w = serialize::writer_prepare(false);
        serialize::write_graph_context(w, graph);
        serialize::writer_start_writing(w);
        serialize::write_graph_context(w, graph);
        c.extra(w);
        // Created after the extra write, so the message it catches must come from
        // write_end_writing.
        Log_Capture logs;
        EXPECT_FALSE(serialize::write_end_writing(w)) << c.what;
        EXPECT_TRUE(w.image.empty()) << c.what;
        EXPECT_TRUE(logs.has("did not fill")) << c.what;
    }
    // Counted but never written: the image would end in zeros.
    serialize::Project_Writer w = serialize::writer_prepare(false);
    serialize::write_graph_context(w, graph);
    serialize::write_string(w, "counted only");
    serialize::writer_start_writing(w);
    serialize::write_graph_context(w, graph);
    EXPECT_FALSE(serialize::write_end_writing(w));
    EXPECT_TRUE(w.image.empty());
}

TEST_F(Project_Test, AnImageBeyondTheOffsetRangeIsRefused) {
    serialize::Project_Writer w = serialize::writer_prepare(false);
    serialize::write_graph_context(w, graph);
    // Fakes a huge count, so that the size check is reached without allocating gigabytes. The
    // header and sections of an empty graph take 492 bytes, more than the 100 left.
    w.blob.size = serialize::max_image_size - 100;  // with the sections, past 4 GiB - 1
    Log_Capture logs;
    serialize::writer_start_writing(w);
    EXPECT_TRUE(w.failed);
    EXPECT_TRUE(w.image.empty());
    serialize::write_graph_context(w, graph);  // the writing pass writes nowhere
    EXPECT_FALSE(serialize::write_end_writing(w));
    EXPECT_TRUE(logs.has("exceed"));

    serialize::Project_Writer counts = serialize::writer_prepare(false);
    // Cut to 32 bits this count would be 0 and the image would look small, so the check has to
    // happen before any narrowing.
    counts.sections[serialize::Section_Keys].count = uint64_t{1} << 32;
    serialize::writer_start_writing(counts);
    EXPECT_TRUE(counts.failed);
    EXPECT_TRUE(counts.image.empty());
}

// The application shell's additions: project metadata, tags and a preview,
// placed through the writer in both passes.
TEST_F(Project_Test, ShellDataRidesAlongInTheSamePasses) {
    build_rich_graph(graph);
    const std::vector<graph::Metadata_Entry> project = {
        {"pyrelith_version", std::string("0.1.0")},
        {"project.frames_per_second", 60.0},
        {"project.loop_region", std::array<double, 2>{0, 4}},
        {"variation_export_config", std::vector<uint8_t>{9, 8, 7}},
    };
    const std::vector<uint8_t> jpeg(333, 0xAB);
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_graph_context(w, graph);
        // These extra blocks must be written in both passes and in the same order, like the graph
        // itself; the header then refers to where they landed.
        serialize::Array metadata = serialize::write_graph_metadata_entry_array(w, project);
        serialize::String tags = serialize::write_string(w, "smoke fire");
        serialize::Preview_Record preview;
        preview.frame_count = 24;
        preview.frames_per_second = 12;
        preview.columns = 6;
        preview.rows = 4;
        preview.flag = 1;
        preview.image = serialize::write_raw_bytes(w, jpeg);
        auto record = serialize::encode_preview_record(preview);
        uint32_t at = serialize::write_aligned_bytes(w, record, 8);
        serialize::write_header_reference(w, serialize::header_field::project_metadata, metadata);
        serialize::write_header_reference(w, serialize::header_field::tags, tags);
        // The length is 1 because it counts preview records and not their bytes.
        serialize::write_header_reference(w, serialize::header_field::preview, {at, 1});
    }
    ASSERT_TRUE(serialize::write_end_writing(w));
    const Bytes& b = w.image;
    EXPECT_EQ((u32(b, 100) - (section(b, 7).offset + section(b, 7).count * 24)) % 8, 0u);

    serialize::Project_Reader reader;
    ASSERT_EQ(serialize::reader_init_from_bytes(reader, b), serialize::Reader_Error::None);
    EXPECT_EQ(serialize::read_tags(reader), "smoke fire");
    std::vector<graph::Metadata_Entry> back = serialize::read_project_metadata(reader);
    ASSERT_EQ(back.size(), project.size());
    // Entries come back in the order they were written, with the type of each value kept: text, a
    // double, a pair and raw bytes.
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].key, project[i].key);
        EXPECT_EQ(back[i].value, project[i].value);
    }
    auto r = serialize::reader_to_graph_context(reader, registry);
    ASSERT_TRUE(r.context);
    EXPECT_EQ(r.context->nodes.size(), graph.nodes.size());
}

}  // namespace
