// The templates and presets the program ships, exported by the real program
// headless as a user would (`pyrelith --nosplash --export OUT file.pyrel`).
// Each file is exported as shipped except for its export nodes' frames: the
// particle checks take two frames late enough in the simulation for the
// look to have formed; the check of every file takes frames 1, 12 and 23,
// the start, the middle and the end of what the volume files export, and
// leaves frames 12 and 23 in build/test-artifacts as "shipped_<name>_12.png"
// and "shipped_<name>.png".
//
// What each picture must show comes from the scene: particles are where
// the same project with its particles unlinked from the Scene node differs,
// the smoke where the project with its emitter switched off differs; the
// Magic Orb's emitter colour is purple (0.55, 0.25, 1.0). What the other
// files must look like comes from their names and cards: a candle's flame
// is smaller than a campfire's, a column is taller than it is wide, an
// explosion changes from frame to frame and leaves smoke, and the plume's
// card shows white-grey smoke.

#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
namespace shipped_projects_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;

struct Shipped {
    const char* folder;
    const char* name;
    bool particles;
};
constexpr Shipped shipped[] = {
    {"templates", "fire_and_smoke", false},      {"templates", "smoke_plume", false},
    {"templates", "particle_fountain", true},    {"presets_1_1_0", "campfire", false},
    {"presets_1_1_0", "candle_flame", false},    {"presets_1_1_0", "smoke_column", false},
    {"presets_1_1_0", "ground_explosion", false}, {"presets_1_1_0", "magic_orb", true},
    {"presets_1_1_0", "spark_shower", true},
};
// The simulation frames the export nodes take: `frames` frames from `first`,
// `stride` apart. The particle checks take frames 12 and 13: the look has
// formed by then (particles thrown up). The check of every file takes 1, 12
// and 23.
struct Cut {
    int first, frames, stride;
};
constexpr Cut late_pair{12, 2, 1}, whole_span{1, 3, 11};
constexpr int frames = late_pair.frames;

using Edit = std::function<void(graph::Graph_Context&)>;

