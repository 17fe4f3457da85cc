// Many threads reading the same files, some through a mount that is not
// ready at first, with random releases: every (content, options) pair is
// decoded exactly once while someone holds it, and every reference and
// future goes back. Run under ThreadSanitizer by `make tsan`.

#include "fixture.hpp"

#include <fmt/format.h>

#include <random>

namespace {
namespace concurrency_test {

using namespace qam_test;
using CR = Counting_Reader;

class Concurrency : public Assets {};

TEST_F(Concurrency, SharedReadsUnderLoad) {
    ASSERT_NE(mount_flaky(), nullptr);
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(put(fmt::format("f{}", i), fmt::format("content {}", i % 4)));
    const uint64_t options[] = {0, 2};

    // One holder per (content, options) keeps each asset alive throughout.
    std::vector<qam::Resource*> holders;
    for (int c = 0; c < 4; ++c)
        for (uint64_t o : options) {
            holders.push_back(qam::read_file(ctx, paths[c], "CNT", o));
            ASSERT_NE(qam::read(holders.back()), nullptr);
        }
    g_not_ready = 40;

    constexpr int threads = 8, rounds = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            std::vector<qam::Resource*> kept;
            for (int i = 0; i < rounds; ++i) {
                const size_t f = rng() % paths.size();
                const uint64_t o = options[rng() % 2];
                const std::string p = rng() % 3 == 0 ? flaky(fmt::format("f{}", f)) : paths[f];
                qam::Resource* r = qam::read_file(ctx, p, "CNT", o);
                switch (rng() % 3) {
                    case 0:  // released at once, maybe before it ran
                        qam::dispose(r);
                        break;
                    case 1: {  // waited for, then released
                        auto* text = qam::read_as<std::string>(r);
                        if (!text || *text != fmt::format("content {}", f % 4)) ++wrong;
                        qam::dispose(r);
                        break;
                    }
                    default:  // polled, released later
                        kept.push_back(r);
                        (void)qam::status(r);
                }
            }
            for (qam::Resource* r : kept) {
                if (!qam::read(r)) ++wrong;
                qam::dispose(r);
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(settle());
    {
        std::lock_guard g(CR::mutex);
        EXPECT_EQ(CR::decodes.size(), 8u);
        for (const auto& [key, count] : CR::decodes) EXPECT_EQ(count, 1) << key.first << " / " << key.second;
    }
    EXPECT_EQ(asset_count(), 8u);
    qts::mutex_lock(ctx.asset_mutex);
    for (const auto& [key, asset] : ctx.assets) EXPECT_EQ(asset->references.load(), 1);
    qts::mutex_unlock(ctx.asset_mutex);

    for (qam::Resource* r : holders) qam::dispose(r);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asset_count(), 0u);
    EXPECT_EQ(CR::frees.load(), 8);
    EXPECT_TRUE(ctx.future_pools.empty());
}

}  // namespace concurrency_test
}  // namespace
