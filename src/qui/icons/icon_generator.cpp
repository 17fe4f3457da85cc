// Build-time generator of the toolkit's icon set. Every icon is drawn from
// a table row (name, colour alias, size at 100 %, design) as white with
// coverage in alpha, so the alias's style colours tint it when it is drawn;
// the 250 % image is drawn from the same shapes at 2.5 times the size,
// rounded. A design is a list of shapes in unit coordinates, each adding to
// the coverage or, with a leading "-", cutting it away:
//   C cx cy r               disc
//   O cx cy r width         ring
//   R x0 y0 x1 y1 radius    rounded rectangle
//   L x0 y0 x1 y1 width     line with round caps
//   P x y x y ...           polygon (even-odd)
// A name without a design of its own gets the generic shape (the row's
// design is empty); an "X2" row is the overlay drawn over "X".
//
// Writes one C++ source holding the PNG files "name.alias.100.png" and
// "name.alias.250.png" of every row, "aliases.txt", the 12 x 12 placeholder
// and the window shadow:
//   qui_icon_generator <aliases.txt> <output.cpp> [png directory]

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Icon_Row {
    const char* name;
    const char* alias;
    int size;  // pixels at 100 %
    const char* design;
};

// clang-format off
const Icon_Row icon_table[] = {
    {"add_button", "icon123", 16, "plus"},
    {"add_static", "icon121", 16, "plus"},
    {"add_to_node", "icon312", 16, "plus"},
    {"adsr_node_large", "icon1", 22, "node"},
    {"adsr_node_small", "icon1", 16, "node"},
    {"alert", "attention", 16, "warning"},
    {"align_bottom", "icon12", 16, ""},
    {"align_left", "icon12", 16, ""},
    {"align_right", "icon12", 16, ""},
    {"align_top", "icon12", 16, ""},
    {"animation_curve_mode", "icon12", 16, "ease"},
    {"animation_curve_mode_active", "accent", 16, "ease"},
    {"animation_curve_point", "icon12", 16, "ease"},
    {"animation_node_large", "icon1", 22, "node"},
    {"animation_node_small", "icon1", 16, "node"},
    {"arrow_button_left", "icon12", 16, "tri_left"},
    {"arrow_button_right", "icon12", 16, "tri_right"},
    {"arrow_left", "icon12", 16, "tri_left"},
    {"arrow_right", "icon12", 16, "tri_right"},
    {"arrow_up", "icon12", 16, "tri_up"},
    {"attention_color", "attention", 16, "warning"},
    {"attention_small", "attention", 16, "warning"},
    {"autokey_off", "icon12", 16, ""},
    {"autokey_on", "record", 16, ""},
    {"back", "icon12", 16, "tri_left"},
    {"back_to_start", "icon12", 16, "star"},
    {"blank", "icon12", 16, ""},
    {"blend_add_node_large", "icon1", 22, "plus"},
    {"blend_add_node_small", "icon1", 16, "plus"},
    {"blend_morph_node_large", "icon1", 22, "node"},
    {"blend_morph_node_small", "icon1", 16, "node"},
    {"blend_node_large", "icon1", 22, "node"},
    {"blend_node_small", "icon1", 16, "node"},
    {"bounds_override", "icon12", 16, ""},
    {"btn_field_check", "icon22_accent", 16, "check"},
    {"btn_field_drop", "icon22_accent", 16, ""},
    {"btn_field_eternal_link", "icon22_accent", 16, ""},
    {"btn_field_plus", "icon22_accent", 16, "plus"},
    {"btn_field_search", "icon22_accent", 16, "search"},
    {"burst_node_large", "emitter", 22, "node"},
    {"burst_node_small", "emitter", 16, "node"},
    {"camera_crop", "icon12", 16, "camera"},
    {"camera_node_large", "camera", 22, "camera"},
    {"camera_node_small", "camera", 16, "camera"},
    {"camera_view_off", "icon12", 16, "camera"},
    {"camera_view_on", "icon12", 16, "camera"},
    {"capsule_node_large", "primitive1", 22, "capsule"},
    {"capsule_node_small", "primitive1", 16, "capsule"},
    {"capture_node_large", "render", 22, "node"},
    {"capture_node_small", "render", 16, "node"},
    {"card_date", "icon12", 16, ""},
    {"card_time", "icon12", 16, ""},
    {"center_view", "icon12", 16, "crosshair"},
    {"center_view_selection", "icon12", 16, "crosshair"},
    {"check_button", "icon12", 16, "check"},
    {"check_comment", "icon12", 16, "check"},
    {"checkbox_false", "icon12", 14, "checkbox_empty"},
    {"checkbox_true", "accent", 14, "checkbox_true"},
    {"checkbox_uncheck", "icon12", 14, "checkbox_empty"},
    {"circle", "icon12", 16, "disc"},
    {"close", "icon12", 16, "cross"},
    {"close_comment", "icon12", 16, "cross"},
    {"close_comment_small", "icon12", 16, "cross"},
    {"close_white", "white", 16, "cross"},
    {"collider_node_blue_large", "collider_blue", 22, "node"},
    {"collider_node_blue_small", "collider_blue", 16, "node"},
    {"collider_node_green_large", "collider_green", 22, "node"},
    {"collider_node_green_small", "collider_green", 16, "node"},
    {"collider_node_large", "collider_red", 22, "node"},
    {"collider_node_large2", "collider_red", 22, "overlay"},
    {"collider_node_red_large", "collider_red", 22, "node"},
    {"collider_node_red_small", "collider_red", 16, "node"},
    {"collider_node_small", "collider_red", 16, "node"},
    {"collider_node_small2", "collider_red", 16, "overlay"},
    {"color", "icon12", 16, ""},
    {"color_gradient_node_large", "gradient", 22, "node"},
    {"color_gradient_node_small", "gradient", 16, "node"},
    {"color_node_large", "icon1", 22, "node"},
    {"color_node_small", "icon1", 16, "node"},
    {"color_picker", "icon12", 16, ""},
    {"color_selector_node_large", "icon1", 22, "node"},
    {"color_selector_node_small", "icon1", 16, "node"},
    {"combine_node_large", "icon1", 22, "node"},
    {"combine_node_small", "icon1", 16, "node"},
    {"computer", "icon3", 16, ""},
    {"cone_node_large", "primitive1", 22, "tri_up"},
    {"cone_node_small", "primitive1", 16, "tri_up"},
    {"constant_node_large", "icon1", 22, "node"},
    {"constant_node_small", "icon1", 16, "node"},
    {"crop_tool", "icon12", 16, ""},
    {"crosshair", "icon12", 16, "crosshair"},
    {"cube_node_large", "primitive1", 22, "square"},
    {"cube_node_small", "primitive1", 16, "square"},
    {"curve_align_down", "icon12", 16, "ease"},
    {"curve_align_up", "icon12", 16, "ease"},
    {"curve_flip_horizontal", "icon12", 16, "ease"},
    {"curve_flip_vertical", "icon12", 16, "ease"},
    {"curve_grow_left", "icon12", 16, "ease"},
    {"curve_grow_right", "icon12", 16, "ease"},
    {"curve_middle_down", "icon12", 16, "ease"},
    {"curve_middle_up", "icon12", 16, "ease"},
    {"curves_mode", "icon12", 16, "ease"},
    {"curves_mode_active", "accent", 16, "ease"},
    {"cycle_node_large", "icon1", 22, "ring_open"},
    {"cycle_node_small", "icon1", 16, "ring_open"},
    {"cylinder_node_large", "primitive1", 22, "node"},
    {"cylinder_node_small", "primitive1", 16, "node"},
    {"debug_node_small", "icon1", 16, "node"},
    {"default_zoom", "icon12", 16, "search"},
    {"delete", "icon12", 16, "cross"},
    {"delete_comment", "icon12", 16, "cross"},
    {"disk_large", "disk", 22, ""},
    {"disk_large2", "disk", 22, "overlay"},
    {"disk_small", "disk", 16, ""},
    {"disk_small2", "disk", 16, "overlay"},
    {"ease", "icon12", 16, "ease"},
    {"ease2", "icon12", 16, "overlay"},
    {"ease_in", "icon12", 16, "ease"},
    {"ease_in2", "icon12", 16, "overlay"},
    {"ease_out", "icon12", 16, "ease"},
    {"ease_out2", "icon12", 16, "overlay"},
    {"edit_comment", "icon12", 16, ""},
    {"ellipsoid_node_large", "primitive1", 22, "node"},
    {"ellipsoid_node_small", "primitive1", 16, "node"},
    {"emitter_node_group", "emitter", 16, "node"},
    {"emitter_node_large", "emitter", 22, "node"},
    {"emitter_node_small", "emitter", 16, "node"},
    {"empty_capture_view", "dim", 48, ""},
    {"empty_difference", "dim", 48, ""},
    {"empty_difference2", "dim", 48, "overlay"},
    {"empty_export_view", "dim", 48, ""},
    {"empty_favorites", "dim", 48, "star"},
    {"empty_keyframes", "dim", 48, "diamond"},
    {"empty_node_details", "icon1", 48, "node"},
    {"empty_node_details2", "icon1", 48, "overlay"},
    {"empty_random", "dim", 48, ""},
    {"enter_fullscreen", "icon12", 16, ""},
    {"exclude_node_large", "primitive2", 22, "node"},
    {"exclude_node_small", "primitive2", 16, "node"},
    {"exit_fullscreen", "icon12", 16, ""},
    {"expand_cell", "icon12", 16, ""},
    {"export_all", "export", 16, ""},
    {"export_image_node_large", "export", 22, "node"},
    {"export_image_node_large2", "export", 22, "overlay"},
    {"export_image_node_small", "export", 16, "node"},
    {"export_image_node_small2", "export", 16, "overlay"},
    {"export_node_group", "export", 16, "node"},
    {"export_node_group2", "export", 16, "overlay"},
    {"export_node_small", "export", 16, "node"},
    {"export_node_small2", "export", 16, "overlay"},
    {"export_particles_node_large", "particle_emitter", 22, "node"},
    {"export_particles_node_large2", "particle_emitter", 22, "overlay"},
    {"export_particles_node_small", "particle_emitter", 16, "node"},
    {"export_particles_node_small2", "particle_emitter", 16, "overlay"},
    {"export_vdb_node_large", "export", 22, "node"},
    {"export_vdb_node_large2", "export", 22, "overlay"},
    {"export_vdb_node_small", "export", 16, "node"},
    {"export_vdb_node_small2", "export", 16, "overlay"},
    {"external_link_small", "icon12", 16, ""},
    {"facebook", "facebook", 16, ""},
    {"favorites", "favorite", 16, "star"},
    {"file", "icon12", 16, "file"},
    {"file_logo_large", "icon12", 22, "file"},
    {"file_logo_large2", "icon12", 22, "overlay"},
    {"file_logo_small", "icon12", 16, "file"},
    {"file_logo_small2", "icon12", 16, "overlay"},
    {"file_small", "icon12", 16, "file"},
    {"filter_outline", "icon12", 16, ""},
    {"filter_solid", "icon12", 16, ""},
    {"fit_curves", "icon12", 16, "ease"},
    {"fit_selection", "icon12", 16, ""},
    {"fitview", "icon12", 16, ""},
    {"fitview_both", "icon12", 16, ""},
    {"fitview_horizontally", "icon12", 16, ""},
    {"fitview_vertically", "icon12", 16, ""},
    {"folder_large", "icon12", 22, "folder"},
    {"folder_not_editable_large", "icon12", 22, "folder"},
    {"folder_not_editable_small", "icon12", 16, "folder"},
    {"folder_small", "icon12", 16, "folder"},
    {"follow_playhead", "icon12", 16, "play"},
    {"follow_playhead_active", "accent", 16, "play"},
    {"force_node_small", "forces", 16, "node"},
    {"force_noise_node_large", "forces", 22, "node"},
    {"force_noise_node_small", "forces", 16, "node"},
    {"free_move", "icon12", 16, ""},
    {"gallery_switcher", "icon12", 16, ""},
    {"go_to_end", "icon12", 16, "bar_right"},
    {"gradient_handle", "white", 16, ""},
    {"gradient_handle_border", "black", 16, ""},
    {"graph_tree", "icon12", 16, ""},
    {"graph_tree_active", "accent", 16, ""},
    {"ground_checkboard_node_large", "ground", 22, "check"},
    {"ground_checkboard_node_large2", "ground", 22, "overlay"},
    {"ground_checkboard_node_small", "ground", 16, "check"},
    {"ground_checkboard_node_small2", "ground", 16, "overlay"},
    {"ground_color_node_large", "ground", 22, "node"},
    {"ground_color_node_large2", "ground", 22, "overlay"},
    {"ground_color_node_small", "ground", 16, "node"},
    {"ground_color_node_small2", "ground", 16, "overlay"},
    {"ground_node_large", "ground", 22, "node"},
    {"ground_node_small", "ground", 16, "node"},
    {"ground_noise_node_large", "ground", 22, "node"},
    {"ground_noise_node_large2", "ground", 22, "overlay"},
    {"ground_noise_node_small", "ground", 16, "node"},
    {"ground_noise_node_small2", "ground", 16, "overlay"},
    {"hemisphere_node_large", "primitive1", 22, "disc_ring"},
    {"hemisphere_node_small", "primitive1", 16, "disc_ring"},
    {"home", "icon12", 16, "house"},
    {"home_arrow", "icon12", 16, "house"},
    {"home_discord", "community", 16, ""},
    {"home_drop", "icon12", 16, ""},
    {"home_external_link", "icon12", 16, ""},
    {"home_facebook", "facebook", 16, ""},
    {"home_forums", "icon1_accent", 16, ""},
    {"home_linkedin", "linkedin", 16, ""},
    {"home_my_projects", "icon12", 16, "house"},
    {"home_plus", "icon12", 16, "plus"},
    {"home_presets", "icon12", 16, "ring_open"},
    {"home_quick_help_chat", "icon12", 16, ""},
    {"home_screen_24gb", "icon12", 18, ""},
    {"home_screen_8gb", "icon12", 18, ""},
    {"home_screen_all", "icon12", 18, ""},
    {"home_screen_check", "icon12", 18, "check"},
    {"home_screen_copy", "icon12", 18, ""},
    {"home_screen_cut", "icon12", 18, ""},
    {"home_screen_date_created", "icon12", 18, ""},
    {"home_screen_delete", "icon12", 18, "cross"},
    {"home_screen_explosion", "icon12", 18, ""},
    {"home_screen_favorites", "icon12", 18, "star"},
    {"home_screen_fire", "icon12", 18, ""},
    {"home_screen_fire_smoke", "icon12", 18, ""},
    {"home_screen_last_viewed", "icon12", 18, ""},
    {"home_screen_list", "icon12", 18, "lines"},
    {"home_screen_magic", "dynamic_accent", 18, ""},
    {"home_screen_name", "icon12", 18, ""},
    {"home_screen_particles", "icon12", 18, ""},
    {"home_screen_play", "icon12", 18, "play"},
    {"home_screen_play2", "icon12", 18, "overlay"},
    {"home_screen_play_layer2", "icon12", 18, "play"},
    {"home_screen_recent", "icon12", 18, ""},
    {"home_screen_rename", "icon12", 18, ""},
    {"home_screen_smoke", "icon12", 18, ""},
    {"home_screen_thumbnails_big", "icon12", 18, ""},
    {"home_screen_thumbnails_medium", "icon12", 18, ""},
    {"home_search", "icon12", 16, "search"},
    {"home_tutorials", "icon12", 16, ""},
    {"home_twitter", "twitter", 16, ""},
    {"home_youtube", "youtube", 16, ""},
    {"home_youtube_play", "youtube2", 16, "play"},
    {"home_youtube_play2", "youtube2", 16, "overlay"},
    {"import_node_large", "import", 22, "node"},
    {"import_node_large2", "import", 22, "overlay"},
    {"import_node_small", "import", 16, "node"},
    {"import_node_small2", "import", 16, "overlay"},
    {"info", "icon112", 16, "info"},
    {"info_small", "icon112", 16, "info"},
    {"intersect_node_large", "primitive2", 22, "node"},
    {"intersect_node_small", "primitive2", 16, "node"},
    {"key_to_bezier", "icon12", 16, ""},
    {"key_to_bezier2", "icon12", 16, "overlay"},
    {"key_to_linear", "icon12", 16, ""},
    {"key_to_linear2", "icon12", 16, "overlay"},
    {"keyframe_active", "icon1_accent", 16, "diamond"},
    {"keyframe_auto_bezier_selected", "icon1_accent", 16, "diamond"},
    {"keyframe_bezier", "icon1", 16, "diamond"},
    {"keyframe_easy_ease", "icon1", 16, "diamond"},
    {"keyframe_easy_ease_in", "icon1", 16, "diamond"},
    {"keyframe_easy_ease_in_selected", "icon1_accent", 16, "diamond"},
    {"keyframe_easy_ease_out", "icon1", 16, "diamond"},
    {"keyframe_easy_ease_out_selected", "icon1_accent", 16, "diamond"},
    {"keyframe_easy_ease_selected", "icon1_accent", 16, "diamond"},
    {"keyframe_linear", "icon1", 16, "diamond"},
    {"keyframe_linear_selected", "icon1_accent", 16, "diamond"},
    {"keyframe_minus", "icon1", 16, "diamond"},
    {"keyframe_multi", "icon1", 16, "diamond"},
    {"keyframe_outline", "icon1", 16, "diamond_outline"},
    {"keyframe_solid", "icon1_accent", 16, "diamond"},
    {"keyframe_tiny", "icon1_accent", 12, "diamond"},
    {"keyframed", "icon1", 16, "diamond"},
    {"light_ambient_node_large", "light2", 22, "sun"},
    {"light_ambient_node_large2", "light2", 22, "overlay"},
    {"light_ambient_node_small", "light2", 16, "sun"},
    {"light_ambient_node_small2", "light2", 16, "overlay"},
    {"light_ambient_viewport", "light_vp_1", 16, "sun"},
    {"light_ambient_viewport2", "light_vp_1", 16, "overlay"},
    {"light_ambient_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_ambient_viewport_active2", "light_vp_1_hl", 16, "overlay"},
    {"light_dir_target_viewport", "light_vp_1", 16, "sun"},
    {"light_dir_target_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_dir_viewport", "light_vp_1", 16, "sun"},
    {"light_dir_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_directional_node_large", "light1", 22, "sun"},
    {"light_directional_node_small", "light1", 16, "sun"},
    {"light_node_large", "light1", 22, "sun"},
    {"light_node_small", "light1", 16, "sun"},
    {"light_point_node_large", "light1", 22, "disc"},
    {"light_point_node_large2", "light1", 22, "overlay"},
    {"light_point_node_small", "light1", 16, "disc"},
    {"light_point_node_small2", "light1", 16, "overlay"},
    {"light_point_viewport", "light_vp_1", 16, "sun"},
    {"light_point_viewport2", "light_vp_1", 16, "overlay"},
    {"light_point_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_point_viewport_active2", "light_vp_1_hl", 16, "overlay"},
    {"light_spot_node_large", "light1", 22, "sun"},
    {"light_spot_node_small", "light1", 16, "sun"},
    {"light_spot_target_viewport", "light_vp_2", 16, "sun"},
    {"light_spot_target_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_spot_viewport", "light_vp_2", 16, "sun"},
    {"light_spot_viewport_active", "light_vp_1_hl", 16, "sun"},
    {"light_spot_viewport_active_mirror", "light_vp_1_hl", 16, "sun"},
    {"light_spot_viewport_mirror", "light_vp_2", 16, "sun"},
    {"line_node_large", "primitive1", 22, "slash"},
    {"line_node_small", "primitive1", 16, "slash"},
    {"links_disabled", "dim", 16, ""},
    {"links_enabled", "icon12", 16, ""},
    {"list_switcher", "icon12", 16, "lines"},
    {"logo", "white", 32, "wordmark"},
    {"logo_christmas", "white", 32, "wordmark"},
    {"logo_pyrelith", "white", 32, "wordmark"},
    {"logo_terravox", "white", 32, "wordmark"},
    {"logo_halloween", "white", 32, "wordmark"},
    {"logo_quorvax", "white", 32, "wordmark"},
    {"logo_fluvora", "white", 32, "wordmark"},
    {"logo_radiantix", "white", 32, "wordmark"},
    {"loop_mode_continue", "icon12", 16, "ring_open"},
    {"loop_mode_loop", "icon12", 16, "ring_open"},
    {"loop_mode_offset", "icon12", 16, "ring_open"},
    {"loop_mode_ping_pong", "icon12", 16, "pin"},
    {"loop_mode_play_once", "icon12", 16, "play"},
    {"loop_timeline", "icon12", 16, "ring_open"},
    {"loop_timeline_active", "accent", 16, "ring_open"},
    {"math_node_large", "icon1", 22, "node"},
    {"math_node_small", "icon1", 16, "node"},
    {"maximize", "icon31_locked", 16, "square_outline"},
    {"mesh_node_large", "import", 22, "node"},
    {"mesh_node_large2", "import", 22, "overlay"},
    {"mesh_node_small", "import", 16, "node"},
    {"mesh_node_small2", "import", 16, "overlay"},
    {"midi_keyboard_node_large", "icon1", 22, "node"},
    {"midi_keyboard_node_small", "icon1", 16, "node"},
    {"midi_knob_node_large", "icon1", 22, "node"},
    {"midi_knob_node_small", "icon1", 16, "node"},
    {"minimize", "icon31_locked", 16, "minus"},
    {"minimize_cell", "icon12", 16, "minus"},
    {"modifier_node_large", "primitive3", 22, "node"},
    {"modifier_node_small", "primitive3", 16, "node"},
    {"modulator_combinator_node_large", "icon1", 22, "node"},
    {"modulator_combinator_node_small", "icon1", 16, "node"},
    {"modulator_constant_node_large", "icon1", 22, "node"},
    {"modulator_constant_node_small", "icon1", 16, "node"},
    {"modulator_oscillator_node_large", "icon1", 22, "node"},
    {"modulator_oscillator_node_small", "icon1", 16, "node"},
    {"more", "panelicon", 16, "dots"},
    {"move_back", "icon12", 16, "tri_left"},
    {"move_forward", "icon12", 16, ""},
    {"move_tool", "icon12", 16, ""},
    {"nav_tab_discord_community", "community", 18, ""},
    {"nav_tab_files", "icon12", 18, "file"},
    {"nav_tab_forums", "icon1_accent", 18, ""},
    {"nav_tab_home", "icon12", 18, "house"},
    {"nav_tab_learn", "icon12", 18, ""},
    {"nav_tab_presets", "icon12", 18, "ring_open"},
    {"no_search_results", "dim", 48, "search"},
    {"node_graph", "icon12", 16, ""},
    {"node_header_random", "icon12", 16, ""},
    {"node_header_random2", "icon12", 16, "overlay"},
    {"node_off", "dim", 16, ""},
    {"node_on", "icon12", 16, ""},
    {"noise_node_large", "primitive3", 22, "node"},
    {"noise_node_small", "primitive3", 16, "node"},
    {"notes", "text", 16, "lines"},
    {"open_finder", "icon12", 16, ""},
    {"oscillator_node_large", "icon1", 22, "node"},
    {"oscillator_node_small", "icon1", 16, "node"},
    {"param_random", "icon31", 16, ""},
    {"param_update", "icon12", 16, ""},
    {"particle_node_large", "particle_emitter", 22, "node"},
    {"particle_node_small", "particle_emitter", 16, "node"},
    {"particles_emitter_node_large", "particle_emitter", 22, "node"},
    {"particles_emitter_node_small", "particle_emitter", 16, "node"},
    {"particles_manager_node_large", "particle_emitter", 22, "node"},
    {"particles_manager_node_large2", "particle_emitter", 22, "overlay"},
    {"particles_manager_node_small", "particle_emitter", 16, "node"},
    {"particles_manager_node_small2", "particle_emitter", 16, "overlay"},
    {"particles_node_large", "particle_emitter", 22, "node"},
    {"particles_node_small", "particle_emitter", 16, "node"},
    {"pause_timeline", "icon12", 16, "pause"},
    {"pin", "icon12", 16, "pin"},
    {"pin_active", "accent", 16, "pin"},
    {"pin_error", "error", 16, "error"},
    {"play", "icon12", 16, "play"},
    {"play_timeline", "icon12", 16, "play"},
    {"point_node_large", "primitive1", 22, "disc"},
    {"point_node_small", "primitive1", 16, "disc"},
    {"poor_robot", "dim", 48, ""},
    {"popup_error", "error", 32, "error"},
    {"popup_error2", "error", 32, "overlay"},
    {"popup_file_warning", "attention", 32, "warning"},
    {"popup_success", "success", 32, "check_circle"},
    {"popup_warning", "attention", 32, "warning"},
    {"presets", "icon12", 16, "ring_open"},
    {"primitive_node_large", "primitive1", 22, "node"},
    {"primitive_node_small", "primitive1", 16, "node"},
    {"profiler_cpu", "icon12", 16, "file"},
    {"profiler_gpu", "icon12", 16, "file"},
    {"random", "icon31", 16, ""},
    {"randomize", "icon31", 16, ""},
    {"range_handle_left", "icon12", 16, ""},
    {"range_handle_left2", "icon12", 16, "overlay"},
    {"range_handle_right", "icon12", 16, ""},
    {"range_handle_right2", "icon12", 16, "overlay"},
    {"recent", "icon12", 16, ""},
    {"region_handle_left", "icon12", 16, ""},
    {"region_handle_loop", "icon12", 16, "ring_open"},
    {"region_handle_right", "icon12", 16, ""},
    {"release_notes_logo", "icon12", 48, "lines"},
    {"render_node_large", "render", 22, "node"},
    {"render_node_large2", "render", 22, "overlay"},
    {"render_node_small", "render", 16, "node"},
    {"render_node_small2", "render", 16, "overlay"},
    {"renderer_node_large", "render", 22, "node"},
    {"renderer_node_large2", "render", 22, "overlay"},
    {"renderer_node_small", "render", 16, "node"},
    {"renderer_node_small2", "render", 16, "overlay"},
    {"renderer_scene_node_small", "render", 16, "node"},
    {"renderer_scene_node_small2", "render", 16, "overlay"},
    {"reset", "icon12", 16, "ring_open"},
    {"reset_timeline", "icon12", 16, "ring_open"},
    {"restore", "icon31_locked", 16, "two_squares"},
    {"rotate", "icon12", 16, "ring_open"},
    {"rotate_tool", "icon12", 16, "ring_open"},
    {"scene_node_large", "render", 22, "node"},
    {"scene_node_large2", "render", 22, "overlay"},
    {"scene_node_small", "render", 16, "node"},
    {"scene_node_small2", "render", 16, "overlay"},
    {"scroll_down", "icon12", 16, "tri_down"},
    {"scroll_left", "icon12", 16, "tri_left"},
    {"scroll_right", "icon12", 16, "tri_right"},
    {"scroll_up", "icon12", 16, "tri_up"},
    {"scrubber", "icon12", 16, ""},
    {"search", "icon12", 16, "search"},
    {"section_drag", "panelicon", 16, ""},
    {"select_downstream", "icon12", 16, ""},
    {"select_multiple", "icon12", 16, ""},
    {"select_upstream", "icon12", 16, ""},
    {"selected_dot", "icon12", 12, "disc"},
    {"selected_dot_active", "accent", 12, "disc"},
    {"settings_camera", "settings", 16, "gear"},
    {"settings_general", "settings", 16, "gear"},
    {"settings_interface", "settings", 16, "gear"},
    {"settings_node_details", "settings", 16, "gear"},
    {"settings_node_graph", "settings", 16, "gear"},
    {"settings_notes", "settings", 16, "gear"},
    {"settings_performance", "settings", 16, "gear"},
    {"settings_renderer", "settings", 16, "gear"},
    {"settings_shortcuts", "settings", 16, "gear"},
    {"settings_thumbnail", "settings", 16, "gear"},
    {"settings_timeline", "settings", 16, "gear"},
    {"settings_variables", "settings", 16, "gear"},
    {"settings_viewport", "settings", 16, "gear"},
    {"shading_node_large", "primitive3", 22, "node"},
    {"shading_node_small", "primitive3", 16, "node"},
    {"shape_node_small", "primitive1", 16, "node"},
    {"simulation_node_large", "simulation", 22, "node"},
    {"simulation_node_small", "simulation", 16, "node"},
    {"sky_atmosphere_node_large", "sky", 22, "disc_ring"},
    {"sky_atmosphere_node_large2", "sky", 22, "overlay"},
    {"sky_atmosphere_node_small", "sky", 16, "disc_ring"},
    {"sky_atmosphere_node_small2", "sky", 16, "overlay"},
    {"sky_color_node_large", "sky", 22, "sun"},
    {"sky_color_node_large2", "sky", 22, "overlay"},
    {"sky_color_node_small", "sky", 16, "sun"},
    {"sky_color_node_small2", "sky", 16, "overlay"},
    {"sky_node_large", "sky", 22, "sun"},
    {"sky_node_large2", "sky", 22, "overlay"},
    {"sky_node_small", "sky", 16, "sun"},
    {"sky_node_small2", "sky", 16, "overlay"},
    {"sky_shades_node_large", "sky", 22, "sun"},
    {"sky_shades_node_large2", "sky", 22, "overlay"},
    {"sky_shades_node_small", "sky", 16, "sun"},
    {"sky_shades_node_small2", "sky", 16, "overlay"},
    {"socials_facebook", "facebook", 16, ""},
    {"socials_linkedin", "linkedin", 16, ""},
    {"socials_twitter", "twitter", 16, ""},
    {"socials_youtube", "youtube_light", 16, ""},
    {"software_cursor", "black", 16, ""},
    {"sort_arrow_big_ascending", "icon12", 16, "tri_up"},
    {"sort_arrow_big_descending", "icon12", 16, "tri_down"},
    {"sphere_node_large", "primitive1", 22, "disc_ring"},
    {"sphere_node_small", "primitive1", 16, "disc_ring"},
    {"spiral_node_large", "primitive1", 22, "node"},
    {"spiral_node_small", "primitive1", 16, "node"},
    {"star", "favorite", 16, "star"},
    {"star_filled", "favorite", 16, "star"},
    {"star_outlined", "icon12", 16, "star"},
    {"step_left", "icon12", 16, "tri_left"},
    {"step_minus", "icon12", 16, "minus"},
    {"step_plus", "icon12", 16, "plus"},
    {"step_right", "icon12", 16, "tri_right"},
    {"subtract", "icon12", 16, ""},
    {"subtract_node_large", "primitive2", 22, "node"},
    {"subtract_node_small", "primitive2", 16, "node"},
    {"sync_sim", "icon12", 16, ""},
    {"sync_sim_active", "accent", 16, ""},
    {"system_disk_large", "disk", 22, ""},
    {"system_disk_large2", "disk", 22, "overlay"},
    {"system_disk_small", "disk", 16, ""},
    {"system_disk_small2", "disk", 16, "overlay"},
    {"time_shift_node_large", "icon1", 22, "node"},
    {"time_shift_node_small", "icon1", 16, "node"},
    {"timecontrol", "icon12", 16, ""},
    {"timeline_backward", "icon12", 16, "tri_left"},
    {"timeline_disabled", "dim", 16, ""},
    {"timeline_enabled", "icon12", 16, ""},
    {"timeline_end", "icon12", 16, "bar_right"},
    {"timeline_forward", "icon12", 16, ""},
    {"timeline_handle", "icon12", 16, ""},
    {"timeline_hidden", "icon12", 16, ""},
    {"timeline_next_key", "icon12", 16, ""},
    {"timeline_prev_key", "icon12", 16, ""},
    {"timeline_skip_frames", "icon12", 16, ""},
    {"timeline_skip_frames_active", "accent", 16, ""},
    {"timeline_start", "icon12", 16, "star"},
    {"timeline_visible", "icon12", 16, ""},
    {"toroidal_node_large", "primitive1", 22, "ring"},
    {"toroidal_node_small", "primitive1", 16, "ring"},
    {"torus_node_large", "primitive1", 22, "ring"},
    {"torus_node_small", "primitive1", 16, "ring"},
    {"transform_node_large", "primitive3", 22, "node"},
    {"transform_node_small", "primitive3", 16, "node"},
    {"tube_node_large", "primitive1", 22, "node"},
    {"tube_node_small", "primitive1", 16, "node"},
    {"tutorial", "icon12", 48, ""},
    {"tutorial_basic_overview", "icon12", 48, ""},
    {"tutorial_export_image", "icon12", 48, ""},
    {"twitter", "twitter", 16, ""},
    {"twitterx", "twitter", 16, ""},
    {"union_node_large", "primitive2", 22, "node"},
    {"union_node_small", "primitive2", 16, "node"},
    {"users", "users", 16, ""},
    {"value_random", "icon31", 16, ""},
    {"value_reset", "icon12", 16, "ring_open"},
    {"vector_field_node_large", "volume", 22, "node"},
    {"vector_field_node_small", "volume", 16, "node"},
    {"viewport_attention", "attention", 16, "warning"},
    {"viewport_camera_menu", "icon12", 16, "lines"},
    {"viewport_move", "icon12", 16, ""},
    {"viewport_rotate", "icon12", 16, "ring_open"},
    {"viewport_scale", "icon12", 16, ""},
    {"viewport_settings", "icon12", 16, "gear"},
    {"viewport_settings_active", "accent", 16, "gear"},
    {"viewport_view_menu", "icon12", 16, "lines"},
    {"visibility_off", "icon12", 16, "eye_off"},
    {"visibility_on", "icon12", 16, "eye"},
    {"volume_node_large", "volume", 22, "node"},
    {"volume_node_large2", "volume", 22, "overlay"},
    {"volume_node_small", "volume", 16, "node"},
    {"volume_node_small2", "volume", 16, "overlay"},
    {"vorticles_node_large", "particle_emitter", 22, "node"},
    {"vorticles_node_small", "particle_emitter", 16, "node"},
    {"wind_node_large", "forces", 22, "node"},
    {"wind_node_small", "forces", 16, "node"},
    {"zoom", "icon12", 16, "search"},
};

