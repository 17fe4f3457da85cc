// The Viewport Quality section: three preset buttons and one row per field
// of the viewport's render quality, filtered by the title-bar search text.

#include "main/editor/preferences/enum_rows.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/render_quality.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"

namespace pyrelith {

using namespace qui;

// Edits the viewport's render quality in place: a preset button overwrites all the settings, and
// the rows below change single fields. No chosen preset is stored; the one to highlight is found
// each frame by comparing the whole settings with the preset table, where the first equal entry
// wins and -1 means none. Changing one field away from a preset's value is therefore enough to
// lose its highlight. The search text filters the rows but not the presets.
int64_t matching_quality_preset(const Render_Quality_Settings& settings) {
    for (size_t i = 0; i < VIEWPORT_QUALITY_PRESETS.size(); ++i)
        if (settings == VIEWPORT_QUALITY_PRESETS[i]) return int64_t(i);
    return -1;
}

namespace {

// The dotted label of a row when it matches the search text, with the
// matched words highlighted; false when the row is left out.
bool matching_label(Context& ctx, std::string_view label, std::string_view search) {
    // When this returns false no cell has been used, so the caller must skip the value widget too,
    // or labels and values would fall into each other's columns.
    const Search_Match m = search_match(label, search);
    if (!m.matched) return false;
    label_dotted(ctx, label, m.ranges);
    return true;
}

// Each of these check boxes is named "Enabled", so the row's label is pushed as an id to tell them
// apart. It is popped whether or not the row is shown.
void param_bool(Context& ctx, std::string_view label, bool& value, std::string_view search) {
    push_id_string(ctx, label);
    if (matching_label(ctx, label, search)) checkbox(ctx, "Enabled", value);
    pop_id(ctx);
}

void param_slider(Context& ctx, std::string_view label, double& value, double min, double max,
                  std::string_view search) {
    if (matching_label(ctx, label, search)) slider(ctx, label, value, {}, min, max, 1, "%f");
}

}  // namespace

void ui_preferences_viewport_quality(Context& ctx, const Preferences_View& view) {
    Render_Quality_Settings& q = view.preferences.viewport_quality;
    const std::string_view search = view.state.search_text;

    layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)});
    begin_hgroup(ctx, 3);
    // Read before the buttons, so a click moves the highlight on the next frame.
    const int64_t current = matching_quality_preset(q);
    for (size_t i = 0; i < VIEWPORT_QUALITY_PRESETS.size(); ++i) {
        const bool equal = current == int64_t(i);
        // The plain case pushes the colour already in use, so one pop fits both cases. With
        // `current` at 1 only the second button is accented, with -1 none.
        push_color(ctx, Color_Id::Widget, ctx.style.color(equal ? Color_Id::Accent : Color_Id::Widget));
        // The name comes from the enum and the values from the table, so both must keep the same
        // order.
        if (button(ctx, qse::enum_name(Render_Quality_Preset_Type(i))) & SUBMITTED) q = VIEWPORT_QUALITY_PRESETS[i];
        pop_color(ctx);
    }
    end_group(ctx);

    layout(ctx, {names_column(ctx, 200, 110), Unit(0)}, {Unit(Size_Id::Height)});
    if (matching_label(ctx, "Lighting quality", search))
        integer_box(ctx, "Lighting quality", q.lighting_quality, int64_t(0), int64_t(3));
    param_bool(ctx, "Use Checkerboard", q.checkerboard_rendering, search);
    param_bool(ctx, "No checkboard with particles", q.disable_checkerboard_part, search);
    param_bool(ctx, "Tricubic for flames", q.raymarch_tricubic, search);
    param_bool(ctx, "Tricubic for smoke", q.raymarch_tricubic_smoke, search);
    param_bool(ctx, "Tricubic for shadows", q.raymarch_tricubic_shadows, search);
    param_slider(ctx, "Tricubic intensity", q.raymarch_tricubic_intensity, 0, 1, search);
    param_bool(ctx, "Tricubic ambient", q.raymarch_tricubic_ambient, search);
    param_bool(ctx, "HQ gradients", q.raymarch_HQgradients, search);
    param_slider(ctx, "Raymarch step length", q.raymarch_step_len, 0.1, 2.5, search);
    param_bool(ctx, "Raymarch dithering", q.raymarch_dithering, search);
    // Shown by the search text alone, so it can be edited while dithering is off.
    param_slider(ctx, "Raymarch dithering intensity", q.raymarch_dithering_intensity, 0, 2.5, search);

    // The two dropdowns stay whatever the search says.
    label_dotted(ctx, "SDF antialiasing");
    enum_dropdown(ctx, "#SDF_aa", q.SDF_aa);
    label_dotted(ctx, "Particles + volume blending quality");
    enum_dropdown(ctx, "#SDF_quality", q.SOIT_quality);
}

}  // namespace pyrelith
