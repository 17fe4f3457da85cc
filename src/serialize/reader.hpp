#pragma once
// The project reader: checks an image of the project container and builds a
// new graph context from it.
//
// Every image is untrusted. `reader_init_from_bytes` refuses a short image, a
// foreign header (magic), a damaged body (hash), an unknown version and a
// header that disagrees with the image it describes (Invalid_Header): the
// hash does not cover the header, so its fields are checked against the
// image before anything is built (the header size; the sections back to
// back from the header on, each with its reserved record; the blob after
// them with its reserved bytes; the extension area after the blob with its
// size word; the project metadata, preview, tags and notes whole inside the
// blob; the node records' type names in the blob). Past that,
// `reader_to_graph_context` fails only on an image describing more nodes
// than its budget allows; otherwise what it cannot place it logs, skips and
// counts (`Read_Result::dropped`), and the rest loads.
//
//  - References are checked against the image (64-bit arithmetic) and read
//    as empty when they do not fit; record indices outside their section
//    count as missing.
//  - A stored value reaches a parameter's field only when its tag is the one
//    the field's storage takes; otherwise it is logged and skipped.
//  - Every number is checked for finiteness (graph/finite.hpp): values,
//    bounds, ranges, curve and automation keys, positions and sizes, and the
//    numbers of node metadata entries (node types check the numbers inside
//    their byte arrays). One that is not finite is refused (the field keeps
//    its default, a key is dropped) and the file warns once.
//  - Links are made through the normal link rules (replacing allowed); a
//    refused link (a self-link, an incompatible pin) is skipped, and once
//    all are in, the links that close a cycle are removed in one pass, so
//    reading stays linear in nodes + links. A link leaves from the output
//    at its stored index when that output carries its label, else from the
//    first output with the label (older images store only the label). A link
//    to a parameter pin goes to the pin of the parameter it names, or in
//    older images to the first input with its label.
//  - Pins, automation and randomisation on a parameter without a normalized
//    form (texts, bool arrays, bit sets ...) are dropped.
//  - Node types and parameters saved under older names are mapped to their
//    current names; nodes of unknown types are skipped and listed in the
//    message ("Tried to load node of unknown type: %s\n%s").
//  - References may alias one another, so a small image could describe an
//    enormous graph: what a read resolves (texts, byte arrays, keys, streams)
//    is charged against a budget of 16 times the image plus 64 MiB, which no
//    image the writer makes comes near; past it, references read as empty.
//    Every node created is charged too, and a read whose nodes exceed the
//    budget fails with Invalid_Data.
//
// Main thread only; no locks. The image must stay alive until
// `reader_to_graph_context` returns.

#include "graph/context.hpp"
#include "graph/finite.hpp"
#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "serialize/format.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace serialize {

struct Project_Reader {
    std::span<const uint8_t> data;      // the image, cut to its total size once checked
    std::array<uint8_t, header_size> header{};  // the first min(header size, 128) bytes, the rest zero
};

// The header checks; on success the reader is ready for one read.
Reader_Error reader_init_from_bytes(Project_Reader& reader, std::span<const uint8_t> bytes);

struct Read_Result {
    std::unique_ptr<graph::Graph_Context> context;  // null unless error is None
    Reader_Error error = Reader_Error::None;
    // Records the read could not place and left out: nodes of unknown types,
    // parameter records, values, pins, automations and randomisations it
    // skipped, links it could not make. `dropped_text` says how many of
    // each kind, one line each (unknown types are in `message`); both are
    // empty when everything read was placed.
    uint64_t dropped = 0;
    std::string dropped_text;
};

// Builds a new graph context over the registry. `origin` is added to node,
// group and note positions (pasting; a zero component leaves them as stored); `message`, when given, receives the
// lines naming node types the registry does not know. Numbers that are not
// finite are counted into `non_finite` when it is given (the caller warns
// once for the whole file), else the read warns for them itself.
Read_Result reader_to_graph_context(const Project_Reader& reader, graph::Registry& registry,
                                    std::string* message = nullptr, std::array<double, 2> origin = {0, 0},
                                    graph::Non_Finite_Tally* non_finite = nullptr);

// reader_init_from_bytes, then reader_to_graph_context.
Read_Result read_graph_context_from_bytes(std::span<const uint8_t> bytes, graph::Registry& registry,
                                          std::string* message = nullptr, std::array<double, 2> origin = {0, 0});

// The application shell's header fields of a checked image: the project
// metadata (offset 84) and the tags (offset 112); empty when absent or out
// of range.
std::vector<graph::Metadata_Entry> read_project_metadata(const Project_Reader& reader);
std::string read_tags(const Project_Reader& reader);

// The current name of a parameter stored under `stored` by a node of the
// registered type `type_name` (names that changed between versions).
std::string current_parameter_name(std::string_view type_name, std::string_view stored);
// The current registered name of a node type stored as `stored`.
std::string_view current_type_name(std::string_view stored);

}  // namespace serialize
