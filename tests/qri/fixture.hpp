#pragma once
// A render-interface context over a task system and a file system with the
// "sys" and "mem" mounts (the built-in shader archives mount from memory),
// and the log lines the test thread writes meanwhile.

#include "qio/qio.hpp"
#include "qri/context.hpp"
#include "qri/shaders/file.hpp"
#include "qts/qts.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace qri_test {

// A shader file as the readers get it from a mount.
inline qri::File file_of(std::string name, std::string_view text) {
    qri::File f;
    f.name = std::move(name);
    f.contents.assign(text.begin(), text.end());
    f.digest = qri::file_digest(text);
    return f;
}

// Whether every byte of the context's storage is zero.
inline bool all_zero(const qri::Context& ctx) {
    const auto* p = reinterpret_cast<const unsigned char*>(&ctx);
    return std::all_of(p, p + sizeof ctx, [](unsigned char b) { return b == 0; });
}

class Qri : public ::testing::Test {
protected:
    pyr_test::Log_Capture logs;
    qts::Context tasks;
    qio::Context files;
    std::unique_ptr<qri::Context> holder = std::make_unique<qri::Context>();  // value-initialised: zero
    qri::Context& ctx = *holder;

    void SetUp() override {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        ASSERT_TRUE(files.sys_mount && files.mem_mount);
    }
    void TearDown() override {
        qri::fini(ctx);
        qio::fini(files);
        qts::fini(tasks);
    }

    qri::Descriptor descriptor() {
        qri::Descriptor d;
        d.debug = true;
        d.task_system = &tasks;
        d.file_system = &files;
        return d;
    }
    void start(std::string_view backend = "qri-null") { ASSERT_TRUE(qri::init(ctx, backend, descriptor())); }

    bool mounted(std::string_view name) {
        return std::any_of(files.mounts.begin(), files.mounts.end(), [&](const auto& m) { return m->label == name; });
    }
    // The records in the command buffer, by kind.
    std::vector<qri::Command_Kind> recorded() const {
        std::vector<qri::Command_Kind> kinds;
        for (const uint8_t* r = qri::command_buffer_next(ctx.commands, nullptr); r;
             r = qri::command_buffer_next(ctx.commands, r))
            kinds.push_back(qri::command_kind(r));
        return kinds;
    }
};

}  // namespace qri_test
