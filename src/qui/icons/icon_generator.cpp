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
    {"align_bottom", "icon12", 16, "align_b"},
    {"align_left", "icon12", 16, "align_l"},
    {"align_right", "icon12", 16, "align_r"},
    {"align_top", "icon12", 16, "align_t"},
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
    {"autokey_off", "icon12", 16, "ring"},
    {"autokey_on", "record", 16, "disc"},
    {"back", "icon12", 16, "tri_left"},
    {"back_to_start", "icon12", 16, "star"},
    {"blank", "icon12", 16, "nothing"},
    {"blend_add_node_large", "icon1", 22, "plus"},
    {"blend_add_node_small", "icon1", 16, "plus"},
    {"blend_morph_node_large", "icon1", 22, "node"},
    {"blend_morph_node_small", "icon1", 16, "node"},
    {"blend_node_large", "icon1", 22, "node"},
    {"blend_node_small", "icon1", 16, "node"},
    {"bounds_override", "icon12", 16, "brackets"},
    {"btn_field_check", "icon22_accent", 16, "check"},
    {"btn_field_drop", "icon22_accent", 16, "droplet_down"},
    {"btn_field_eternal_link", "icon22_accent", 16, "link_out"},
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
    {"card_date", "icon12", 16, "calendar"},
    {"card_time", "icon12", 16, "clock"},
    {"center_view", "icon12", 16, "crosshair"},
    {"center_view_selection", "icon12", 16, "crosshair_dot"},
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
    {"color", "icon12", 16, "palette"},
    {"color_gradient_node_large", "gradient", 22, "node"},
    {"color_gradient_node_small", "gradient", 16, "node"},
    {"color_node_large", "icon1", 22, "node"},
    {"color_node_small", "icon1", 16, "node"},
    {"color_picker", "icon12", 16, "dropper"},
    {"color_selector_node_large", "icon1", 22, "node"},
    {"color_selector_node_small", "icon1", 16, "node"},
    {"combine_node_large", "icon1", 22, "node"},
    {"combine_node_small", "icon1", 16, "node"},
    {"computer", "icon3", 16, "computer"},
    {"cone_node_large", "primitive1", 22, "tri_up"},
    {"cone_node_small", "primitive1", 16, "tri_up"},
    {"constant_node_large", "icon1", 22, "node"},
    {"constant_node_small", "icon1", 16, "node"},
    {"crop_tool", "icon12", 16, "crop"},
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
    {"default_zoom", "icon12", 16, "zoom_reset"},
    {"delete", "icon12", 16, "cross"},
    {"delete_comment", "icon12", 16, "cross"},
    {"disk_large", "disk", 22, "floppy"},
    {"disk_large2", "disk", 22, "overlay"},
    {"disk_small", "disk", 16, "floppy"},
    {"disk_small2", "disk", 16, "overlay"},
    {"ease", "icon12", 16, "ease"},
    {"ease2", "icon12", 16, "overlay"},
    {"ease_in", "icon12", 16, "ease"},
    {"ease_in2", "icon12", 16, "overlay"},
    {"ease_out", "icon12", 16, "ease"},
    {"ease_out2", "icon12", 16, "overlay"},
    {"edit_comment", "icon12", 16, "bubble_lines"},
    {"ellipsoid_node_large", "primitive1", 22, "node"},
    {"ellipsoid_node_small", "primitive1", 16, "node"},
    {"emitter_node_group", "emitter", 16, "node"},
    {"emitter_node_large", "emitter", 22, "node"},
    {"emitter_node_small", "emitter", 16, "node"},
    {"empty_capture_view", "dim", 48, "camera_empty"},
    {"empty_difference", "dim", 48, "difference"},
    {"empty_difference2", "dim", 48, "overlay"},
    {"empty_export_view", "dim", 48, "picture"},
    {"empty_favorites", "dim", 48, "star"},
    {"empty_keyframes", "dim", 48, "diamond"},
    {"empty_node_details", "icon1", 48, "node"},
    {"empty_node_details2", "icon1", 48, "overlay"},
    {"empty_random", "dim", 48, "die"},
    {"enter_fullscreen", "icon12", 16, "fullscreen_in"},
    {"exclude_node_large", "primitive2", 22, "node"},
    {"exclude_node_small", "primitive2", 16, "node"},
    {"exit_fullscreen", "icon12", 16, "fullscreen_out"},
    {"expand_cell", "icon12", 16, "expand"},
    {"export_all", "export", 16, "export_tray"},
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
    {"external_link_small", "icon12", 16, "link_out"},
    {"facebook", "facebook", 16, "letter_f"},
    {"favorites", "favorite", 16, "star"},
    {"file", "icon12", 16, "file"},
    {"file_logo_large", "icon12", 22, "file"},
    {"file_logo_large2", "icon12", 22, "overlay"},
    {"file_logo_small", "icon12", 16, "file"},
    {"file_logo_small2", "icon12", 16, "overlay"},
    {"file_small", "icon12", 16, "file"},
    {"filter_outline", "icon12", 16, "funnel_outline"},
    {"filter_solid", "icon12", 16, "funnel"},
    {"fit_curves", "icon12", 16, "ease"},
    {"fit_selection", "icon12", 16, "fit_center"},
    {"fitview", "icon12", 16, "fit"},
    {"fitview_both", "icon12", 16, "fit"},
    {"fitview_horizontally", "icon12", 16, "fit_h"},
    {"fitview_vertically", "icon12", 16, "fit_v"},
    {"folder_large", "icon12", 22, "folder"},
    {"folder_not_editable_large", "icon12", 22, "folder"},
    {"folder_not_editable_small", "icon12", 16, "folder"},
    {"folder_small", "icon12", 16, "folder"},
    {"follow_playhead", "icon12", 16, "play"},
    {"follow_playhead_active", "accent", 16, "play"},
    {"force_node_small", "forces", 16, "node"},
    {"force_noise_node_large", "forces", 22, "node"},
    {"force_noise_node_small", "forces", 16, "node"},
    {"free_move", "icon12", 16, "move"},
    {"gallery_switcher", "icon12", 16, "grid4"},
    {"go_to_end", "icon12", 16, "bar_right"},
    {"gradient_handle", "white", 16, "handle"},
    {"gradient_handle_border", "black", 16, "handle_border"},
    {"graph_tree", "icon12", 16, "tree"},
    {"graph_tree_active", "accent", 16, "tree"},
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
    {"home_discord", "community", 16, "bubble"},
    {"home_drop", "icon12", 16, "droplet_down"},
    {"home_external_link", "icon12", 16, "link_out"},
    {"home_facebook", "facebook", 16, "letter_f"},
    {"home_forums", "icon1_accent", 16, "bubbles"},
    {"home_linkedin", "linkedin", 16, "letters_in"},
    {"home_my_projects", "icon12", 16, "house"},
    {"home_plus", "icon12", 16, "plus"},
    {"home_presets", "icon12", 16, "ring_open"},
    {"home_quick_help_chat", "icon12", 16, "bubble_lines"},
    {"home_screen_24gb", "icon12", 18, "chip_full"},
    {"home_screen_8gb", "icon12", 18, "chip"},
    {"home_screen_all", "icon12", 18, "grid4"},
    {"home_screen_check", "icon12", 18, "check"},
    {"home_screen_copy", "icon12", 18, "two_squares"},
    {"home_screen_cut", "icon12", 18, "scissors"},
    {"home_screen_date_created", "icon12", 18, "calendar"},
    {"home_screen_delete", "icon12", 18, "cross"},
    {"home_screen_explosion", "icon12", 18, "burst"},
    {"home_screen_favorites", "icon12", 18, "star"},
    {"home_screen_fire", "icon12", 18, "flame"},
    {"home_screen_fire_smoke", "icon12", 18, "flame_cloud"},
    {"home_screen_last_viewed", "icon12", 18, "clock"},
    {"home_screen_list", "icon12", 18, "lines"},
    {"home_screen_magic", "dynamic_accent", 18, "sparkle"},
    {"home_screen_name", "icon12", 18, "letter_a"},
    {"home_screen_particles", "icon12", 18, "particles"},
    {"home_screen_play", "icon12", 18, "play"},
    {"home_screen_play2", "icon12", 18, "overlay"},
    {"home_screen_play_layer2", "icon12", 18, "play"},
    {"home_screen_recent", "icon12", 18, "clock"},
    {"home_screen_rename", "icon12", 18, "pencil"},
    {"home_screen_smoke", "icon12", 18, "cloud"},
    {"home_screen_thumbnails_big", "icon12", 18, "grid4"},
    {"home_screen_thumbnails_medium", "icon12", 18, "grid9"},
    {"home_search", "icon12", 16, "search"},
    {"home_tutorials", "icon12", 16, "cap"},
    {"home_twitter", "twitter", 16, "x_letter"},
    {"home_youtube", "youtube", 16, "video"},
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
    {"key_to_bezier", "icon12", 16, "ease"},
    {"key_to_bezier2", "icon12", 16, "overlay"},
    {"key_to_linear", "icon12", 16, "linear"},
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
    {"links_disabled", "dim", 16, "chain_off"},
    {"links_enabled", "icon12", 16, "chain"},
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
    {"move_forward", "icon12", 16, "forward"},
    {"move_tool", "icon12", 16, "move"},
    {"nav_tab_discord_community", "community", 18, "bubble"},
    {"nav_tab_files", "icon12", 18, "file"},
    {"nav_tab_forums", "icon1_accent", 18, "bubbles"},
    {"nav_tab_home", "icon12", 18, "house"},
    {"nav_tab_learn", "icon12", 18, "book"},
    {"nav_tab_presets", "icon12", 18, "ring_open"},
    {"no_search_results", "dim", 48, "search"},
    {"node_graph", "icon12", 16, "graph"},
    {"node_header_random", "icon12", 16, "die"},
    {"node_header_random2", "icon12", 16, "overlay"},
    {"node_off", "dim", 16, "toggle_off"},
    {"node_on", "icon12", 16, "toggle_on"},
    {"noise_node_large", "primitive3", 22, "node"},
    {"noise_node_small", "primitive3", 16, "node"},
    {"notes", "text", 16, "lines"},
    {"open_finder", "icon12", 16, "folder"},
    {"oscillator_node_large", "icon1", 22, "node"},
    {"oscillator_node_small", "icon1", 16, "node"},
    {"param_random", "icon31", 16, "die"},
    {"param_update", "icon12", 16, "cycle"},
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
    {"poor_robot", "dim", 48, "robot"},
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
    {"random", "icon31", 16, "die"},
    {"randomize", "icon31", 16, "die"},
    {"range_handle_left", "icon12", 16, "region_l"},
    {"range_handle_left2", "icon12", 16, "overlay"},
    {"range_handle_right", "icon12", 16, "region_r"},
    {"range_handle_right2", "icon12", 16, "overlay"},
    {"recent", "icon12", 16, "clock"},
    {"region_handle_left", "icon12", 16, "region_l"},
    {"region_handle_loop", "icon12", 16, "ring_open"},
    {"region_handle_right", "icon12", 16, "region_r"},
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
    {"scrubber", "icon12", 16, "playhead"},
    {"search", "icon12", 16, "search"},
    {"section_drag", "panelicon", 16, "grip"},
    {"select_downstream", "icon12", 16, "nodes_down"},
    {"select_multiple", "icon12", 16, "nodes_many"},
    {"select_upstream", "icon12", 16, "nodes_up"},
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
    {"socials_facebook", "facebook", 16, "letter_f"},
    {"socials_linkedin", "linkedin", 16, "letters_in"},
    {"socials_twitter", "twitter", 16, "x_letter"},
    {"socials_youtube", "youtube_light", 16, "video"},
    {"software_cursor", "black", 16, "cursor"},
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
    {"subtract", "icon12", 16, "minus"},
    {"subtract_node_large", "primitive2", 22, "node"},
    {"subtract_node_small", "primitive2", 16, "node"},
    {"sync_sim", "icon12", 16, "cycle"},
    {"sync_sim_active", "accent", 16, "cycle"},
    {"system_disk_large", "disk", 22, "computer"},
    {"system_disk_large2", "disk", 22, "overlay"},
    {"system_disk_small", "disk", 16, "computer"},
    {"system_disk_small2", "disk", 16, "overlay"},
    {"time_shift_node_large", "icon1", 22, "node"},
    {"time_shift_node_small", "icon1", 16, "node"},
    {"timecontrol", "icon12", 16, "clock"},
    {"timeline_backward", "icon12", 16, "tri_left"},
    {"timeline_disabled", "dim", 16, "eye_off"},
    {"timeline_enabled", "icon12", 16, "eye"},
    {"timeline_end", "icon12", 16, "bar_right"},
    {"timeline_forward", "icon12", 16, "forward"},
    {"timeline_handle", "icon12", 16, "playhead"},
    {"timeline_hidden", "icon12", 16, "eye_off"},
    {"timeline_next_key", "icon12", 16, "key_next"},
    {"timeline_prev_key", "icon12", 16, "key_prev"},
    {"timeline_skip_frames", "icon12", 16, "skip"},
    {"timeline_skip_frames_active", "accent", 16, "skip"},
    {"timeline_start", "icon12", 16, "star"},
    {"timeline_visible", "icon12", 16, "eye"},
    {"toroidal_node_large", "primitive1", 22, "ring"},
    {"toroidal_node_small", "primitive1", 16, "ring"},
    {"torus_node_large", "primitive1", 22, "ring"},
    {"torus_node_small", "primitive1", 16, "ring"},
    {"transform_node_large", "primitive3", 22, "node"},
    {"transform_node_small", "primitive3", 16, "node"},
    {"tube_node_large", "primitive1", 22, "node"},
    {"tube_node_small", "primitive1", 16, "node"},
    {"tutorial", "icon12", 48, "cap"},
    {"tutorial_basic_overview", "icon12", 48, "layout"},
    {"tutorial_export_image", "icon12", 48, "picture_out"},
    {"twitter", "twitter", 16, "x_letter"},
    {"twitterx", "twitter", 16, "x_letter"},
    {"union_node_large", "primitive2", 22, "node"},
    {"union_node_small", "primitive2", 16, "node"},
    {"users", "users", 16, "users"},
    {"value_random", "icon31", 16, "die"},
    {"value_reset", "icon12", 16, "ring_open"},
    {"vector_field_node_large", "volume", 22, "node"},
    {"vector_field_node_small", "volume", 16, "node"},
    {"viewport_attention", "attention", 16, "warning"},
    {"viewport_camera_menu", "icon12", 16, "lines"},
    {"viewport_move", "icon12", 16, "move"},
    {"viewport_rotate", "icon12", 16, "ring_open"},
    {"viewport_scale", "icon12", 16, "scale"},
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
    // Zoom back to 1:1: the lens holds an equals sign, so that it is not
    // taken for the search beside it.
    {"zoom_reset", "O .42 .42 .28 .09;L .6 .6 .85 .85 .12;L .3 .35 .54 .35 .07;L .3 .49 .54 .49 .07"},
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
    // The selection's centre: the crosshair with its middle filled.
    {"crosshair_dot", "O .5 .5 .3 .08;L .5 .05 .5 .3 .08;L .5 .7 .5 .95 .08;L .05 .5 .3 .5 .08;L .7 .5 .95 .5 .08;C .5 .5 .13"},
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
    {"nothing", ""},
    {"fit", "L .1 .32 .1 .1 .09;L .1 .1 .32 .1 .09;L .9 .32 .9 .1 .09;L .68 .1 .9 .1 .09;L .1 .68 .1 .9 .09;L .1 .9 .32 .9 .09;L .9 .68 .9 .9 .09;L .68 .9 .9 .9 .09"},
    {"fit_center", "L .1 .32 .1 .1 .09;L .1 .1 .32 .1 .09;L .9 .32 .9 .1 .09;L .68 .1 .9 .1 .09;L .1 .68 .1 .9 .09;L .1 .9 .32 .9 .09;L .9 .68 .9 .9 .09;L .68 .9 .9 .9 .09;R .34 .34 .66 .66 .06"},
    {"fit_h", "L .14 .5 .86 .5 .09;P .04 .5 .26 .3 .26 .7;P .96 .5 .74 .3 .74 .7;L .04 .15 .04 .85 .07;L .96 .15 .96 .85 .07"},
    {"fit_v", "L .5 .14 .5 .86 .09;P .5 .04 .3 .26 .7 .26;P .5 .96 .3 .74 .7 .74;L .15 .04 .85 .04 .07;L .15 .96 .85 .96 .07"},
    {"tree", "L .22 .5 .78 .22 .08;L .22 .5 .78 .78 .08;C .22 .5 .14;C .78 .22 .12;C .78 .78 .12"},
    {"graph", "R .04 .12 .42 .44 .08;R .58 .56 .96 .88 .08;L .42 .28 .58 .72 .07"},
    {"flame", "P .5 .04 .7 .3 .82 .55 .78 .78 .62 .94 .38 .94 .22 .78 .18 .55 .3 .34 .38 .5 .42 .28;-P .5 .5 .62 .7 .6 .84 .5 .88 .4 .84 .38 .7"},
    {"cloud", "C .32 .6 .2;C .52 .44 .25;C .72 .6 .19;R .14 .6 .9 .8 .1"},
    {"flame_cloud", "C .36 .3 .16;C .56 .24 .18;C .72 .36 .13;R .22 .3 .84 .46 .08;P .5 .5 .66 .68 .64 .86 .5 .96 .36 .86 .34 .68;-P .5 .72 .56 .82 .5 .9 .44 .82"},
    {"burst", "P .5 .02 .6 .32 .9 .14 .72 .44 .98 .58 .68 .66 .78 .96 .5 .76 .22 .96 .32 .66 .02 .58 .28 .44 .1 .14 .4 .32;-C .5 .52 .12"},
    {"sparkle", "P .42 .1 .5 .42 .82 .5 .5 .58 .42 .9 .34 .58 .02 .5 .34 .42;P .8 .06 .84 .18 .96 .22 .84 .26 .8 .38 .76 .26 .64 .22 .76 .18"},
    {"particles", "C .18 .32 .08;C .42 .18 .1;C .74 .26 .07;C .3 .58 .11;C .62 .52 .13;C .86 .72 .08;C .44 .84 .08;C .14 .82 .06"},
    {"chip", "R .18 .22 .82 .78 .08;-R .3 .34 .7 .66 .04;L .34 .06 .34 .2 .07;L .5 .06 .5 .2 .07;L .66 .06 .66 .2 .07;L .34 .8 .34 .94 .07;L .5 .8 .5 .94 .07;L .66 .8 .66 .94 .07"},
    {"chip_full", "R .18 .22 .82 .78 .08;L .34 .06 .34 .2 .07;L .5 .06 .5 .2 .07;L .66 .06 .66 .2 .07;L .34 .8 .34 .94 .07;L .5 .8 .5 .94 .07;L .66 .8 .66 .94 .07;L .06 .38 .2 .38 .07;L .06 .62 .2 .62 .07;L .8 .38 .94 .38 .07;L .8 .62 .94 .62 .07"},
    {"grid4", "R .08 .08 .45 .45 .08;R .55 .08 .92 .45 .08;R .08 .55 .45 .92 .08;R .55 .55 .92 .92 .08"},
    {"grid9", "R .06 .06 .3 .3 .05;R .38 .06 .62 .3 .05;R .7 .06 .94 .3 .05;R .06 .38 .3 .62 .05;R .38 .38 .62 .62 .05;R .7 .38 .94 .62 .05;R .06 .7 .3 .94 .05;R .38 .7 .62 .94 .05;R .7 .7 .94 .94 .05"},
    {"book", "P .04 .22 .47 .3 .47 .88 .04 .8;P .53 .3 .96 .22 .96 .8 .53 .88"},
    {"bubble", "R .06 .12 .94 .68 .22;P .26 .6 .5 .62 .2 .9;-C .34 .4 .07;-C .66 .4 .07"},
    {"bubbles", "R .04 .08 .64 .52 .16;P .14 .46 .32 .48 .1 .68;R .38 .4 .96 .82 .16;-R .46 .48 .88 .74 .1;P .78 .78 .9 .78 .9 .96"},
    {"bubble_lines", "R .06 .1 .94 .7 .18;P .26 .62 .5 .64 .2 .92;-L .24 .3 .76 .3 .07;-L .24 .48 .6 .48 .07"},
    {"letter_f", "R .08 .08 .92 .92 .2;-L .6 .92 .6 .44 .14;-L .42 .56 .76 .56 .1;-L .6 .44 .6 .36 .14;-P .53 .3 .6 .22 .76 .2 .76 .32 .67 .34"},
    {"video", "R .04 .18 .96 .82 .24;-P .4 .34 .68 .5 .4 .66"},
    {"letters_in", "R .08 .08 .92 .92 .16;-R .24 .42 .36 .76 0;-C .3 .28 .07;-R .44 .42 .56 .76 0;-C .6 .52 .11;-R .64 .52 .76 .76 0;R .48 .58 .64 .76 0"},
    {"x_letter", "P .1 .1 .36 .1 .9 .9 .64 .9;L .84 .12 .58 .4 .08;L .16 .88 .42 .6 .08"},
    {"cap", "P .5 .14 .96 .36 .5 .58 .04 .36;R .24 .42 .76 .74 .12;L .86 .4 .86 .74 .05;C .86 .76 .06"},
    {"layout", "R .04 .1 .96 .9 .1;-R .12 .2 .46 .54 .04;-R .54 .2 .88 .54 .04;-R .12 .62 .88 .8 .04"},
    {"picture_out", "R .04 .16 .76 .88 .08;-R .12 .24 .68 .8 .03;P .12 .8 .32 .5 .46 .68 .56 .58 .68 .8;C .54 .38 .07;L .62 .5 .9 .22 .08;P .96 .08 .96 .38 .66 .08"},
    {"die", "R .08 .08 .92 .92 .2;-C .3 .3 .08;-C .7 .7 .08;-C .5 .5 .08;-C .7 .3 .08;-C .3 .7 .08"},
    {"link_out", "R .06 .24 .76 .94 .1;-R .16 .34 .66 .84 .04;-R .44 .04 .98 .58 0;L .44 .56 .88 .12 .09;P .56 .04 .96 .04 .96 .44"},
    {"clock", "O .5 .5 .38 .1;L .5 .5 .5 .26 .08;L .5 .5 .68 .6 .08"},
    {"calendar", "R .08 .16 .92 .92 .1;-R .16 .38 .84 .84 .04;L .3 .06 .3 .24 .09;L .7 .06 .7 .24 .09;R .26 .48 .4 .6 .02;R .44 .48 .58 .6 .02;R .26 .66 .4 .78 .02"},
    {"floppy", "R .08 .08 .92 .92 .1;-R .26 .08 .72 .36 0;R .56 .12 .66 .3 .02;-C .5 .66 .15"},
    {"computer", "R .06 .12 .94 .7 .06;-R .14 .2 .86 .62 .02;R .36 .76 .64 .86 .03;R .24 .86 .76 .92 .02"},
    {"chain", "O .34 .5 .2 .09;O .66 .5 .2 .09"},
    {"chain_off", "O .3 .5 .18 .09;O .7 .5 .18 .09;-L .2 .9 .8 .1 .2;L .22 .86 .78 .14 .07"},
    {"funnel_outline", "P .06 .1 .94 .1 .6 .52 .6 .92 .4 .8 .4 .52;-P .2 .18 .8 .18 .52 .48 .52 .78 .48 .76 .48 .48"},
    {"funnel", "P .06 .1 .94 .1 .6 .52 .6 .92 .4 .8 .4 .52"},
    {"move", "L .5 .12 .5 .88 .08;L .12 .5 .88 .5 .08;P .5 .02 .66 .2 .34 .2;P .5 .98 .66 .8 .34 .8;P .02 .5 .2 .34 .2 .66;P .98 .5 .8 .34 .8 .66"},
    {"scale", "L .22 .78 .78 .22 .09;P .9 .1 .9 .46 .54 .1;P .1 .9 .1 .54 .46 .9"},
    {"crop", "L .26 .06 .26 .74 .1;L .26 .74 .94 .74 .1;L .06 .26 .74 .26 .1;L .74 .26 .74 .94 .1"},
    {"dropper", "L .18 .82 .58 .42 .13;C .7 .3 .17;-L .5 .34 .66 .5 .07;C .14 .86 .07"},
    {"palette", "C .5 .5 .44;-C .32 .34 .08;-C .56 .26 .08;-C .74 .44 .08;-C .36 .62 .08;-C .64 .7 .12"},
    {"export_tray", "L .5 .12 .5 .6 .1;P .5 .02 .76 .32 .24 .32;R .08 .56 .18 .92 .02;R .08 .82 .92 .92 .02;R .82 .56 .92 .92 .02"},
    {"key_prev", "P .08 .5 .34 .24 .34 .76;P .64 .22 .92 .5 .64 .78 .36 .5"},
    {"key_next", "P .92 .5 .66 .24 .66 .76;P .36 .22 .64 .5 .36 .78 .08 .5"},
    {"forward", "P .06 .2 .48 .5 .06 .8;P .48 .2 .9 .5 .48 .8"},
    {"skip", "C .16 .5 .08;C .38 .5 .08;P .54 .2 .94 .5 .54 .8"},
    {"grip", "C .36 .22 .08;C .64 .22 .08;C .36 .5 .08;C .64 .5 .08;C .36 .78 .08;C .64 .78 .08"},
    {"playhead", "P .28 .06 .72 .06 .72 .3 .5 .46 .28 .3;L .5 .4 .5 .96 .08"},
    {"align_l", "L .1 .06 .1 .94 .08;R .2 .2 .86 .42 .06;R .2 .58 .62 .8 .06"},
    {"align_r", "L .9 .06 .9 .94 .08;R .14 .2 .8 .42 .06;R .38 .58 .8 .8 .06"},
    {"align_t", "L .06 .1 .94 .1 .08;R .2 .2 .42 .86 .06;R .58 .2 .8 .62 .06"},
    {"align_b", "L .06 .9 .94 .9 .08;R .2 .14 .42 .8 .06;R .58 .38 .8 .8 .06"},
    {"expand", "P .06 .06 .4 .06 .06 .4;P .94 .94 .6 .94 .94 .6;L .1 .1 .4 .4 .08;L .9 .9 .6 .6 .08"},
    {"collapse", "P .42 .42 .42 .1 .1 .42;P .58 .58 .58 .9 .9 .58;L .36 .36 .08 .08 .08;L .64 .64 .92 .92 .08"},
    {"robot", "R .16 .26 .84 .84 .14;-C .36 .52 .08;-C .64 .52 .08;-L .38 .7 .62 .7 .06;L .5 .08 .5 .26 .06;C .5 .08 .07"},
    {"cursor", "P .2 .06 .2 .84 .4 .66 .54 .96 .68 .9 .54 .6 .8 .6"},
    {"user", "C .5 .3 .2;P .12 .94 .18 .64 .34 .54 .66 .54 .82 .64 .88 .94"},
    {"users", "C .36 .32 .17;P .04 .92 .1 .64 .24 .54 .48 .54 .62 .64 .68 .92;C .7 .3 .14;P .62 .52 .84 .52 .96 .62 .98 .84 .72 .84"},
    {"linear", "L .12 .84 .88 .16 .08;C .12 .84 .1;C .88 .16 .1"},
    {"handle", "P .5 .06 .88 .4 .88 .94 .12 .94 .12 .4"},
    {"handle_border", "P .5 .06 .88 .4 .88 .94 .12 .94 .12 .4;-P .5 .2 .76 .45 .76 .82 .24 .82 .24 .45"},
    {"brackets", "L .34 .08 .14 .08 .08;L .14 .08 .14 .92 .08;L .14 .92 .34 .92 .08;L .66 .08 .86 .08 .08;L .86 .08 .86 .92 .08;L .86 .92 .66 .92 .08"},
    {"scissors", "O .26 .74 .14 .08;O .74 .74 .14 .08;L .34 .64 .72 .08 .08;L .66 .64 .28 .08 .08"},
    {"pencil", "L .2 .8 .74 .26 .16;P .08 .92 .12 .72 .28 .88;-L .64 .22 .78 .36 .04"},
    {"letter_a", "P .4 .1 .6 .1 .92 .9 .72 .9 .64 .7 .36 .7 .28 .9 .08 .9;-P .5 .3 .6 .56 .4 .56"},
    {"cycle", "O .5 .5 .32 .1;-P .5 .5 .96 .06 .96 .5;P .6 .08 .98 .14 .78 .42;-P .5 .5 .04 .94 .04 .5;P .4 .92 .02 .86 .22 .58"},
    {"nodes_up", "R .06 .56 .42 .9 .08;R .58 .1 .94 .44 .08;L .36 .6 .64 .4 .07;P .42 .32 .58 .1 .62 .28"},
    {"nodes_down", "R .06 .1 .42 .44 .08;R .58 .56 .94 .9 .08;L .36 .4 .64 .6 .07;P .58 .72 .74 .58 .52 .52"},
    {"nodes_many", "R .06 .06 .4 .4 .08;R .6 .06 .94 .4 .08;R .06 .6 .4 .94 .08;R .6 .6 .94 .94 .08;-R .66 .66 .88 .88 .04"},
    {"camera_empty", "R .08 .3 .92 .82 .1;-R .16 .38 .84 .74 .06;R .32 .18 .62 .32 .03;O .5 .56 .13 .07"},
    {"picture", "R .06 .14 .94 .86 .08;-R .14 .22 .86 .78 .03;P .14 .78 .38 .46 .54 .64 .66 .52 .86 .78;C .66 .36 .07"},
    {"difference", "C .38 .5 .3;O .62 .5 .3 .07"},
    {"toggle_on", "R .04 .26 .96 .74 .24;-C .7 .5 .16"},
    {"toggle_off", "R .04 .26 .96 .74 .24;-R .1 .32 .9 .68 .18;C .3 .5 .14"},
    {"fullscreen_in", "P .06 .06 .38 .06 .06 .38;P .94 .06 .62 .06 .94 .38;P .06 .94 .38 .94 .06 .62;P .94 .94 .62 .94 .94 .62"},
    {"fullscreen_out", "P .4 .4 .08 .4 .4 .08;P .6 .4 .92 .4 .6 .08;P .4 .6 .08 .6 .4 .92;P .6 .6 .92 .6 .6 .92"},
    {"region_l", "R .16 .08 .3 .92 .04;R .3 .3 .86 .7 .08"},
    {"region_r", "R .7 .08 .84 .92 .04;R .14 .3 .7 .7 .08"},
    {"droplet_down", "P .2 .34 .8 .34 .5 .7"},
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