struct Design {
    const char* name;
    const char* shapes;
};

const Design designs[] = {
    {"", "O .5 .5 .34 .1;C .5 .5 .12"},
    {"node", "R .08 .08 .92 .92 .22;-R .2 .2 .8 .8 .14;C .5 .5 .16"},
    {"overlay", "C .76 .76 .2"},
    {"cross", "L .25 .25 .75 .75 .11;L .75 .25 .25 .75 .11"},
    {"plus", "L .2 .5 .8 .5 .12;L .5 .2 .5 .8 .12"},
    {"minus", "L .2 .5 .8 .5 .12"},
    {"check", "L .2 .52 .42 .74 .12;L .42 .74 .8 .3 .12"},
    {"checkbox_true", "R .05 .05 .95 .95 .2;-L .26 .52 .44 .7 .12;-L .44 .7 .76 .32 .12"},
    {"checkbox_empty", "R .05 .05 .95 .95 .2;-R .16 .16 .84 .84 .12"},
    {"check_circle", "C .5 .5 .45;-L .28 .52 .44 .68 .1;-L .44 .68 .74 .36 .1"},
    {"diamond", "P .5 .1 .9 .5 .5 .9 .1 .5"},
    {"diamond_outline", "P .5 .1 .9 .5 .5 .9 .1 .5;-P .5 .25 .75 .5 .5 .75 .25 .5"},
    {"star", "P 0.50 0.08 0.62 0.38 0.94 0.40 0.69 0.60 0.77 0.91 0.50 0.74 0.23 0.91 0.31 0.60 0.06 0.40 0.38 0.38"},
    {"search", "O .42 .42 .26 .09;L .6 .6 .85 .85 .12"},
    {"pause", "R .22 .2 .42 .8 .04;R .58 .2 .78 .8 .04"},
    {"play", "P .28 .18 .82 .5 .28 .82"},
    {"tri_up", "P .2 .68 .5 .32 .8 .68"},
    {"tri_down", "P .2 .32 .8 .32 .5 .68"},
    {"tri_left", "P .68 .2 .32 .5 .68 .8"},
    {"tri_right", "P .32 .2 .68 .5 .32 .8"},
    {"info", "C .5 .5 .45;-R .44 .42 .56 .76 .02;-C .5 .29 .07"},
    {"warning", "P .5 .08 .95 .9 .05 .9;-R .45 .35 .55 .65 .02;-C .5 .76 .06"},
    {"error", "C .5 .5 .45;-L .33 .33 .67 .67 .1;-L .67 .33 .33 .67 .1"},
    {"folder", "R .05 .2 .45 .35 .05;R .05 .3 .95 .85 .08"},
    {"file", "P .2 .05 .62 .05 .82 .25 .82 .95 .2 .95;-P .3 .15 .56 .15 .56 .32 .72 .32 .72 .85 .3 .85"},
    {"eye", "P .05 .5 .3 .25 .7 .25 .95 .5 .7 .75 .3 .75;-C .5 .5 .2;C .5 .5 .12"},
    {"eye_off", "P .05 .5 .3 .25 .7 .25 .95 .5 .7 .75 .3 .75;-C .5 .5 .2;C .5 .5 .12;-L .15 .85 .85 .15 .18;L .2 .8 .8 .2 .08"},
    {"gear", "O .5 .5 .3 .16;R .44 .05 .56 .2 .02;R .44 .8 .56 .95 .02;R .05 .44 .2 .56 .02;R .8 .44 .95 .56 .02"},
    {"disc", "C .5 .5 .3"},
    {"disc_ring", "C .5 .5 .45;-C .5 .5 .33;C .42 .42 .14"},
    {"square", "R .15 .15 .85 .85 .06"},
    {"square_outline", "R .15 .15 .85 .85 .04;-R .25 .3 .75 .75 .02"},
    {"two_squares", "R .32 .12 .88 .68 .04;-R .4 .24 .8 .6 .02;-R .1 .3 .72 .92 0;R .12 .32 .7 .9 .04;-R .2 .44 .62 .82 .02"},
    {"ring", "O .5 .5 .32 .16"},
    {"capsule", "L .5 .25 .5 .75 .36"},
    {"slash", "L .2 .8 .8 .2 .12"},
    {"crosshair", "O .5 .5 .3 .08;L .5 .05 .5 .3 .08;L .5 .7 .5 .95 .08;L .05 .5 .3 .5 .08;L .7 .5 .95 .5 .08"},
    {"lines", "L .2 .3 .8 .3 .1;L .2 .5 .8 .5 .1;L .2 .7 .8 .7 .1"},
    {"dots", "C .2 .5 .09;C .5 .5 .09;C .8 .5 .09"},
    {"ring_open", "O .5 .5 .3 .12;-P .5 .5 1 .2 1 .5;P .62 .12 .95 .2 .75 .45"},
    {"house", "P .5 .1 .92 .48 .08 .48;R .2 .45 .8 .9 .03;-R .42 .62 .58 .9 0"},
    {"camera", "R .08 .3 .92 .82 .1;R .32 .18 .62 .32 .03;-C .5 .56 .18;C .5 .56 .1"},
    {"sun", "C .5 .5 .2;L .5 .05 .5 .18 .08;L .5 .82 .5 .95 .08;L .05 .5 .18 .5 .08;L .82 .5 .95 .5 .08;L .18 .18 .27 .27 .08;L .73 .73 .82 .82 .08;L .18 .82 .27 .73 .08;L .73 .27 .82 .18 .08"},
    {"wordmark", "O .5 .5 .42 .08;P .5 .18 .7 .55 .6 .78 .4 .78 .3 .55"},
    {"bar_left", "R .2 .2 .3 .8 .02;P .8 .2 .35 .5 .8 .8"},
    {"bar_right", "R .7 .2 .8 .8 .02;P .2 .2 .65 .5 .2 .8"},
    {"ease", "L .1 .85 .4 .75 .09;L .4 .75 .6 .25 .09;L .6 .25 .9 .15 .09"},
    {"pin", "C .5 .38 .28;-C .5 .38 .12;P .28 .5 .72 .5 .5 .95"},
};
// clang-format on

