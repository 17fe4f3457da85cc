/*
 * Joins the reader's and writer's key-list conversions in one constant dispatch table.
 */
#include "serialize/metadata.hpp"

namespace serialize {

const graph::Metadata_Vtable graph_metadata_vtable = {
    .read_keys = read_keys_for_handler,
    .write_keys = write_keys_for_handler,
};

}  // namespace serialize
