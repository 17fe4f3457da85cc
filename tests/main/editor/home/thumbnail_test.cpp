// Thumbnails and the atlas packer, without a GPU: reads through the asset
// library into a backend that keeps what it was asked to upload.
#include "editor/home/preview_files.hpp"
#include "asset_services.hpp"
#include "main/editor/home/atlas.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "main/project/project.hpp"
#include "qam/qam.hpp"
#include "qam/volume.hpp"
#include "serialize/format.hpp"
#include "serialize/writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <limits>

namespace {
namespace thumbnail_test {

using namespace qui_thumbnail;

std::vector<uint8_t> png_of(int w, int h, const std::vector<uint8_t>& rgba) { return home_test::encode_png(w, h, rgba); }

std::vector<uint8_t> solid(int w, int h, uint8_t v) {
    std::vector<uint8_t> px(size_t(w * h * 4), v);
    return px;
}

struct Rect4 {
    int32_t x, y, w, h;
    friend bool operator==(const Rect4&, const Rect4&) = default;
};
Rect4 rect_of(const Atlas_Node* n) { return {n->x, n->y, n->w, n->h}; }

Atlas empty_atlas() {
    Atlas a;
    a.size = {atlas_side, atlas_side};
    a.root = {nullptr, nullptr, 0, 0, atlas_side, atlas_side};
    return a;
}

TEST(AtlasPacking, PlacesSplitTheFreeSpaceAndTheFirstFitWins) {
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
    Atlas a = empty_atlas();
    Atlas_Node* first = atlas_node_allocate(&a.root, 100, 50, alloc);
    ASSERT_EQ(first, &a.root);
    EXPECT_EQ(rect_of(first), (Rect4{0, 0, 100, 50}));
    // dw 3996 is not greater than dh 4046: the strip beside it is as tall
    // as the place, the strip below spans the whole width.
    EXPECT_EQ(rect_of(a.root.left), (Rect4{100, 0, 3996, 50}));
    EXPECT_EQ(rect_of(a.root.right), (Rect4{0, 50, 4096, 4046}));
    Atlas_Node* second = atlas_node_allocate(&a.root, 100, 50, alloc);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rect_of(second), (Rect4{100, 0, 100, 50}));
    // Too wide for the strip beside the first two: it goes below them.
    Atlas_Node* wide = atlas_node_allocate(&a.root, 4000, 10, alloc);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(rect_of(wide), (Rect4{0, 50, 4000, 10}));
    EXPECT_EQ(rect_of(wide->left), (Rect4{4000, 50, 96, 10}));
    EXPECT_EQ(rect_of(wide->right), (Rect4{0, 60, 4096, 4036}));
    // More width than height left over: the strip below is as wide as the
    // place, the strip beside it spans the whole height.
    atlas_reset(a, alloc);
    Atlas_Node* tall = atlas_node_allocate(&a.root, 10, 4000, alloc);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(rect_of(tall->left), (Rect4{0, 4000, 10, 96}));
    EXPECT_EQ(rect_of(tall->right), (Rect4{10, 0, 4086, 4096}));
    atlas_reset(a, alloc);
    EXPECT_EQ(a.root.left, nullptr);
    EXPECT_EQ(rect_of(&a.root), (Rect4{0, 0, 4096, 4096}));
}

TEST(AtlasPacking, AFullAtlasRefusesUntilTheNextReset) {
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
    Atlas a = empty_atlas();
    EXPECT_EQ(atlas_node_allocate(&a.root, 4097, 1, alloc), nullptr);
    EXPECT_EQ(atlas_node_allocate(&a.root, 1, 4097, alloc), nullptr);
    ASSERT_NE(atlas_node_allocate(&a.root, 4096, 4096, alloc), nullptr);
    EXPECT_EQ(atlas_node_allocate(&a.root, 1, 1, alloc), nullptr);
    atlas_reset(a, alloc);
    EXPECT_NE(atlas_node_allocate(&a.root, 1, 1, alloc), nullptr);
    // Equal places fill the atlas row by row: 13 across, 20 down, all
    // apart and inside.
    atlas_reset(a, alloc);
    std::vector<Rect4> places;
    for (int i = 0; i < 1000; ++i) {
        Atlas_Node* n = atlas_node_allocate(&a.root, 300, 200, alloc);
        if (!n) break;
        places.push_back(rect_of(n));
    }
    EXPECT_EQ(places.size(), size_t((4096 / 300) * (4096 / 200)));
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_LE(places[i].x + places[i].w, 4096);
        EXPECT_LE(places[i].y + places[i].h, 4096);
        for (size_t j = 0; j < i; ++j) {
            const bool apart = places[i].x >= places[j].x + 300 || places[j].x >= places[i].x + 300 ||
                               places[i].y >= places[j].y + 200 || places[j].y >= places[i].y + 200;
            EXPECT_TRUE(apart) << i << " overlaps " << j;
        }
    }
    atlas_reset(a, alloc);
}