// Loads the shipped file `from` with a registry of its own and hands its
// project (null when it does not load) to `use`, with the context that
// writes it again.
void with_shipped_project(const std::string& from,
                          const std::function<void(pyrelith::Project*, const pyrelith::Project_Context&)>& use) {
    graph::Registry registry;
    nodes::registry_init(registry);
    {
        pyrelith::Variation_Export_Config variations;
        pyrelith::Project_Context ctx;
        ctx.registry = &registry;
        ctx.variation_export_config = &variations;
        const std::string bytes = pyr_test::read_file(from);
        pyrelith::Load_Result loaded = pyrelith::load_project_from_bytes(
            ctx, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        use(loaded.project.get(), ctx);
    }
    graph::registry_fini(registry);
}

// A copy of the shipped file `from` at `to`, its export nodes taking the
// frames of `cut`, then changed by `edit`.
void write_cut(const std::string& from, const std::string& to, const Edit& edit = {}, Cut cut = late_pair) {
    with_shipped_project(from, [&](pyrelith::Project* project, const pyrelith::Project_Context& ctx) {
        ASSERT_NE(project, nullptr) << from;
        for (graph::Node* n : project->graph->nodes) {
            if (auto* r = graph::node_cast<nodes::Node_Render>(n)) {
                r->first_frame.value = cut.first;
                r->unbounded_num_frames.value = cut.frames;
                r->stride_frames.value = cut.stride;
            } else if (auto* v = graph::node_cast<nodes::Node_Export_VDB>(n)) {
                v->first_frame.value = cut.first;
                v->num_frames.value = cut.frames;
                v->stride_frames.value = cut.stride;
            } else if (auto* p = graph::node_cast<nodes::Node_Export_Particles>(n)) {
                p->first_frame.value = cut.first;
                p->num_frames.value = cut.frames;
                p->stride_frames.value = cut.stride;
            }
        }
        if (edit) edit(*project->graph);
        const std::optional<std::vector<uint8_t>> out = pyrelith::serialize_project_to_bytes(ctx, *project);
        ASSERT_TRUE(out);
        pyr_test::write_file(to, std::string(out->begin(), out->end()));
    });
}

// The shipped file's card (its thumbnail, a sheet of frames) written to `to`
// as the file holds it.
void write_card(const std::string& from, const std::string& to) {
    with_shipped_project(from, [&](pyrelith::Project* project, const pyrelith::Project_Context&) {
        ASSERT_NE(project, nullptr) << from;
        ASSERT_TRUE(project->thumbnail) << from;
        const std::vector<uint8_t>& card = project->thumbnail->file_bytes;
        ASSERT_FALSE(card.empty()) << from;
        pyr_test::write_file(to, std::string(card.begin(), card.end()));
    });
}

// Where the horizon of the ground plane falls in the shipped file's
// pictures, from its camera and its Render node: the row of a view line 0
// degrees up, with square pixels and the camera's field of view across the
// picture's width.
double expected_horizon(const std::string& from) {
    double row = -1;
    with_shipped_project(from, [&](pyrelith::Project* project, const pyrelith::Project_Context&) {
        const nodes::Node_Camera* camera = nullptr;
        const nodes::Node_Render* render = nullptr;
        if (project)
            for (graph::Node* n : project->graph->nodes) {
                if (auto* c = graph::node_cast<nodes::Node_Camera>(n)) camera = c;
                if (auto* r = graph::node_cast<nodes::Node_Render>(n)) render = r;
            }
        if (camera && render) {
            constexpr double degree = 3.14159265358979 / 180;
            const double w = render->sizes.sprite_size.width.value, h = render->sizes.sprite_size.height.value;
            const double focal = w / 2 / std::tan(camera->exposed.field_of_view / 2 * degree);
            row = h / 2 + focal * std::tan(camera->exposed.pitch * degree);
        }
    });
    return row;
}

// Unlinks the Simulation node's particles from the Scene node: the same
// simulation, nothing of it drawn.
void unlink_particles(graph::Graph_Context& g) {
    for (graph::Node* n : g.nodes)
        if (auto* scene = graph::node_cast<nodes::Node_Scene>(n))
            if (graph::Input_Pin* in = graph::find_input_pin_by_label(*scene, "Particles"))
                while (!in->raw_links.empty()) graph::unlink_pin(in->link(in->raw_links.size() - 1), in);
}

// Switches every volume emitter off.
void no_smoke(graph::Graph_Context& g) {
    for (graph::Node* n : g.nodes)
        if (auto* e = graph::node_cast<nodes::Node_Emitter>(n)) e->active = false;
}

using main_test::differs;
using main_test::region;
using main_test::Region;
using main_test::Rgb_Image;
// The image, a failure when it cannot be read.
Rgb_Image read_rgb(const std::string& png) {
    const Rgb_Image image = main_test::read_rgb(png);
    EXPECT_GT(image.pixels(), 0u) << png;
    return image;
}
double luma(const std::array<double, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
double chroma(const std::array<double, 3>& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}
// Firelight: bright and warm, red well over blue. The sky's horizon is as
// bright but blue, lit smoke as bright but nearly grey.
bool fire_lit(const std::array<double, 3>& c) { return luma(c) > 0.5 && c[0] - c[2] > 0.2; }
// Smoke: a new grey, lighter than the dark ground it stands on and than
// the shadows it casts there.
bool smoke_grey(const std::array<double, 3>& now, const std::array<double, 3>& before) {
    return differs(now, before) && chroma(now) < 0.1 && luma(now) > 0.15;
}

std::string frame_name(int n, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "output_%05d.%s", n, extension);
    return name;
}

void keep_artifact(const std::string& file, const std::string& name) {
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(file, PYR_SOURCE_ROOT "/build/test-artifacts/" + name, fs::copy_options::overwrite_existing);
}

class ShippedProjects : public ::testing::Test {
protected:
    Installed app;
    // The program's own copy of the shipped files.
    std::string shipped_file(const Shipped& s) const { return app.bin + "/" + s.folder + "/" + s.name + ".pyrel"; }
    void SetUp() override {
        pyr_test::copy_program_folder(PYRELITH_PROGRAM, app.bin, {"templates", "presets_1_1_0"});
        for (const Shipped& s : shipped) ASSERT_TRUE(fs::exists(shipped_file(s))) << shipped_file(s);
    }
    // Exports the cut of `s` changed by `edit` into `out` with `mode`; the
    // last frame's image.
    std::string export_cut(const Shipped& s, const std::string& tag, const Edit& edit, const char* mode = "--export-image") {
        const std::string project = app.tmp / (std::string(s.name) + "_" + tag + ".pyrel");
        write_cut(shipped_file(s), project, edit);
        const std::string out = app.tmp / (std::string(s.name) + "_" + tag);
        const pyr_test::Child_Result r = app.run({mode, out, project}, std::string(s.name) + "_" + tag + ".txt");
        EXPECT_EQ(r.status, 0) << r.output;
        return out + "/ExportImage_0/" + frame_name(frames - 1, "png");
    }
};

// Suites of their own, so the runs go side by side.
using ShippedParticleFiles = ShippedProjects;
using ShippedMagicOrb = ShippedProjects;

// Every shipped file exports with status 0 and writes every file it
// announces, each readable; its pictures are not another file's, and they
// show what its name promises.
TEST_F(ShippedProjects, ExportEveryAnnouncedFileAndNoTwoLookAlike) {
    const Cut cut = whole_span;
    // Each file's frames 1, 12 and 23.
    std::map<std::string, std::array<Rgb_Image, 3>> shown;
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.name);
        const std::string project = app.tmp / (std::string(s.name) + ".pyrel");
        write_cut(shipped_file(s), project, {}, cut);
        const std::string out = app.tmp / s.name;
        const pyr_test::Child_Result r = app.run({"--export", out, project}, std::string(s.name) + ".txt");
        ASSERT_EQ(r.status, 0) << r.output;
        // Nothing to warn of: no picture stretched from its camera's shape.
        EXPECT_EQ(r.output.find("[WARN ]"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Exported frame " + std::to_string(cut.frames) + " of " + std::to_string(cut.frames) +
                                " (100%)"),
                  std::string::npos)
            << r.output;
        // "Exporting N nodes of ...": one folder per node, each with every frame.
        int announced = 0;
        const size_t at = r.output.find("Exporting ");
        ASSERT_NE(at, std::string::npos) << r.output;
        std::sscanf(r.output.c_str() + at, "Exporting %d node", &announced);
        std::map<std::string, int> kinds;
        for (const fs::directory_entry& e : fs::directory_iterator(out)) {
            const std::string folder = e.path().filename().string();
            const std::string kind = folder.substr(0, folder.rfind('_'));
            ++kinds[kind];
            for (int f = 0; f < cut.frames; ++f) {
                const std::string file = e.path().string() + "/" +
                                         frame_name(f, kind == "ExportImage" ? "png" : kind == "ExportVdb" ? "vdb" : "abc");
                ASSERT_TRUE(fs::exists(file)) << file << "\n" << r.output;
                if (kind == "ExportImage") {
                    EXPECT_TRUE(main_test::png_ok(file)) << file;
                } else if (kind == "ExportVdb") {
                    EXPECT_TRUE(main_test::vdb_ok(file)) << file;
                } else {
                    EXPECT_GT(fs::file_size(file), 0u) << file;
                }
            }
        }
        EXPECT_EQ(int(std::distance(fs::directory_iterator(out), fs::directory_iterator())), announced) << r.output;
        EXPECT_EQ(kinds["ExportImage"], 1);
        EXPECT_EQ(kinds["ExportVdb"], 1);
        // A file that names particles exports them too.
        EXPECT_EQ(kinds["ExportParticles"], s.particles ? 1 : 0) << r.output;
        const std::string images = out + "/ExportImage_0/";
        // The pictures are not squeezed: the pale sky meets the dark ground
        // where the camera puts the horizon (at the frame's left edge, away
        // from anything the file makes).
        {
            const Rgb_Image first = read_rgb(images + frame_name(0, "png"));
            int horizon = first.height - 1;  // the lowest row of sky, found from below
            while (horizon > 0 && luma(first.at(size_t(horizon) * size_t(first.width) + 4)) < 0.4) --horizon;
            const double expected = expected_horizon(shipped_file(s));
            EXPECT_NEAR(horizon + 0.5, expected, 2.0) << "the sky ends at row " << horizon;
        }
        keep_artifact(images + frame_name(1, "png"), std::string("shipped_") + s.name + "_12.png");
        keep_artifact(images + frame_name(2, "png"), std::string("shipped_") + s.name + ".png");
        for (int f = 0; f < cut.frames; ++f) shown[s.name][size_t(f)] = read_rgb(images + frame_name(f, "png"));
    }
    // The same frame of any two files differs where a viewer sees it: the
    // presets are no copies of the templates or of each other. The sky and
    // the ground fill most of a frame and are alike in every file, so what
    // counts is the share of pixels that differ visibly, not a mean over the
    // frame.
    for (auto a = shown.begin(); a != shown.end(); ++a)
        for (auto b = std::next(a); b != shown.end(); ++b) {
            const Rgb_Image &x = a->second[2], &y = b->second[2];
            ASSERT_EQ(x.bytes.size(), y.bytes.size());
            size_t visible = 0;
            for (size_t i = 0; i < x.pixels(); ++i) visible += differs(x.at(i), y.at(i));
            EXPECT_GT(visible, x.pixels() / 200)
                << a->first << " and " << b->first << " look alike: " << visible << " pixels differ";
        }

    // What the names promise, measured on frame 23 against frame 1, where
    // the scene is still nearly empty.
    auto last = [&](const char* name) -> const Rgb_Image& { return shown.at(name)[2]; };
    auto lit = [&](const char* name) {
        const Rgb_Image& image = last(name);
        return region(image, [&](size_t i) { return fire_lit(image.at(i)); });
    };
    // What changed since frame 1: the smoke or the flame, without the
    // shadow it casts (ground turned darker still).
    auto risen = [&](const char* name) {
        const Rgb_Image &now = last(name), &before = shown.at(name)[0];
        return region(now, [&](size_t i) {
            const bool shadow = luma(now.at(i)) < luma(before.at(i)) && luma(now.at(i)) < 0.12;
            return differs(now.at(i), before.at(i)) && !shadow;
        });
    };
    auto grey = [&](const char* name) {
        const Rgb_Image &now = last(name), &before = shown.at(name)[0];
        return region(now, [&](size_t i) { return smoke_grey(now.at(i), before.at(i)); });
    };
    const size_t frame_pixels = last("campfire").pixels();
    const int frame_width = last("campfire").width, frame_height = last("campfire").height;

    // A candle-sized flame: there, but smaller than the campfire's and than
    // the template's fire, and narrow (the fault this guards against filled
    // half the frame's width).
    const Region candle = lit("candle_flame"), campfire = lit("campfire"), fire = lit("fire_and_smoke");
    EXPECT_GT(candle.count, 50u) << "no flame to see";
    EXPECT_LT(candle.count, campfire.count) << "the candle's flame is not smaller than the campfire's";
    EXPECT_LT(candle.count, fire.count) << "the candle's flame is not smaller than Fire And Smoke's";
    EXPECT_LT(candle.width, frame_width / 12) << "the candle's flame is " << candle.width << " pixels wide";

    // A column: taller than it is wide, and tall in the frame (the fault
    // this guards against was a mushroom a quarter of the frame high).
    const Region column = risen("smoke_column");
    EXPECT_GT(column.height, column.width) << column.height << " rows, " << column.width << " columns";
    EXPECT_GT(column.height, frame_height / 3) << column.height << " rows";

    // An explosion: frames 12 and 23 differ over a good share of the frame,
    // the fireball bursts by frame 12 and grey smoke is left by frame 23.
    {
        const std::array<Rgb_Image, 3>& e = shown.at("ground_explosion");
        size_t changed = 0;
        for (size_t i = 0; i < e[1].pixels(); ++i) changed += differs(e[1].at(i), e[2].at(i));
        EXPECT_GT(changed, frame_pixels / 30) << "frames 12 and 23 nearly alike: " << changed << " pixels differ";
        const Region fireball = region(e[1], [&](size_t i) { return fire_lit(e[1].at(i)); });
        EXPECT_GT(fireball.count, frame_pixels / 50) << "no fireball at frame 12: " << fireball.count;
        EXPECT_GT(grey("ground_explosion").count, frame_pixels / 100) << "no smoke";
    }

    // Smoke of the colour the cards show: Smoke Plume's white-grey (light
    // and of no hue), Fire And Smoke's grey beside its flame.
    const Region plume = risen("smoke_plume");
    EXPECT_GT(plume.count, frame_pixels / 50) << "hardly any smoke";
    EXPECT_GT(luma(plume.mean), 0.5) << "dark smoke: " << plume.mean[0] << " " << plume.mean[1] << " " << plume.mean[2];
    EXPECT_LT(chroma(plume.mean), 0.06)
        << "tinted smoke: " << plume.mean[0] << " " << plume.mean[1] << " " << plume.mean[2];
    EXPECT_GT(grey("fire_and_smoke").count, frame_pixels / 100) << "Fire And Smoke has no grey smoke";

    // Each card shows what its file renders. A card is a sheet of 4 x 2
    // frames of 16:9 playing the export from its first frame to its last,
    // each holding the 4:3 picture in its middle at its height, so its last
    // frame holds exported frame 23. What the card adds to its empty first
    // frame is to cover much of what the render adds to frame 1, in about
    // its colour. The particle files export every third simulation frame,
    // which the cut does not: they are left to ShippedParticleFiles.
    for (const Shipped& s : shipped) {
        if (s.particles) continue;
        SCOPED_TRACE(s.name);
        const std::string sheet = app.tmp / (std::string(s.name) + "_card.png");
        write_card(shipped_file(s), sheet);
        const Rgb_Image whole = read_rgb(sheet);
        ASSERT_EQ(whole.width % 4, 0);
        ASSERT_EQ(whole.height % 2, 0);
        const int w = whole.width / 4, h = whole.height / 2;
        const Rgb_Image& render_last = shown.at(s.name)[2];
        const int inner_w = h * render_last.width / render_last.height;
        auto cut_card = [&](int k, const std::string& to) {
            command_output(fmt::format("convert '{}' -crop {}x{}+{}+{} +repage '{}'", sheet, inner_w, h,
                                       (k % 4) * w + (w - inner_w) / 2, (k / 4) * h, to));
            return read_rgb(to);
        };
        auto cut_render = [&](int f, const std::string& to) {
            command_output(fmt::format("convert '{}/{}/ExportImage_0/{}' -resize {}x{}! '{}'", app.tmp.path().string(),
                                       s.name, frame_name(f, "png"), inner_w, h, to));
            return read_rgb(to);
        };
        const std::string base = app.tmp / s.name;
        const Rgb_Image card_first = cut_card(0, base + "_card_0.png"), card_last = cut_card(7, base + "_card_7.png");
        const Rgb_Image render_first = cut_render(0, base + "_render_1.png");
        const Rgb_Image render_cut = cut_render(2, base + "_render_23.png");
        command_output(fmt::format("convert '{}_render_23.png' '{}_card_7.png' +append '{}/build/test-artifacts/"
                                   "shipped_{}_card.png'",
                                   base, base, PYR_SOURCE_ROOT, s.name));
        ASSERT_EQ(card_last.bytes.size(), render_cut.bytes.size());
        size_t both = 0, either = 0;
        std::array<double, 3> card_mean{}, render_mean{};
        size_t card_n = 0, render_n = 0;
        for (size_t i = 0; i < card_last.pixels(); ++i) {
            const bool in_card = differs(card_last.at(i), card_first.at(i));
            const bool in_render = differs(render_cut.at(i), render_first.at(i));
            both += in_card && in_render;
            either += in_card || in_render;
            for (size_t c = 0; c < 3; ++c) {
                card_mean[c] += in_card ? card_last.at(i)[c] : 0;
                render_mean[c] += in_render ? render_cut.at(i)[c] : 0;
            }
            card_n += in_card;
            render_n += in_render;
        }
        ASSERT_GT(render_n, 0u) << "the render shows nothing";
        ASSERT_GT(card_n, 0u) << "the card shows nothing";
        EXPECT_GT(double(both), 0.4 * double(either))
            << "the card's subject and the render's overlap in " << both << " of " << either << " pixels";
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(card_mean[c] / double(card_n), render_mean[c] / double(render_n), 0.15)
                << "channel " << c << " of the subject's mean colour";
    }
}

