// Compaction of the particle pool on llvmpipe: every live trail group survives exactly once, whole, at the
// front of the pool.

#include "particles_pool_fixture.hpp"

#include "pyrelith_simulator/particles/particles_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace pyrelith_simulator {
namespace {
namespace particles_compaction_test {

using pyr_test::Particle_Words;

struct PCompactGpu : pyr_test::Particle_Pool_Test {
    // Records tagged by their slot in every word but the lifetime: word w of
    // slot s holds s * 32 + w. Leaders alive by `alive(s)`; followers of a
    // group share its fate unless `followers_alive` says otherwise.
    static std::vector<Particle_Words> tagged_pool(int64_t pool, int64_t g, const std::vector<bool>& leader_alive,
                                                   bool followers_alive_when_leader_dead = false) {
        std::vector<Particle_Words> r(static_cast<size_t>(pool));
        for (int64_t s = 0; s < pool; ++s) {
            for (uint32_t w = 0; w < 20; ++w) r[s].w[w] = static_cast<uint32_t>(s * 32 + w);
            const bool leader = leader_alive[static_cast<size_t>(s / g)];
            const bool alive = leader || (followers_alive_when_leader_dead && s % g != 0);
            r[s].set(7, alive ? 1.0f + static_cast<float>(s % 7) : -1.0f);
        }
        return r;
    }

    // Checks the pool after a full cycle: the live groups of `before` at the
    // front, each whole and exactly once, everything behind them dead.
    void expect_compacted(const std::vector<Particle_Words>& before, int64_t g, const std::vector<bool>& leader_alive) {
        const int64_t pool = static_cast<int64_t>(before.size());
        const auto after = read_records(pool);
        const int64_t live = std::count(leader_alive.begin(), leader_alive.end(), true) * g;
        std::set<uint32_t> seen;
        for (int64_t s = 0; s < live; s += g) {
            const uint32_t origin = after[s].w[0] / 32;
            ASSERT_EQ(origin % g, 0u) << "slot " << s << " does not start a group";
            ASSERT_TRUE(leader_alive[origin / g]) << "dead group " << origin / g << " kept";
            EXPECT_TRUE(seen.insert(origin).second) << "group from slot " << origin << " appears twice";
            for (int64_t i = 0; i < g; ++i)
                for (uint32_t w = 0; w < 20; ++w)
                    ASSERT_EQ(after[s + i].w[w], before[origin + i].w[w]) << "slot " << s + i << " word " << w;
        }
        EXPECT_EQ(static_cast<int64_t>(seen.size()) * g, live);
        for (int64_t s = live; s < pool; ++s) ASSERT_LE(after[s].lifetime(), 0.0f) << "slot " << s << " left alive";
    }

    void one_block_keeps_every_live_particle_once_across_work_groups() {
        // 4,000 slots span four work groups of the scan; about a third are dead.
        const int64_t pool = 4000;
        make_pool(pool, 65536);
        std::mt19937 rng(7);
        std::vector<bool> alive(pool);
        for (auto&& a : alive) a = rng() % 3 != 0;
        const auto before = tagged_pool(pool, 1, alive);
        write_records(before);
        do_particles_compaction(*ctx);
        expect_compacted(before, 1, alive);
        EXPECT_EQ(ctx->gpu_particles_ctx.ssbo_counter_ptr[0], std::count(alive.begin(), alive.end(), true));

        // A second pass over the compacted pool keeps the same particles (their
        // order between work groups follows the atomic additions).
        auto live_ids = [&](const std::vector<Particle_Words>& r) {
            std::multiset<uint32_t> ids;
            for (const auto& p : r)
                if (p.lifetime() > 0) ids.insert(p.w[0]);
            return ids;
        };
        const auto once = live_ids(read_records(pool));
        do_particles_compaction(*ctx);
        const auto twice = read_records(pool);
        EXPECT_EQ(live_ids(twice), once);
        const auto kept = static_cast<int64_t>(once.size());
        for (int64_t s = 0; s < kept; ++s) ASSERT_GT(twice[s].lifetime(), 0.0f) << s;
    }

