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
#include "qts/utf8.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qio/qio.hpp"
#include "qse/enum_names.hpp"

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

// What a failed read of a vector field says, after the file's name.
std::string read_failure_words(const qam::Resource* resource) {
    if (!resource) return "it could not be requested";
    const qam::Status status = qam::status(resource);
    const std::string_view words = qam::read_failure(resource);
    if (status == qam::Status::NOT_FOUND) return "the file does not exist";
    if (!words.empty()) {
        if (status == qam::Status::MALFORMED)
            return fmt::format("could not be read: the file is damaged: {} ({})", words, qse::enum_name(status));
        if (status == qam::Status::OUT_OF_MEMORY)
            return fmt::format("could not be read: it needs more memory than is free: {}", words);
        return fmt::format("could not be read: {}", words);
    }
    switch (status) {
        case qam::Status::MALFORMED: return "could not be read: the file is damaged or cut short (MALFORMED)";
        case qam::Status::OUT_OF_MEMORY: return "could not be read: it needs more memory than is free";
        default: return fmt::format("could not be read ({})", qse::enum_name(status));
    }
}

// A chosen file that could not be read: the node keeps the field it holds
// and its path, and says why in its Status row and the log.
void refuse_load(nodes::Node_Force_Vector_Field& node, std::string_view why) {
    node.load_error = fmt::format("{}: {}", qts::quoted(node.filename), why);
    const size_t slash = node.filename.rfind('/');
    node.load_status = fmt::format(
        "\"{}\": {}", slash == std::string::npos ? node.filename : node.filename.substr(slash + 1), why);
    qts::log_warn("Vector Field: {}", node.load_error);
    if (node.held_filename) node.filename = std::move(*node.held_filename);
    node.held_filename.reset();
}

// Takes a finished read into the node and releases it.
void poll_load(qui::Context& ctx, nodes::Node_Force_Vector_Field& node) {
    Vector_Field_Load& load = load_state(ctx, node);
    if (!load.pending || qam::status(load.pending) == qam::Status::PENDING) return;
    const qam::FGA* fga = qam::read_as<qam::FGA>(load.pending);
    if (vector_field_apply_fga(node, fga, node.filename)) {
        node.load_error.clear();
        node.load_status.clear();
        node.held_filename.reset();
    } else if (fga) {
        refuse_load(node, fmt::format("could not be read: its grid of {} x {} x {} cells does not match its {} "
                                      "vectors",
                                      fga->num[0], fga->num[1], fga->num[2], fga->vectors.size() / 4));
    } else {
        refuse_load(node, read_failure_words(load.pending));
    }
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
    if (!fga || !fga_grid_matches(fga->num, fga->vectors.size())) return false;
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
    qts::log_debug("Read VF file {}, [{}, {}, {}] = {} vectors, min_bounds = [{}, {}, {}], "
                   "max_bounds = [{}, {}, {}]",
                   qts::quoted(filename), fga->num[0], fga->num[1], fga->num[2], count, node.min_bounds[0], node.min_bounds[1],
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
    // The path of the field the node holds, should the new choice fail (a
    // read in flight already keeps it); one buffer for every frame.
    static std::string before;
    before.assign(node.filename);
    qui::Widget_Result result = 0;
    {
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Vector_Field_Path), node.id);
        result = ui_file_browse_open(ctx, *options->files, node.filename, "Open FGA", filters, start);
    }
    if (result & qui::CHANGED) {
        set_last_directory(options->preferences->last_directories, Last_Directory_Type::Vector_Field, node.filename,
                           *options->files);
        // A newer choice replaces a read still in flight.
        Vector_Field_Load& load = load_state(ctx, node);
        if (!load.pending) node.held_filename = before;
        qam::dispose(load.pending);
        load.pending = nullptr;
        if (node.filename.empty()) {
            // An emptied box unloads the field.
            nodes::force_vector_field_set_vectors(node, {});
            node.num = {graph::Integer{1}, graph::Integer{1}, graph::Integer{1}};
            node.min_bounds = {0, 0, 0};
            node.max_bounds = {0, 0, 0};
            node.held_filename.reset();
            node.load_error.clear();
            node.load_status.clear();
        } else if (!path_is_regular_file(*options->files, node.filename)) {
            // Only a regular file is read: a FIFO or device would never
            // finish. The path is said as what it is.
            const std::string_view kind = qio::not_a_file(*options->files, node.filename);
            refuse_load(node, kind.empty() ? std::string("the file does not exist")
                                           : fmt::format("it is {}, not a file", kind));
        } else {
            load.pending = qam::read_file(*options->assets, node.filename, "FGA", 0, {4096, 256});
            if (!load.pending) refuse_load(node, read_failure_words(nullptr));
        }
    }
    if (!node.load_status.empty()) {
        parameter_label(ctx, "Status");
        qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
        qui::text(ctx, node.load_status);
        qui::pop_color(ctx);
        // The whole reason with the whole path, as far as a tooltip holds it.
        qui::tooltip_text(ctx, qui::utf8_prefix(node.load_error, 4096));
    }
}

void ui_vector_field_stats(qui::Context& ctx, Parameters_Options* options, nodes::Node_Force_Vector_Field& node) {
    if (options && options->ops) poll_load(ctx, node);
    // While a new choice is read, the facts are those of the field held.
    const std::string& loaded = node.held_filename ? *node.held_filename : node.filename;
    if (loaded.empty()) {
        label_message(ctx, "#warning ", "#warning No valid .FGA file loaded.", qui::Color_Id::Attention);
        return;
    }
    const std::array<double, 3> num = {std::trunc(node.num[0].value), std::trunc(node.num[1].value),
                                       std::trunc(node.num[2].value)};
    const std::string rows[][2] = {
        {"Loaded filename", fmt::format("\"{}\"", loaded)},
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