// The particle files draw their particles: bright specks the same project
// without them drawn does not have.
TEST_F(ShippedParticleFiles, ShowTheirParticles) {
    for (const Shipped& s : shipped) {
        if (!s.particles) continue;
        SCOPED_TRACE(s.name);
        const std::string with_png = export_cut(s, "with", {});
        const Rgb_Image with = read_rgb(with_png);
        const Rgb_Image without = read_rgb(export_cut(s, "without", unlink_particles));
        ASSERT_EQ(with.bytes.size(), without.bytes.size());
        // Specks: pixels the particles make much brighter, and bright.
        size_t specks = 0, bright = 0;
        for (size_t i = 0; i < with.pixels(); ++i) {
            const double gain = luma(with.at(i)) - luma(without.at(i));
            specks += gain > 0.15;
            bright += gain > 0.15 && luma(with.at(i)) > 0.6;
        }
        EXPECT_GT(specks, with.pixels() / 200) << "the particles are missing or faint: " << specks << " specks";
        EXPECT_GT(bright, with.pixels() / 1000) << "the particles are not bright: " << bright << " bright specks";
        keep_artifact(with_png, std::string("shipped_") + s.name + "_particles.png");
    }
}

// Magic Orb's smoke takes its emitter's purple: blue above red above green
// where the smoke is (where the picture differs from the same scene with
// the emitter switched off), the particles not drawn.
TEST_F(ShippedMagicOrb, SmokeIsPurple) {
    const Shipped& orb = shipped[7];
    ASSERT_STREQ(orb.name, "magic_orb");
    const Rgb_Image smoke = read_rgb(export_cut(orb, "smoke", unlink_particles));
    const Rgb_Image empty = read_rgb(export_cut(orb, "empty", [](graph::Graph_Context& g) {
        unlink_particles(g);
        no_smoke(g);
    }));
    ASSERT_EQ(smoke.bytes.size(), empty.bytes.size());
    std::array<double, 3> mean{};
    size_t n = 0;
    for (size_t i = 0; i < smoke.pixels(); ++i) {
        const std::array<double, 3> a = smoke.at(i), b = empty.at(i);
        if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 0.15) continue;
        for (size_t c = 0; c < 3; ++c) mean[c] += a[c];
        ++n;
    }
    ASSERT_GT(n, smoke.pixels() / 50) << "hardly any smoke";
    for (double& c : mean) c /= double(n);
    EXPECT_GT(mean[2], mean[0] + 0.03) << "blue over red: " << mean[0] << " " << mean[1] << " " << mean[2];
    EXPECT_GT(mean[0], mean[1] + 0.03) << "red over green: " << mean[0] << " " << mean[1] << " " << mean[2];
}

}  // namespace shipped_projects_gpu_test
}  // namespace
