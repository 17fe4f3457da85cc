// Start-up builds the input maps before the first event; so do the tests.

#include "qui/sdl/input_maps.hpp"

#include <gtest/gtest.h>

namespace {
namespace input_maps_env {

struct Input_Maps : ::testing::Environment {
    void SetUp() override { qui_sdl::init_input_maps(); }
};

[[maybe_unused]] ::testing::Environment* const input_maps = ::testing::AddGlobalTestEnvironment(new Input_Maps);

}  // namespace input_maps_env
}  // namespace
