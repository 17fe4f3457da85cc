#pragma once
// The example project set up for a variation series, for driven runs of the
// real program (main_test::Window_Xvfb): the file is written before the
// program starts, through the services of the test's own `app`, which the
// test then also reads the program's files with.

#include "window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_shapes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace main_test {

// The example at 16³ over `frames` frames of `width` x `height`, its Render
// node naming its frames by variation ("v<variation>_#####"), every other
// export node left out of a series of `variations`.
struct Example_Variations {
    int frames = 24, width = 64, height = 48;
    int variations = 3;
    // The sphere's Radius as saved, drawn anew for each variation over
    // `radius_range` (of the parameter's bounds, normalised) or else over
    // the randomisation's own range; none: the sphere as the example has it.
    std::optional<double> radius;
    std::optional<graph::Range> radius_range;
    // Where the series writes a copy of the project per variation, and its
    // name; no directory: no copies.
    std::string copy_directory, copy_filename;
};

class Variations_Xvfb : public Window_Xvfb {
protected:
    Variations_Xvfb() { launches_program_ = true; }

    // Writes the project to `path` (the app's services started for it).
    void make_variations(const std::string& path, const Example_Variations& v) {
        make_example(path, 16, v.frames, v.width, v.height);
        ASSERT_FALSE(HasFatalFailure());
        start_app_services();
        ASSERT_FALSE(HasFatalFailure());
        const pyrelith::Project_Context pc = pyrelith::project_context(app);
        pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pc, path);
        ASSERT_NE(loaded.project, nullptr);
        pyrelith::Variation_Export_Config& config = app.export_session.variation_config;
        bool render = false, sphere = false;
        for (graph::Node* n : loaded.project->graph->nodes) {
            if (auto* r = graph::node_cast<nodes::Node_Render>(n)) {
                r->filename = "v$(variation)_#####";
                render = true;
            } else if (auto* s = graph::node_cast<nodes::Node_Shape_Primitive>(n)) {
                if (!v.radius) continue;
                s->sphere_radius = *v.radius;
                const auto& params = s->info->parameters;
                for (size_t i = 0; i < params.size(); ++i)
                    if (params[i].name == "sphere_radius") {
                        graph::add_parameter_randomization(*s, int64_t(i));
                        if (v.radius_range) s->parameter_randomization[int64_t(i)].fill(*v.radius_range);
                    }
                ASSERT_EQ(s->parameter_randomization.size(), 1u);
                sphere = true;
            } else if (n->info && n->info->exporter) {
                config.excluded_nodes.insert(n->id);
            }
        }
        ASSERT_TRUE(render);
        ASSERT_EQ(sphere, v.radius.has_value()) << "the example has no sphere to randomise";
        config.total_variations = v.variations;
        config.save_project_copies = !v.copy_directory.empty();
        if (config.save_project_copies) {
            config.project_copy_directory = v.copy_directory;
            config.project_copy_filename = v.copy_filename;
        }
        ASSERT_TRUE(pyrelith::dump_project(pc, *loaded.project, path));
    }
};

}  // namespace main_test