TEST(SpriteSheets, FramesMapToCellsRowByRow) {
    Thumbnail t;
    t.width = 400;
    t.height = 200;
    t.columns = 4;
    t.rows = 2;
    t.frame_count = 5;
    const std::array<std::array<int32_t, 2>, 5> cells{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}}};
    for (int32_t f = 0; f < 5; ++f) EXPECT_EQ(frame_cell(t, f), cells[size_t(f)]) << f;
    t.frame_count = 1;
    for (int32_t f : {0, 3, 7}) EXPECT_EQ(frame_cell(t, f), (std::array<int32_t, 2>{0, 0}));
}

TEST(SpriteSheets, HostileRecordsFallBackToOneFrame) {
    struct Case {
        int64_t columns, rows, frame_count;
        double fps;
        bool kept;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {4, 2, 5, 24, true},           {4, 2, 8, 240, true},        {0, 2, 1, 24, false},
        {4, 0, 1, 24, false},          {4, 2, 9, 24, false},        {4, 2, 0, 24, false},
        {4, 2, 4294967295, 24, false}, {4, 2, 5, nan, false},       {4, 2, 5, 0, false},
        {4, 2, 5, 241, false},         {401, 1, 1, 24, false},      {1, 201, 1, 24, false},
        {-3, -2, 6, 24, false},        {4, 2, 5, INFINITY, false},
    };
    for (const Case& c : cases) {
        Thumbnail t;
        t.width = 400;
        t.height = 200;
        t.columns = c.columns;
        t.rows = c.rows;
        t.frame_count = c.frame_count;
        t.frames_per_second = c.fps;
        sanitize_grid(t);
        if (c.kept) {
            EXPECT_EQ(t.columns, c.columns);
            EXPECT_EQ(t.frame_count, c.frame_count);
        } else {
            EXPECT_EQ(t.columns, 1) << c.columns << " " << c.rows << " " << c.frame_count << " " << c.fps;
            EXPECT_EQ(t.rows, 1);
            EXPECT_EQ(t.frame_count, 1);
            EXPECT_EQ(t.frames_per_second, 60.0);
        }
        // Whatever the record said, every time gives a cell of the sheet.
        for (double s : {-1.5, 0.0, 0.3, 1e9, nan}) {
            const int32_t f = frame_at(t, s);
            EXPECT_GE(f, 0);
            EXPECT_LT(f, std::max<int64_t>(1, t.frame_count));
        }
    }
}

TEST(SpriteSheets, TimeWrapsBothWays) {
    Thumbnail t;
    t.columns = 4;
    t.rows = 2;
    t.frame_count = 5;
    t.frames_per_second = 10;
    EXPECT_EQ(frame_at(t, 0.0), 0);
    EXPECT_EQ(frame_at(t, 0.45), 4);
    EXPECT_EQ(frame_at(t, 0.5), 0);
    EXPECT_EQ(frame_at(t, -0.05), 4);  // floor, not truncation toward zero
    EXPECT_EQ(frame_at(t, -0.55), 4);
}

