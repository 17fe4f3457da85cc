#pragma once
// The project writer: turns a graph context, or chosen nodes, groups and
// notes of one, into an image of the project container (serialize/format.hpp).
//
// It makes the same sequence of calls twice. The preparing pass only counts
// records and blob bytes; `writer_start_writing` then lays the image out and
// allocates it once at its exact size; the writing pass fills it; and
// `write_end_writing` completes the header and the hash. The two passes must
// agree: a record or blob placement beyond what was counted is not written,
// and if any section or the blob ends off its count the whole write fails
// (the image is dropped) instead of yielding a damaged image with a valid
// hash. An image that would not fit the 32-bit offsets is refused too.
//
//     serialize::Project_Writer w = serialize::writer_prepare(false);
//     serialize::write_graph_context(w, graph);   // counting
//     serialize::writer_start_writing(w);
//     serialize::write_graph_context(w, graph);   // writing
//     bool ok = serialize::write_end_writing(w);  // w.image holds the bytes
//
// The application shell adds its own data (project metadata, tags, preview)
// by making the same extra calls in both passes: `write_string`,
// `write_graph_metadata_entry_array`, `write_raw_bytes`,
// `write_aligned_bytes`, and `write_header_reference` for its header fields.
//
// Main thread only; no locks. Automated parameters are set to their value at
// time 0 while they are stored and set back exactly afterwards.

#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "serialize/format.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace serialize {

enum class Writer_State : uint8_t { Preparing = 0, Writing = 1 };

struct Section_Cursor {
    uint64_t cursor = 1;  // next record index in the writing pass
    uint64_t count = 1;   // records counted in the preparing pass (the reserved one included)
    uint64_t offset = 0;  // byte offset of the section in the image
};

struct Blob_Cursor {
    uint64_t cursor = blob_reserved;  // next free byte (from the blob's start) in the writing pass
    uint64_t size = blob_reserved;    // bytes counted in the preparing pass
    uint64_t offset = 0;              // byte offset of the blob in the image
};

struct Project_Writer {
    struct Text_Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    Writer_State state = Writer_State::Preparing;
    bool no_deduplication = false;  // every string stored anew
    bool failed = false;            // the image cannot be laid out, or the passes disagree
    std::vector<uint8_t> image;     // empty while preparing
    std::unordered_map<std::string, String, Text_Hash, std::equal_to<>> strings;
    std::unordered_map<const graph::Node*, uint32_t> nodes;  // node -> its record index
    std::array<Section_Cursor, section_count> sections;
    Section_Cursor extension;
    Blob_Cursor blob;
};

// A writer in the preparing pass.
Project_Writer writer_prepare(bool no_deduplication);
// Ends the preparing pass: lays the image out and allocates it (zeroed). An
// image larger than 4 GiB - 1 bytes is refused (`failed`, nothing allocated).
void writer_start_writing(Project_Writer& writer);
// Completes the header and the hash. False, with the image dropped, when the
// writer failed or the writing pass did not fill exactly what was counted.
bool write_end_writing(Project_Writer& writer);
// Forgets the string and node maps; the image stays.
void writer_destroy_cache(Project_Writer& writer);

// All nodes (then their links), all groups, then all notes, origin (0, 0).
void write_graph_context(Project_Writer& writer, const graph::Graph_Context& context);
// The whole two-pass write; empty when the image cannot be written.
std::optional<std::vector<uint8_t>> write_graph_context_to_bytes(const graph::Graph_Context& context,
                                                                 bool no_deduplication);

// Nodes in the order given, then the links of their output pins; `origin`
// is subtracted from node positions.
void write_nodes(Project_Writer& writer, const graph::Registry& registry, std::span<graph::Node* const> nodes,
                 std::array<double, 2> origin);
// Group records; `origin` is subtracted from group positions.
void write_groups(Project_Writer& writer, std::span<const graph::Group* const> groups, std::array<double, 2> origin);
// The notes stream; `origin` is subtracted from note positions. Sets the
// header's notes reference in the writing pass.
void write_notes(Project_Writer& writer, std::span<const graph::Note* const> notes, std::array<double, 2> origin);

// Blob placement (all return zero references in the preparing pass).
String write_string(Project_Writer& writer, std::string_view text);
Array write_raw_bytes(Project_Writer& writer, std::span<const uint8_t> bytes);
// Bytes at the blob cursor rounded up to `alignment` (from the blob's
// start); returns their absolute offset (0 when preparing or empty).
uint32_t write_aligned_bytes(Project_Writer& writer, std::span<const uint8_t> bytes, uint32_t alignment);
Array write_graph_metadata_entry_array(Project_Writer& writer, std::span<const graph::Metadata_Entry> entries);
// Keys as section-2 records.
Array write_keys(Project_Writer& writer, const curve::Key_List& keys);
// The parameter's current value by its type; a type the table does not
// cover stops the program ("Unhandled data type for writer: %v").
Parameter_Value write_parameter(Project_Writer& writer, const graph::Node& node, int64_t index);
// Sets a reference field of the header (the shell's 84, 100 and 112); only
// in the writing pass.
void write_header_reference(Project_Writer& writer, uint32_t header_offset, Ref reference);

}  // namespace serialize
