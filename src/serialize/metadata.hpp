#pragma once
// The key-list conversion that node types use inside their read_metadata and
// write_metadata procedures: `handler->vtable->write_keys(handler, keys)`
// stores the keys as section-2 records and gives an i64 value (low 32 bits
// the array's offset, high 32 bits its length); `read_keys` turns such a
// value back into keys (an empty list for any other value or a range
// outside the image).

#include "graph/node.hpp"

namespace serialize {

struct Project_Writer;
struct Image_Reader;

// What a handler's user_data points to while an image is written or read:
// exactly one of the two is set.
struct Metadata_User {
    Project_Writer* writer = nullptr;
    Image_Reader* reader = nullptr;
};

extern const graph::Metadata_Vtable graph_metadata_vtable;

// The two halves (writer.cpp, reader.cpp).
graph::Metadata_Entry_Value write_keys_for_handler(graph::Metadata_Handler* handler, const curve::Key_List& keys);
curve::Key_List read_keys_for_handler(graph::Metadata_Handler* handler, const graph::Metadata_Entry_Value& value);

}  // namespace serialize
