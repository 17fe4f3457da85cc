#pragma once
// The services images are decoded through: the task system, a file system
// with "sys" and "mem", and the asset library; and a renderer backend that
// keeps a copy of every texture it is asked to create, so tests can look at
// the pixels a bake or an image upload produced.

#include "qam/qam.hpp"
#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "qui/renderer/backend.hpp"

#include <string>
#include <vector>

namespace qui_test {

struct Asset_Services {
    qts::Context tasks;
    qio::Context files;
    qam::Context assets;
    bool ok = false;

    Asset_Services() {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        ok = files.sys_mount && files.mem_mount && qam::init(assets, &tasks, &files);
    }
    ~Asset_Services() {
        if (ok) qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
    }
    Asset_Services(const Asset_Services&) = delete;
    Asset_Services& operator=(const Asset_Services&) = delete;

    void attach(qui_renderer::Renderer& r) {
        r.qts_ctx = &tasks;
        r.qio_ctx = &files;
        r.qam_ctx = &assets;
    }
};

// A texture as the capturing backend saw it.
struct Captured_Texture {
    int32_t width = 0, height = 0;
    qui_renderer::Channel_Kind channels = qui_renderer::Channel_Kind::NONE;
    std::vector<uint8_t> pixels;
    std::string label;
};

// The null backend, except that texture_create keeps a copy in `captured()`.
const qui_renderer::Backend& capturing_backend();
std::vector<Captured_Texture>& captured();

}  // namespace qui_test
