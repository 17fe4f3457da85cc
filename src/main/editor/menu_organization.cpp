/*
 * Sorts the editor's node type names into 16 labelled categories held in one constant table. Each
 * category's names sit in a file-local array, and the table's rows pair those arrays with a label
 * and a second string. Everything is fixed at compile time, so the code has no functions and no
 * state that changes. A new type goes into one of the arrays; a new category needs an array and a
 * row.
 */
#include "main/editor/menu_organization.hpp"

namespace pyrelith {
namespace {

using namespace std::string_view_literals;

// The length is deduced from the list, so a name can be added without touching a count. Deduction
// needs every element to have the same type, hence the sv suffix on each.
constexpr std::array shape_types = {"Node_Shape_Primitive"sv, "Node_Shape_Burst"sv,     "Node_Shape_Particles"sv,
                                    "Node_Shape_Noise"sv,     "Node_Shape_Transform"sv, "Node_Shape_Blend"sv,
                                    "Node_Shape_Modifier"sv};
constexpr std::array emitter_types = {"Node_Emitter"sv, "Node_Particles_Emitter"sv};
constexpr std::array collider_types = {"Node_Collider"sv};
// Not alphabetical: the order users learnt.
constexpr std::array force_types = {"Node_Force_Line"sv,  "Node_Force_Toroidal"sv,     "Node_Force_Noise"sv,
                                    "Node_Force_Point"sv, "Node_Force_Vector_Field"sv, "Node_Force_Vorticles"sv};
constexpr std::array light_types = {"Node_Light_Ambient"sv, "Node_Light_Directional"sv, "Node_Light_Point"sv,
                                    "Node_Light_Spot"sv};
constexpr std::array camera_types = {"Node_Camera"sv, "Node_Camera_Utility_Look_At"sv};
constexpr std::array import_types = {"Node_Import"sv};
// Membership cannot be derived from a name's prefix: Node_Render belongs here beside the
// Node_Export_ types.
constexpr std::array export_types = {"Node_Render"sv, "Node_Export_VDB"sv, "Node_Export_Particles"sv};
constexpr std::array modulator_types = {"Node_Constant"sv,   "Node_Oscillator"sv, "Node_Cycle"sv,
                                        "Node_Math"sv,       "Node_Time_Shift"sv, "Node_Combine"sv,
                                        "Node_Adsr"sv,       "Node_Midi"sv};
constexpr std::array color_types = {"Node_Color"sv, "Node_Color_Gradient"sv, "Node_Color_Selector"sv};
// A single name still makes an array, of length 1, so this row is written like the longer ones.
constexpr std::array skybox_types = {"Node_Skybox"sv};
constexpr std::array ground_types = {"Node_Ground"sv};
constexpr std::array scene_types = {"Node_Scene"sv};
constexpr std::array simulation_types = {"Node_Simulation"sv};
constexpr std::array shading_types = {"Node_Shading"sv};
constexpr std::array volume_types = {"Node_Volume"sv};

}  // namespace

// The size is written by hand: a 17th row fails to compile until it is raised, while a removed row
// would leave an empty last entry unnoticed. constinit rejects any row that needs run-time
// construction, so other files' static initialisers can read the table whatever their order. The
// second string does not follow from the label, as with "Import" and "animation_node_small".
constinit const std::array<Menu_Category, 16> menu_organization_table = {{
    {"Shape", "shape_node_small", shape_types},
    {"Emitter", "emitter_node_group", emitter_types},
    {"Collider", "collider_node_small", collider_types},
    {"Force", "force_node_small", force_types},
    {"Light", "light_node_small", light_types},
    {"Camera", "camera_node_small", camera_types},
    {"Import", "animation_node_small", import_types},
    {"Export", "export_node_group", export_types},
    {"Modulator", "oscillator_node_small", modulator_types},
    {"Color", "color", color_types},
    {"Skybox", "sky_node_small", skybox_types},
    {"Ground", "ground_node_small", ground_types},
    {"Scene", "scene_node_small", scene_types},
    {"Simulation", "simulation_node_small", simulation_types},
    {"Shading", "shading_node_small", shading_types},
    {"Volume", "volume_node_small", volume_types},
}};

}  // namespace pyrelith