constexpr const char* placeholder_shapes = "R 0 0 1 1 0;-R .17 .17 .83 .83 0;L .17 .83 .83 .17 .14";

struct Shape {
    char kind = 'C';
    bool erase = false;
    std::vector<double> v;
};

std::vector<Shape> parse(std::string_view text) {
    std::vector<Shape> shapes;
    std::string program(text);
    std::replace(program.begin(), program.end(), ';', '\n');
    std::istringstream lines(program);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind)) continue;
        Shape s;
        s.erase = kind[0] == '-';
        s.kind = kind[s.erase ? 1 : 0];
        for (double x; in >> x;) s.v.push_back(x);
        shapes.push_back(std::move(s));
    }
    return shapes;
}

double segment_distance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

bool inside(const Shape& s, double x, double y) {
    const std::vector<double>& v = s.v;
    switch (s.kind) {
        case 'C': return v.size() >= 3 && std::hypot(x - v[0], y - v[1]) <= v[2];
        case 'O': return v.size() >= 4 && std::abs(std::hypot(x - v[0], y - v[1]) - v[2]) <= v[3] / 2;
        case 'R': {
            if (v.size() < 5) return false;
            const double cx = (v[0] + v[2]) / 2, cy = (v[1] + v[3]) / 2;
            const double hx = (v[2] - v[0]) / 2, hy = (v[3] - v[1]) / 2, r = v[4];
            const double qx = std::max(std::abs(x - cx) - hx + r, 0.0), qy = std::max(std::abs(y - cy) - hy + r, 0.0);
            return std::abs(x - cx) <= hx && std::abs(y - cy) <= hy && std::hypot(qx, qy) <= r;
        }
        case 'L': return v.size() >= 5 && segment_distance(x, y, v[0], v[1], v[2], v[3]) <= v[4] / 2;
        case 'P': {
            bool in = false;
            const size_t n = v.size() / 2;
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
            }
            return in;
        }
        default: return false;
    }
}