// A project file holding only a preview record, as the writer stores it.
std::vector<uint8_t> project_with_preview(const std::vector<uint8_t>& image, uint32_t frames, double fps,
                                          uint32_t columns, uint32_t rows, uint8_t flag) {
    return home_test::project_file("", image, {frames, fps, columns, rows, flag});
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(services.ok);
        qui_renderer::Backend_Options o;
        o.backend = "null";
        ASSERT_TRUE(qui_renderer::init(r, o));
        services.attach(r);
        r.backend = &qui_test::capturing_backend();
        qui_test::captured().clear();
        ctx.io = &services.files;
        ctx.assets = &services.assets;
        ctx.tasks = &services.tasks;
        ctx.renderer = &r;
    }
    void TearDown() override {
        for (Thumbnail* t : owned) dispose(t);
        fini(ctx);
        qui_renderer::fini(r);
    }
    std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::string write_png(const std::string& name, int w, int h, uint8_t v) {
        return write_bytes(name, png_of(w, h, solid(w, h, v)));
    }
    // Updates until nothing is pending (the project previews arrive from
    // workers); false if that takes too long.
    bool update_until_settled() {
        for (int i = 0; i < 2000 && !ctx.pending.empty(); ++i) {
            settle();
            update(ctx);
            if (!ctx.pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ctx.pending.empty();
    }
    // Lets every outstanding read end, so an update sees them all finished.
    void settle() {
        for (Thumbnail* t : ctx.pending)
            if (t->request) qam::read(t->request);
    }
    int count_ready(const std::vector<Thumbnail*>& ts) {
        int n = 0;
        for (const Thumbnail* t : ts) n += (t->flags & READY) ? 1 : 0;
        return n;
    }
    qui_test::Asset_Services services;
    qui_renderer::Renderer r;
    Context ctx;
    pyr_test::Temp_Dir dir;
    std::vector<Thumbnail*> owned;
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
};

TEST_F(Thumbnails, TenReadsBecomeReadyOverFiveFrames) {
    std::vector<Thumbnail*> ts;
    for (int i = 0; i < 10; ++i) ts.push_back(file(ctx, write_png("t" + std::to_string(i) + ".png", 8, 4, uint8_t(i)), false, alloc));
    owned = ts;
    settle();
    for (int frame = 1; frame <= 5; ++frame) {
        update(ctx);
        EXPECT_EQ(count_ready(ts), 2 * frame);
        EXPECT_EQ(qui_test::captured().size(), size_t(2 * frame));
    }
    // In creation order, with the picture's size and the upload's label.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ts[size_t(i)]->width, 8);
        EXPECT_EQ(ts[size_t(i)]->height, 4);
        EXPECT_EQ(qui_test::captured()[size_t(i)].pixels.front(), uint8_t(i));
        EXPECT_EQ(qui_test::captured()[size_t(i)].label, "Thumbnail");
    }
    EXPECT_TRUE(ctx.pending.empty());
}

TEST_F(Thumbnails, UnreadableSourcesFailAndAreNotRetried) {
    const std::string junk = dir / "junk.png";
    std::ofstream(junk) << "not a picture";
    // A volume read in its own format is no picture, whatever its name.
    qam::Volume volume;
    qam::volume_init(volume, 0, 0, "1.0");
    ASSERT_TRUE(qam::volume_add_grid(volume, "density", qam::Grid_Format::Float_Half, qam::Grid_Class::Fog_Volume, {},
                                     qam::MATRIX4_IDENTITY));
    qam::Resource* written = qam::write_file(services.assets, dir / "smoke.png", &volume, "VDB", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(written));
    qam::dispose(written);
    Thumbnail* missing = file(ctx, dir / "missing.png", false, alloc);
    Thumbnail* broken = file(ctx, junk, false, alloc);
    Thumbnail* empty = custom(ctx, {}, alloc);
    Thumbnail* smoke = file(ctx, dir / "smoke.png", false, alloc);
    owned = {missing, broken, empty, smoke};
    settle();
    update(ctx);
    for (Thumbnail* t : owned) {
        EXPECT_TRUE(t->flags & FAILED);
        EXPECT_FALSE(t->flags & READY);
    }
    EXPECT_TRUE(ctx.pending.empty());
    EXPECT_TRUE(qui_test::captured().empty());
}