    void trail_groups_survive_or_die_whole_by_their_leader() {
        const int64_t pool = 1200, g = 4;
        make_pool(pool, 65536);
        ctx->sim_ctx.particles_data.part_trail_group = g;
        std::vector<bool> alive(pool / g);
        for (size_t i = 0; i < alive.size(); ++i) alive[i] = i % 5 != 1 && i % 7 != 3;
        // Followers of dead leaders are alive: the group goes all the same.
        const auto before = tagged_pool(pool, g, alive, true);
        write_records(before);
        do_particles_compaction(*ctx);
        expect_compacted(before, g, alive);
    }

    void block_by_block_cycle_gathers_survivors_at_the_front() {
        const int64_t pool = 4000, block = 1024;
        make_pool(pool, block);
        std::mt19937 rng(11);
        std::vector<bool> alive(pool);
        for (size_t i = 0; i < alive.size(); ++i) alive[i] = (i >= 1024 && i < 2048) ? false : rng() % 2 == 0;
        const auto before = tagged_pool(pool, 1, alive);
        write_records(before);
        for (int step = 0; step < 4; ++step) {
            do_particles_cycle_bookkeeping(*ctx);
            do_particles_compaction(*ctx);
        }
        expect_compacted(before, 1, alive);
        // The next step's bookkeeping reads the cycle's total.
        auto& p = ctx->gpu_particles_ctx;
        do_particles_cycle_bookkeeping(*ctx);
        const int64_t live = std::count(alive.begin(), alive.end(), true);
        EXPECT_EQ(p.compact_particle_count, live);
        EXPECT_EQ(p.compact_new_particles, block + live);
    }
};

TEST_F(PCompactGpu, OneBlockKeepsEveryLiveParticleOnceAcrossWorkGroups) {
    one_block_keeps_every_live_particle_once_across_work_groups();
}
TEST_F(PCompactGpu, TrailGroupsSurviveOrDieWholeByTheirLeader) { trail_groups_survive_or_die_whole_by_their_leader(); }
TEST_F(PCompactGpu, BlockByBlockCycleGathersSurvivorsAtTheFront) {
    block_by_block_cycle_gathers_survivors_at_the_front();
}

// The same cases on a driver without atomic counter operations: the
// compaction program is built as if the extension were not offered, and
// reserves its room with a storage atomic on the counter's buffer.
struct PCompactGpuWithoutCounterOps : PCompactGpu {
    std::string withheld;
    void SetUp() override {
        PCompactGpu::SetUp();
        constexpr std::string_view name = "shaders/Simulation/cs_particles_compact.glsl";
        constexpr std::string_view ext = "GL_ARB_shader_atomic_counter_ops";
        for (const Shader_Source_File& f : shader_sources)
            if (f.name == name) withheld = f.text;
        size_t uses = 0;
        for (size_t at = withheld.find(ext); at != std::string::npos; at = withheld.find(ext, at + ext.size() + 9)) {
            withheld.replace(at, ext.size(), std::string(ext) + "_withheld");
            ++uses;
        }
        ASSERT_GE(uses, 2u) << "the program no longer asks for " << ext;
        use_sources({{name, withheld}});
    }
};

TEST_F(PCompactGpuWithoutCounterOps, OneBlockKeepsEveryLiveParticleOnceAcrossWorkGroups) {
    one_block_keeps_every_live_particle_once_across_work_groups();
}
TEST_F(PCompactGpuWithoutCounterOps, TrailGroupsSurviveOrDieWholeByTheirLeader) {
    trail_groups_survive_or_die_whole_by_their_leader();
}
TEST_F(PCompactGpuWithoutCounterOps, BlockByBlockCycleGathersSurvivorsAtTheFront) {
    block_by_block_cycle_gathers_survivors_at_the_front();
}

}  // namespace particles_compaction_test
}  // namespace
}  // namespace pyrelith_simulator
