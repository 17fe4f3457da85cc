#include "pyrelith_simulator/jump_flood.hpp"

namespace pyrelith_simulator {

Program_Type jump_flood_step_program(int step) {
    // Dedicated programs for the steps of the schedule, the general one otherwise.
    switch (step) {
        case 1: return Program_Type::JFA_1_And_Apply;
        case 2: return Program_Type::JFA_2;
        case 4: return Program_Type::JFA_4;
        case 8: return Program_Type::JFA_8;
        default: return Program_Type::JFA;
    }
}

void do_jfa_clear_masked(Context&, int) {}
void do_jump_flood(Context&, int, float) {}
void do_combined_collision_mask(Context&) {}

}  // namespace pyrelith_simulator
