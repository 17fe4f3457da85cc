#pragma once
// The records of a running export: the one `Export_State` of the
// application, the asynchronous GPU read-back queue (a ring of three
// batches), and the export group of each Render node with its output images,
// its distinct render passes and the channel mappings between them.
//
// Everything here is read and written on the main thread, except the pixels
// of `Export_Image`s and the mapped read-back slots, which packing jobs on
// the task system touch while the main thread waits for them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nodes {
struct Node_Export_VDB;
struct Node_Render;
struct Node_Render_Destination;
}  // namespace nodes
namespace pyrelith_simulator {
struct Texture_Swap_Chain;
}
namespace qam {
struct Resource;
}

namespace pyrelith {

struct Particles_Export;  // main/export/particles_export.hpp
struct Vdb_Export_Area;

// One GPU pixel-pack buffer of a render pass; batch k of the ring uses slot k.
struct Readback_Slot {
    int64_t size = 0;  // bytes: tile width x tile height x 4 x bytes per channel
    uint32_t width = 0, height = 0;  // of the capture last read into it
    bool half = false;               // 16-bit floats, else 8-bit unsigned
    uint32_t buffer = 0;             // GL buffer name
    const uint8_t* mapped = nullptr;  // only while its batch is consumed
};

// Pixel storage with the 16-byte alignment the packing relies on.
struct Aligned_Free {
    void operator()(uint8_t* p) const;
};
using Pixel_Buffer = std::unique_ptr<uint8_t[], Aligned_Free>;

struct Export_Image {
    int32_t width = 0, height = 0;
    int64_t channel_bytes = 0;  // bytes per pixel
    Pixel_Buffer pixels;        // width x height x channel_bytes
    const nodes::Node_Render_Destination* destination = nullptr;
    // Fed only by depth over the frame's range (`Export_Source::depth_range`):
    // half floats until written, then 16-bit grey (export.hpp).
    bool depth_range = false;
    int64_t byte_count() const { return int64_t(width) * height * channel_bytes; }
};

// For the image's channels R, G, B, A: the source channel 0 to 2, 3 for the
// source's luminance, -1 for none.
struct Export_Mapping {
    std::array<int32_t, 4> channel_source{-1, -1, -1, -1};
    Export_Image* image = nullptr;
};

struct Export_Source {
    uint8_t capture_type = 0;
    uint8_t blend_mode = 0;
    std::array<float, 3> background_color{};
    bool hdr = false;
    uint8_t emissive_alpha_mode = 0;
    // A Depth capture of raw distances (in half floats), for images that
    // take their frame's own depth range.
    bool depth_range = false;
    std::array<Readback_Slot, 3> slots{};
    std::vector<Export_Mapping> mappings;
};

struct Export_Group {
    std::vector<Export_Source> sources;
    std::vector<Export_Image> images;  // never resized while mappings point into it
    nodes::Node_Render* node = nullptr;
};

struct Readback_Copy {
    Readback_Slot* buffer = nullptr;
    uint32_t x = 0, y = 0;  // where the buffer's pixel (0, 0) lands in the images
    std::vector<Export_Mapping> mappings;
};

struct Readback_Batch {
    std::vector<Readback_Slot*> buffers;
    std::vector<nodes::Node_Render*> nodes;
    std::vector<int64_t> frame_indices;  // per node of `nodes`: the number its files take
    std::vector<int64_t> frames_taken;   // per node of `nodes`: its frames taken up to this one, from its first
    std::vector<Readback_Copy> copies;   // entries are reused, never shrunk, between batches
    int64_t copy_count = 0;              // the copies of this batch: the first `copy_count`
};

// A file write in flight, and what it completes: the first `through`
// frames of the Render node `node_id` (0: a thumbnail's file) once every
// write of those frames has landed.
struct Pending_Write {
    qam::Resource* resource = nullptr;
    uint64_t node_id = 0;
    int64_t through = 0;
};

struct Readback_Queue {
    std::vector<Pending_Write> pending_writes;
    std::vector<std::string> thumbnail_files;
    std::array<Readback_Batch, 3> batches;
    int64_t read_index = 0;
    int64_t write_index = 0;
};

// An export start that waits for the Import nodes its nodes depend on to
// load: the nodes by id (the graph may be replaced meanwhile) and the
// start's arguments.
struct Export_Start_Request {
    const void* project = nullptr;  // the project it was asked in (another one drops it)
    std::vector<uint64_t> node_ids;
    bool apply_loop_fix = false;
    bool check_overwrite = false;
};

// The post-export command an export started (export.hpp).
struct Post_Export_Command;

// A single particle archive an export stopped early kept under its
// ".partial" name: the file in full, the frames it holds of all it takes.
struct Kept_Partial_Archive {
    std::string path;
    int64_t frames = 0, count = 0;
};

// The files one export node has written so far.
struct Export_Node_Files {
    int64_t files = 0;
    std::string last_path;
    bool ended = false;  // its line "... finished: N files in <folder>" is logged
};

struct Export_State {
    bool running = false;
    std::optional<Export_Start_Request> waiting_start;  // a start retried every frame (export_resume_start)
    bool thumbnail = false;  // a thumbnail capture (thumbnail_export.hpp)
    int64_t thumbnail_columns = 0, thumbnail_rows = 0, thumbnail_frame_count = 0;
    std::vector<nodes::Node_Render*> render_nodes;
    // The Particles Export nodes with their caches and the pool read-back.
    std::unique_ptr<Particles_Export> particles;
    std::unique_ptr<pyrelith_simulator::Texture_Swap_Chain> capture_chain;
    std::unique_ptr<pyrelith_simulator::Texture_Swap_Chain> preview_chain;
    std::map<uint64_t, std::unique_ptr<Export_Group>> groups;
    Readback_Queue readback_queue;
    std::vector<nodes::Node_Export_VDB*> vdb_nodes;
    int64_t vdb_count = 0;
    // Per Render and VDB Export node (by id): the most frames, from its
    // first, that a write which completed finished (`export_frames_complete`).
    std::map<uint64_t, int64_t> frames_written;
    // Per export node (by id): the files its completed writes put on disk,
    // the last of them, and whether its end was logged.
    std::map<uint64_t, Export_Node_Files> node_files;
    std::unique_ptr<Vdb_Export_Area> vdb;  // staging memory, mask textures and the write in flight
    // Why an image write could not start: the folder of its file could not
    // be made (`export_file_folder_refusal`).
    std::string write_failure;
    // Set only while the post-frame procedure runs the simulation step and
    // the export step: UI code that runs inside it (the smooth-UI yield) must
    // leave the simulator's state and the project's graph alone.
    bool stepping = false;
    // Every node of the export, in start order, by id: the lists above drop
    // a node once it has all its frames, and an export stopped early still
    // says what each of its nodes wrote.
    std::vector<uint64_t> node_ids;
    // Cancel was pressed inside the simulation step, where the export cannot
    // end: it takes no further frame, and ends once the step is over.
    bool cancel_requested = false;
    int64_t render_count = 0;
    int64_t particles_count = 0;
    int64_t frames_done = 0;
    int64_t frames_total = 0;
    // The simulation frame the export took last (-1 before the first). A
    // reset the export did not ask for (one queued before it started, or a
    // user's) replays frames it has taken already: they are not taken twice.
    int64_t last_taken_step = -1;
    double start_time = 0;  // seconds of the toolkit clock
    double end_time = 0;
    double elapsed = 0;  // seconds since `start_time`, updated every frame
    double last_frame_time = 0;
    // The post-export command the last finished export started; a
    // command-line run waits for it before it ends.
    std::shared_ptr<Post_Export_Command> post_export_command;

    Export_State();
    ~Export_State();
    Export_State(Export_State&&) noexcept;
    Export_State& operator=(Export_State&&) noexcept;
};

}  // namespace pyrelith