// White pixels whose alpha is the shapes' coverage, 4 x 4 samples a pixel.
std::vector<uint8_t> rasterize(const std::vector<Shape>& shapes, int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    constexpr int n = 4;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            int covered = 0;
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx) {
                    const double x = (px + (sx + 0.5) / n) / w, y = (py + (sy + 0.5) / n) / h;
                    bool in = false;
                    for (const Shape& s : shapes)
                        if (inside(s, x, y)) in = !s.erase;
                    covered += in;
                }
            uint8_t* p = &rgba[(size_t(py) * size_t(w) + size_t(px)) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t((covered * 255 + n * n / 2) / (n * n));
        }
    return rgba;
}

// Black with alpha falling off from the inner corner (uv (1,1), bottom
// right) to the outer one (uv (0,0)): corner pieces are drawn mirrored and
// edge pieces stretch its last column or row.
std::vector<uint8_t> shadow_pixels(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            const double d = std::min(1.0, std::hypot(1.0 - u, 1.0 - v));
            const double a = (1.0 - d) * (1.0 - d);
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = p[1] = p[2] = 0;
            p[3] = uint8_t(std::lround(255.0 * a));
        }
    return rgba;
}

void collect(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> png;
    stbi_write_png_compression_level = 9;
    stbi_write_png_to_func(collect, &png, w, h, 4, rgba.data(), w * 4);
    return png;
}

