#include "main/editor/node_details/tags/vector_field_tags.hpp"

#include "main/editor/node_details/parameters_options.hpp"
#include "main/editor/node_details/tags/file_browse.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/text_owners.hpp"
#include "nodes/node_forces.hpp"
#include "qam/format_fga.hpp"
#include "qam/qam.hpp"
#include "qts/log.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/text_edit.hpp"

#include <fmt/format.h>

#include <cmath>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// The read in flight for one node, kept by the toolkit under an id made
// from the node's id, so that it is found again whichever panel draws the
// node next; a read still held at shutdown is released there.
struct Vector_Field_Load {
    qam::Resource* pending;
};

void release_load(qui::Context*, void* object) {
    auto* load = static_cast<Vector_Field_Load*>(object);
    qam::dispose(load->pending);
    load->pending = nullptr;
}

Vector_Field_Load& load_state(qui::Context& ctx, const nodes::Node_Force_Vector_Field& node) {
    const uint64_t id = qui::hash_u64(node.id, qui::hash_label("#vector_field_load", qui::fnv1a64_offset_basis));
    return *qui::get_state_object_by_id<Vector_Field_Load>(ctx, id, release_load).first;
}

void reset_field(nodes::Node_Force_Vector_Field& node) {
    nodes::force_vector_field_set_vectors(node, {});
    node.vectors_hash = 0;
    node.num = {graph::Integer{1}, graph::Integer{1}, graph::Integer{1}};
    node.min_bounds = {0, 0, 0};
    node.max_bounds = {0, 0, 0};
}

std::string triple(const std::array<double, 3>& v, const char* format) {
    std::string out;
    for (size_t i = 0; i < 3; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, v[i]);
        if (i) out += " x ";
        out += buf;
    }
    return out;
}

// Takes a finished read into the node and releases it.
void poll_load(qui::Context& ctx, nodes::Node_Force_Vector_Field& node) {
    Vector_Field_Load& load = load_state(ctx, node);
    if (!load.pending || qam::status(load.pending) == qam::Status::PENDING) return;
    vector_field_apply_fga(node, qam::read_as<qam::FGA>(load.pending), node.filename);
    qam::dispose(load.pending);
    load.pending = nullptr;
}

}  // namespace

bool fga_grid_matches(const std::array<int64_t, 3>& num, size_t component_count) {
    if (component_count % 4 != 0) return false;
    uint64_t cells = 1;
    for (int64_t n : num) {
        if (n < 1) return false;
        if (__builtin_mul_overflow(cells, uint64_t(n), &cells)) return false;
    }
    return cells == component_count / 4;
}

bool vector_field_apply_fga(nodes::Node_Force_Vector_Field& node, const qam::FGA* fga, std::string_view filename) {
    if (!fga || !fga_grid_matches(fga->num, fga->vectors.size())) {
        qts::log_debug("Failed to parse VF file: \"{}\"", filename);
        reset_field(node);
        return false;
    }
    std::vector<nodes::Field_Vector> vectors(fga->vectors.size() / 4);
    for (size_t i = 0; i < vectors.size(); ++i)
        for (size_t c = 0; c < 4; ++c) vectors[i][c] = fga->vectors[i * 4 + c];
    for (size_t i = 0; i < 3; ++i) {
        node.num[i] = graph::Integer{double(fga->num[i])};
        node.min_bounds[i] = fga->min_bounds[i];
        node.max_bounds[i] = fga->max_bounds[i];
    }
    const size_t count = vectors.size();
    nodes::force_vector_field_set_vectors(node, std::move(vectors));
    qts::log_debug("Read VF file \"{}\", [{}, {}, {}] = {} vectors, min_bounds = [{}, {}, {}], "
                   "max_bounds = [{}, {}, {}]",
                   filename, fga->num[0], fga->num[1], fga->num[2], count, node.min_bounds[0], node.min_bounds[1],
                   node.min_bounds[2], node.max_bounds[0], node.max_bounds[1], node.max_bounds[2]);
    return true;
}

bool vector_field_load_pending(qui::Context& ctx, const nodes::Node_Force_Vector_Field& node) {
    return load_state(ctx, node).pending != nullptr;
}

void ui_vector_field_open_file(qui::Context& ctx, Parameters_Options* options, nodes::Node_Force_Vector_Field& node) {
    parameter_label(ctx, "Filename");
    qui::layout(ctx, {Unit(448)}, {}, false);
    if (!options || !options->ops) return;
    poll_load(ctx, node);

    static const qio::File_Filter filters[] = {{"FGA Files", {"fga"}}};
    const std::string start =
        dialog_start_directory(options->preferences->last_directories, Last_Directory_Type::Vector_Field,
                               options->project ? options->project->path : "");
    qui::Widget_Result result = 0;
    {
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Vector_Field_Path), node.id);
        result = ui_file_browse_open(ctx, *options->files, node.filename, "Open FGA", filters, start);
    }
    if (!(result & qui::CHANGED)) return;
    set_last_directory(options->preferences->last_directories, Last_Directory_Type::Vector_Field, node.filename,
                       *options->files);

    // A newer choice replaces a read still in flight.
    Vector_Field_Load& load = load_state(ctx, node);
    qam::dispose(load.pending);
    load.pending = nullptr;
    // Only a regular file is read: a FIFO or device would never finish.
    if (!node.filename.empty() && path_is_regular_file(*options->files, node.filename))
        load.pending = qam::read_file(*options->assets, node.filename, "FGA", 0, {4096, 256});
    if (!load.pending) vector_field_apply_fga(node, nullptr, node.filename);
}

void ui_vector_field_stats(qui::Context& ctx, Parameters_Options* options, nodes::Node_Force_Vector_Field& node) {
    if (options && options->ops) poll_load(ctx, node);
    if (node.filename.empty()) {
        label_message(ctx, "#warning ", "#warning No valid .FGA file loaded.", qui::Color_Id::Attention);
        return;
    }
    const std::array<double, 3> num = {std::trunc(node.num[0].value), std::trunc(node.num[1].value),
                                       std::trunc(node.num[2].value)};
    const std::string rows[][2] = {
        {"Loaded filename", fmt::format("\"{}\"", node.filename)},
        {"Num vectors", triple(num, "%.0f")},
        {"Minimum bounds", triple(node.min_bounds, "%f")},
        {"Maximum bounds", triple(node.max_bounds, "%f")},
        {"Maximum magnitude", fmt::format("{:f}", node.max_magnitude)},
    };
    for (const auto& row : rows) {
        parameter_label(ctx, row[0]);
        qui::label(ctx, row[1], qui::Color_Id::Text);
    }
    qui::layout(ctx, {Unit(0)}, {}, true);
}

}  // namespace pyrelith::node_details