TEST_F(Thumbnails, AStoredProjectThumbnailDecodesFromItsBytesWithItsGrid) {
    pyrelith::Project_Thumbnail stored;
    stored.file_bytes = png_of(40, 20, solid(40, 20, 200));
    stored.flags = pyrelith::thumbnail_flipbook;
    stored.columns = 4;
    stored.rows = 2;
    stored.frame_count = 5;
    stored.frame_rate = 24;
    Thumbnail* t = project_thumbnail(ctx, stored, alloc);
    ASSERT_NE(t, nullptr);
    owned = {t};
    // The caller's bytes were copied: freeing them does not harm the read.
    stored.file_bytes.clear();
    stored.file_bytes.shrink_to_fit();
    settle();
    update(ctx);
    ASSERT_TRUE(t->flags & READY);
    EXPECT_EQ(t->width, 40);
    EXPECT_EQ(t->columns, 4);
    EXPECT_EQ(t->frame_count, 5);
    EXPECT_EQ(t->frames_per_second, 24);

    // A hostile grid becomes a single frame once the picture's size is known.
    pyrelith::Project_Thumbnail hostile;
    hostile.file_bytes = png_of(4, 2, solid(4, 2, 9));
    hostile.flags = pyrelith::thumbnail_flipbook;
    hostile.columns = 0;
    hostile.rows = 3;
    hostile.frame_count = 4294967295;
    hostile.frame_rate = std::numeric_limits<double>::quiet_NaN();
    Thumbnail* h = project_thumbnail(ctx, hostile, alloc);
    owned.push_back(h);
    settle();
    update(ctx);
    ASSERT_TRUE(h->flags & READY);
    EXPECT_EQ(h->columns, 1);
    EXPECT_EQ(h->rows, 1);
    EXPECT_EQ(h->frame_count, 1);
    EXPECT_EQ(frame_at(*h, 12.5), 0);
}