const char* design_of(std::string_view name) {
    for (const Design& d : designs)
        if (name == d.name) return d.shapes;
    return designs[0].shapes;
}

// Bytes as a string literal of 3-digit octal escapes: an escape can never
// run into the character after it.
void write_literal(std::ostream& out, const std::vector<uint8_t>& bytes) {
    static const char digits[] = "01234567";
    out << '"';
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        out << '\\' << digits[b >> 6] << digits[(b >> 3) & 7] << digits[b & 7];
        if (i % 40 == 39 && i + 1 < bytes.size()) out << "\"\n\"";
    }
    out << '"';
}

struct Output_File {
    std::string name;
    std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <aliases.txt> <output.cpp> [png directory]\n", argv[0]);
        return 2;
    }
    std::ifstream aliases_in(argv[1], std::ios::binary);
    if (!aliases_in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> aliases((std::istreambuf_iterator<char>(aliases_in)), std::istreambuf_iterator<char>());
    const std::string png_dir = argc > 3 ? argv[3] : "";

    std::vector<Output_File> files;
    for (const Icon_Row& row : icon_table) {
        const std::vector<Shape> shapes = parse(design_of(row.design));
        for (const auto& [scale, size] : {std::pair{"100", row.size}, std::pair{"250", int(std::lround(row.size * 2.5))}}) {
            Output_File f{std::string(row.name) + "." + row.alias + "." + scale + ".png",
                          encode_png(rasterize(shapes, size, size), size, size)};
            if (!png_dir.empty()) std::ofstream(png_dir + "/" + f.name, std::ios::binary)
                                      .write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
            files.push_back(std::move(f));
        }
    }
    files.push_back({"aliases.txt", aliases});
    const std::vector<uint8_t> placeholder = encode_png(rasterize(parse(placeholder_shapes), 12, 12), 12, 12);
    const std::vector<uint8_t> shadow = encode_png(shadow_pixels(65, 62), 65, 62);
    if (!png_dir.empty()) {
        std::ofstream(png_dir + "/qui_placeholder.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(placeholder.data()), std::streamsize(placeholder.size()));
        std::ofstream(png_dir + "/shadow.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(shadow.data()), std::streamsize(shadow.size()));
    }

    std::ostringstream out;
    out << "// Generated by qui_icon_generator; do not edit.\n"
           "#include \"qui/icons.hpp\"\n\n"
           "namespace qui {\nnamespace {\n\n"
           "template <std::size_t N>\n"
           "std::span<const uint8_t> bytes_of(const char (&s)[N]) {\n"
           "    return {reinterpret_cast<const uint8_t*>(s), N - 1};\n}\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "const char file_" << i << "[] = ";
        write_literal(out, files[i].bytes);
        out << ";\n";
    }
    out << "const char placeholder[] = ";
    write_literal(out, placeholder);
    out << ";\nconst char shadow[] = ";
    write_literal(out, shadow);
    out << ";\n\n}  // namespace\n\nstd::span<const Icon_File> builtin_icon_files() {\n"
           "    static const Icon_File files[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
        out << "        {\"" << files[i].name << "\", bytes_of(file_" << i << ")},\n";
    out << "    };\n    return files;\n}\n\n"
           "std::span<const uint8_t> placeholder_icon_png() { return bytes_of(placeholder); }\n"
           "std::span<const uint8_t> shadow_png() { return bytes_of(shadow); }\n\n"
           "}  // namespace qui\n";

    // Written only when it changed, so an unchanged set compiles nothing.
    const std::string text = out.str();
    std::ifstream old(argv[2], std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (previous != text) std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
}