TEST_F(Thumbnails, ProjectFilePreviewsAreReadOnWorkersAndHostileRecordsAreTamed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> sheet = png_of(40, 20, solid(40, 20, 77));
    struct Case {
        const char* name;
        uint32_t frames;
        double fps;
        uint32_t columns, rows;
        uint8_t flag;
        int64_t want_columns, want_rows, want_frames;
    };
    const Case cases[] = {
        {"good.pyrel", 5, 24, 4, 2, 1, 4, 2, 5},
        {"columns0.pyrel", 5, 24, 0, 2, 0, 1, 1, 1},
        {"rows0.pyrel", 5, 24, 4, 0, 0, 1, 1, 1},
        {"fpsnan.pyrel", 5, nan, 4, 2, 0, 1, 1, 1},
        {"frames.pyrel", 4294967295u, 24, 4, 2, 0, 1, 1, 1},
        {"wide.pyrel", 1, 24, 41, 1, 0, 1, 1, 1},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(write_bytes(c.name, project_with_preview(sheet, c.frames, c.fps, c.columns, c.rows, c.flag)));
    const std::string not_project = write_png("plain.pyrel", 2, 2, 1);
    const std::string missing = dir / "missing.pyrel";
    for (const std::string& p : paths) EXPECT_NE(project(ctx, p, alloc), nullptr);
    Thumbnail* bad = project(ctx, not_project, alloc);
    Thumbnail* gone = project(ctx, missing, alloc);
    ASSERT_TRUE(update_until_settled());
    for (size_t i = 0; i < std::size(cases); ++i) {
        Thumbnail* t = ctx.by_path.at(paths[i]);
        ASSERT_TRUE(t->flags & READY) << cases[i].name << " flags " << t->flags;
        EXPECT_EQ(t->kind, Thumbnail_Kind::Project);
        EXPECT_EQ(t->columns, cases[i].want_columns) << cases[i].name;
        EXPECT_EQ(t->rows, cases[i].want_rows) << cases[i].name;
        EXPECT_EQ(t->frame_count, cases[i].want_frames) << cases[i].name;
        EXPECT_EQ(bool(t->flags & MANUAL), cases[i].flag == 1) << cases[i].name;
        // Every frame index of every time lands in the sheet.
        for (double s : {-3.7, 0.0, 2.5, 1e12}) {
            const std::array<int32_t, 2> cell = frame_cell(*t, frame_at(*t, s));
            EXPECT_LT(cell[0], t->columns);
            EXPECT_LT(cell[1], t->rows);
        }
        // Asked for again, the ready thumbnail is handed out as it is.
        EXPECT_EQ(project(ctx, paths[i], alloc), t);
    }
    EXPECT_TRUE(bad->flags & FAILED);
    EXPECT_TRUE(gone->flags & FAILED);
    // A cached thumbnail whose preview read is still on a worker can be
    // disposed at once.
    (void)project(ctx, dir / "late.pyrel", alloc);
    clear(ctx);
    EXPECT_TRUE(ctx.thumbnails.empty());
}

TEST_F(Thumbnails, TheCacheEvictsTheOldestNotAskedForAndKeepsWhatIsOnScreen) {
    std::vector<std::string> paths;
    for (int i = 0; i < 97; ++i) paths.push_back(write_png("c" + std::to_string(i) + ".png", 2, 2, uint8_t(i)));
    // Frame 1: 96 pictures on screen at once. None may be evicted, or a large
    // screen would evict and re-read forever.
    // A new path gives its thumbnail, not ready yet.
    for (int i = 0; i < 96; ++i) {
        const Thumbnail* t = file(ctx, paths[size_t(i)], true, alloc);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->flags & READY);
    }
    EXPECT_EQ(ctx.by_path.size(), 96u);
    update(ctx);
    EXPECT_EQ(ctx.by_path.size(), 96u);
    // A cached path gives its thumbnail only once ready, and starts nothing
    // new.
    const size_t live = ctx.thumbnails.size();
    const Thumbnail* first = file(ctx, paths[0], true, alloc);
    if (first) {
        EXPECT_TRUE(first->flags & READY);
    }
    EXPECT_EQ(ctx.thumbnails.size(), live);
    // Frame 2: only path 0 is asked for again; the oldest one not asked
    // for (path 1) goes, down to 95.
    (void)file(ctx, paths[0], true, alloc);
    update(ctx);
    EXPECT_EQ(ctx.by_path.size(), 95u);
    EXPECT_TRUE(ctx.by_path.contains(paths[0]));
    EXPECT_FALSE(ctx.by_path.contains(paths[1]));
    EXPECT_TRUE(ctx.by_path.contains(paths[2]));
    // Frame 3: a new path makes 96 again; path 0 was not asked for this
    // time and is now the oldest.
    ASSERT_NE(file(ctx, paths[96], true, alloc), nullptr);
    update(ctx);
    EXPECT_EQ(ctx.by_path.size(), 95u);
    EXPECT_FALSE(ctx.by_path.contains(paths[0]));
    EXPECT_TRUE(ctx.by_path.contains(paths[2]));
    EXPECT_TRUE(ctx.by_path.contains(paths[96]));
    // A ready cached picture is handed out.
    for (int i = 0; i < 60; ++i) {
        settle();
        update(ctx);
    }
    Thumbnail* again = file(ctx, paths[96], true, alloc);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->flags & READY);
    clear(ctx);
    EXPECT_TRUE(ctx.by_path.empty());
    EXPECT_TRUE(ctx.thumbnails.empty());
}

}  // namespace thumbnail_test
}  // namespace
