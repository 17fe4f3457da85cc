/*
 * Converts a Preferences object to and from ini text, loads and saves that text as a file, and
 * keeps the lists inside it (recent projects, last folders, shortcuts). load_config reads the
 * bytes, moves a damaged file aside and passes whatever it got to read_preferences; save_config
 * writes the text that write_preferences builds. The object passed in supplies most of the
 * defaults, so it must hold them before loading, and several lists are appended to, so loading
 * twice into one object repeats their entries. Reader and writer share key names and the numbering
 * of list entries, and a change to one needs the same change in the other. The last functions
 * build the variable table for export paths.
 */
#include "main/preferences.hpp"

#include "ini/ini.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qui/shortcuts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pyrelith {

// The stored ui_scale counts just when content_scale is 1, which is what write_preferences puts in
// the file and what read_preferences assumes when the key is absent. With another content scale,
// say 2, the program starts at 1.0 whatever ui_scale says.
double startup_ui_scale(const Preferences& p) { return p.content_scale == 1 ? p.ui_scale : 1.0; }
int swap_interval(const Preferences& p) { return p.vsync ? -1 : 0; }

// Shortest text that reads back as the same double, in fixed notation for decimal exponents -4 to
// 5 and scientific otherwise. 0.25 first becomes "2.5e-01", exponent -1, and so is returned as
// "0.25"; 1234567 becomes "1.234567e+06", exponent 6, and stays like that. to_chars ignores the
// locale, so the decimal separator is a point everywhere.
std::string format_f64(double v) {
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
    const size_t e = s.find('e');
    if (e == std::string_view::npos) return std::string(s);  // inf, nan
    // atoi needs a terminated string, which a view into buf is not, hence the temporary. It
    // accepts the sign that to_chars puts after the "e", as in "+06".
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    if (exponent >= -4 && exponent <= 5) {
        // This overwrites buf, which s still views, so s must not be used after this point in the
        // branch.
        auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, fixed.ptr);
    }
    return std::string(s);
}

namespace {

using ini::Section;

// ---------------------------------------------------------------- reading helpers

template <qse::Named_Enum E>
E get_enum(const Section* s, std::string_view key, E def) {
    // A text that names no enumerator gives def, so a misspelt value in the file does not stop the
    // load.
    const std::string_view text = ini::get_string(s, key, "");
    return qse::enum_from_name<E>(text).value_or(def);
}

std::string get_text(const Section* s, std::string_view key, std::string_view def) {
    return std::string(ini::get_string(s, key, def));
}

// Passes each field's present value as its own fallback, so a key missing from the section leaves
// that field as it was. The key spellings must match write_quality, including the one that differs
// from its field name, "raymarch_hqgradients".
void read_quality(const Section* s, Render_Quality_Settings& q) {
    q.lighting_quality = ini::get_int(s, "lighting_quality", q.lighting_quality);
    q.checkerboard_rendering = ini::get_bool(s, "checkerboard_rendering", q.checkerboard_rendering);
    q.disable_checkerboard_part = ini::get_bool(s, "disable_checkerboard_part", q.disable_checkerboard_part);
    q.raymarch_tricubic = ini::get_bool(s, "raymarch_tricubic", q.raymarch_tricubic);
    q.raymarch_tricubic_smoke = ini::get_bool(s, "raymarch_tricubic_smoke", q.raymarch_tricubic_smoke);
    q.raymarch_tricubic_shadows = ini::get_bool(s, "raymarch_tricubic_shadows", q.raymarch_tricubic_shadows);
    q.raymarch_tricubic_intensity = ini::get_f64(s, "raymarch_tricubic_intensity", q.raymarch_tricubic_intensity);
    q.raymarch_tricubic_ambient = ini::get_bool(s, "raymarch_tricubic_ambient", q.raymarch_tricubic_ambient);
    q.raymarch_HQgradients = ini::get_bool(s, "raymarch_hqgradients", q.raymarch_HQgradients);
    q.raymarch_step_len = ini::get_f64(s, "raymarch_step_len", q.raymarch_step_len);
    q.raymarch_dithering = ini::get_bool(s, "raymarch_dithering", q.raymarch_dithering);
    q.raymarch_dithering_intensity = ini::get_f64(s, "raymarch_dithering_intensity", q.raymarch_dithering_intensity);
    q.SDF_aa = get_enum(s, "SDF_aa", q.SDF_aa);
    q.SOIT_quality = get_enum(s, "SOIT_quality", q.SOIT_quality);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Cuts at each separator and keeps empty pieces: "a,,b" gives "a", "" and "b". An empty text gives
// one empty piece, so callers may use the first element without a check. The pieces are views into
// the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t p = s.find(at);
        // When no separator is left, p is npos and substr takes the whole rest, which is the last
        // piece.
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return out;
}

// An integer as the typed reads take it (sign, base prefixes, "_"); 0 when
// the text is none.
int64_t parse_int(std::string_view text) {
    // Wrapping the text in a section with one key sends it through the same integer reader as
    // ordinary settings, so numbers inside a list entry follow the same syntax.
    Section one{{"v", std::string(text)}};
    return ini::get_int(&one, "v", 0);
}

// The numeric beginning of a text, 0 when there is none.
double parse_f64_prefix(std::string_view text) {
    double v = 0;
    // from_chars leaves v untouched when nothing matches or the number is out of range, so the
    // result stays 0. It stops at the first character that does not fit: "0.5x" gives 0.5. Leading
    // blanks and a leading "+" are not accepted and give 0.
    std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    return v;
}

// Calls `fn` with the value of "<word>0", "<word>1", ... up to the first gap.
template <class Fn>
void for_each_indexed(const Section* s, std::string_view word, Fn fn) {
    // A null section means the file has no such section, and fn is then not called at all.
    if (!s) return;
    for (size_t i = 0;; ++i) {
        auto it = s->find(fmt::format("{}{}", word, i));
        // Numbers must be consecutive from 0: with color0, color1 and color3 present, the callback
        // sees the first two. Anyone editing the file by hand has to renumber after removing an
        // entry.
        if (it == s->end()) break;
        fn(std::string_view(it->second));
    }
}

// Appends to the list without clearing it. Components that are missing or not numeric become 0 and
// those past the fourth are ignored: "1 0.5 0" gives 1, 0.5, 0, 0. Every single blank separates,
// so two blanks in a row produce an empty piece that counts as a component of 0.
void load_colors(const Section* s, std::vector<Color>& list) {
    for_each_indexed(s, "color", [&](std::string_view value) {
        const std::vector<std::string_view> parts = split(value, ' ');
        Color c{};
        for (size_t k = 0; k < 4 && k < parts.size(); ++k) c[k] = parse_f64_prefix(parts[k]);
        list.push_back(c);
    });
}

// Folds just the ASCII letters, so the bytes of multi-byte UTF-8 characters pass unchanged and the
// result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The keys of a section in the order the text holds them: the parsed form is
// a map, and keyed lists keep the user's order across a rewrite. A key line
// is matched to the parsed keys by either separator the reader may take.
std::vector<std::string> keys_in_file_order(std::string_view text, std::string_view section, const Section& parsed) {
    std::vector<std::string> out;
    auto take = [&](std::string_view candidate) {
        // A candidate counts only if the parsed section really has that key, which lets the caller
        // offer several guesses for one line. The search in out keeps a key that occurs twice at
        // its first position.
        const std::string key = lower(trim(candidate));
        if (parsed.contains(key) && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    };
    std::string current;
    bool have_section = false;
    for (std::string_view line : split(text, '\n')) {
        line = trim(line);
        // trim does not remove "\r", so with CRLF line ends it is cut off here, and the second
        // trim removes blanks that stood before it.
        if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Takes the text between the brackets, or the rest of the line when "]" is missing.
            // For "[General]" the "]" is at index 8, so 7 characters from index 1 are taken and
            // folded to "general". The section argument is compared as it is and must therefore be
            // lower case.
            current = lower(line.substr(1, line.find(']') == std::string_view::npos ? std::string_view::npos
                                                                                      : line.find(']') - 1));
            have_section = true;
            continue;
        }
        // Lines before the first header belong to no section and are skipped. If a section header
        // occurs again later in the text, its lines are collected as well.
        if (!have_section || current != section) continue;
        // A key may itself contain "=". In "a=b = c" the cut at " =" offers "a=b" and the cut at
        // the first "=" offers "a"; take keeps whichever the parser stored.
        if (const size_t at = line.find(" ="); at != std::string_view::npos) take(line.substr(0, at));
        if (const size_t at = line.find('='); at != std::string_view::npos) take(line.substr(0, at));
    }
    // Parsed keys that no line matched are added at the end in map order. The result thus holds
    // every parsed key exactly once, and callers can look each one up with at().
    for (const auto& [key, value] : parsed)
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return out;
}

// Raises the first letter and each letter after "_", the spelling in which the enumerator lookup
// expects the name: "some_folder" becomes "Some_Folder".
std::string last_directory_key(std::string_view key) {
    std::string out(key);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper = c == '_';
    }
    return out;
}

// ---------------------------------------------------------------- writing helpers

struct Text {
    // The text built so far. section and the put overloads append to it, so the order of the calls
    // is the order of the lines in the file.
    std::string out;
    void section(std::string_view name) {
        // A blank line goes between sections, but not before the first one.
        if (!out.empty()) out += '\n';
        out += '[';
        out += name;
        out += "]\n";
    }
    void put(std::string_view key, bool v) { ini::write_value(out, key, v); }
    void put(std::string_view key, int64_t v) { ini::write_value(out, key, v); }
    void put(std::string_view key, int32_t v) { ini::write_value(out, key, v); }
    // Widened to 64 bits, so values above 2147483647 are written as positive numbers.
    void put(std::string_view key, uint32_t v) { ini::write_value(out, key, static_cast<int64_t>(v)); }
    // Goes out as text made by format_f64, so that the value read back equals the one written.
    void put(std::string_view key, double v) { ini::write_value(out, key, std::string_view(format_f64(v))); }
    void put(std::string_view key, std::string_view v) { ini::write_value(out, key, v); }
    void put(std::string_view key, const std::string& v) { put(key, std::string_view(v)); }
    // Without this overload a string literal would pick the bool one, because the built-in
    // conversion from pointer to bool ranks above the conversion to string_view.
    void put(std::string_view key, const char* v) { put(key, std::string_view(v)); }
    template <qse::Named_Enum E>
    void put(std::string_view key, E v) {
        put(key, qse::enum_name(v));
    }
    // A key the line writer refuses only because it holds "=" (the key-stroke
    // text of the equals key) still reads back when "=" is not preceded by a
    // blank and the key cannot be taken for a section or a comment.
    void put_shortcut(std::string_view key, std::string_view command) {
        // The ordinary writer gets the first try; what follows handles a key that it refused.
        if (ini::write_value(out, key, command)) return;
        // Such a key would come back changed or not as a key: ";" starts a comment, "[" a section,
        // an inner " =" would be taken as the separator, and outer blanks are trimmed on reading.
        // The shortcut is then left out of the text.
        if (key.empty() || key.front() == ';' || key.front() == '[' || key.find(" =") != std::string_view::npos ||
            key != trim(key) || key.find('"') != std::string_view::npos)
            return;
        std::string line;
        if (!ini::write_value(line, "k", command)) return;
        // Control characters, a line feed above all, would break the entry into something other
        // than one line.
        if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return;
        out += key;
        out += std::string_view(line).substr(1);
    }
};

void write_quality(Text& t, const Render_Quality_Settings& q) {
    t.put("lighting_quality", q.lighting_quality);
    t.put("checkerboard_rendering", q.checkerboard_rendering);
    t.put("disable_checkerboard_part", q.disable_checkerboard_part);
    t.put("raymarch_tricubic", q.raymarch_tricubic);
    t.put("raymarch_tricubic_smoke", q.raymarch_tricubic_smoke);
    t.put("raymarch_tricubic_shadows", q.raymarch_tricubic_shadows);
    t.put("raymarch_tricubic_intensity", q.raymarch_tricubic_intensity);
    t.put("raymarch_tricubic_ambient", q.raymarch_tricubic_ambient);
    t.put("raymarch_hqgradients", q.raymarch_HQgradients);
    t.put("raymarch_step_len", q.raymarch_step_len);
    t.put("raymarch_dithering", q.raymarch_dithering);
    t.put("raymarch_dithering_intensity", q.raymarch_dithering_intensity);
    t.put("SDF_aa", q.SDF_aa);
    t.put("SOIT_quality", q.SOIT_quality);
}

// Colours are written as quoted texts of four numbers.
void write_colors(Text& t, std::string_view section, const std::vector<Color>& colors) {
    t.section(section);
    for (size_t i = 0; i < colors.size(); ++i) {
        const Color& c = colors[i];
        // Written straight to the text, since numbers from format_f64 contain nothing that needs
        // escaping. load_colors depends on exactly one blank between the numbers and on indices
        // that run from 0 without a gap.
        fmt::format_to(std::back_inserter(t.out), "color{} = \"{} {} {} {}\"\n", i, format_f64(c[0]),
                       format_f64(c[1]), format_f64(c[2]), format_f64(c[3]));
    }
}

}  // namespace

// ---------------------------------------------------------------- reading

void read_preferences(Preferences& p, std::string_view text, qio::Context& files, std::string_view running_version) {
    // Parsed once into maps. The raw text is still needed further down, because the maps have lost
    // the order in which keys stood in the file.
    const ini::Sections sections = ini::load_text(text);
    const Section* g = ini::find_section(sections, "general");

    p.show_startup = ini::get_bool(g, "show_startup", p.show_startup);
    p.ui_scale = ini::get_f64(g, "ui_scale", p.ui_scale);
    p.vsync = ini::get_bool(g, "vsync", p.vsync);
    p.export_warn_on_overwrite = ini::get_bool(g, "export_warn_on_overwrite", p.export_warn_on_overwrite);
    // The limits apply to the fallback too: 10 in the file gives 128, and 1000000 gives 65536.
    p.max_undo_history = std::clamp<int64_t>(ini::get_int(g, "max_undo_history", p.max_undo_history), 128, 65536);
    p.enable_smooth_ui = ini::get_bool(g, "enable_smooth_ui", p.enable_smooth_ui);
    p.use_middle_click_emulation = ini::get_bool(g, "use_middle_click_emulation", p.use_middle_click_emulation);
    p.use_scroll_wheel_emulation = ini::get_bool(g, "use_scroll_wheel_emulation", p.use_scroll_wheel_emulation);
    p.use_mouse_compatibility_mode = ini::get_bool(g, "use_mouse_compatibility_mode", p.use_mouse_compatibility_mode);
    p.mouse_drag_protection_delta =
        static_cast<int32_t>(ini::get_int(g, "mouse_drag_protection_delta", p.mouse_drag_protection_delta));
    p.show_floating_viewport = ini::get_bool(g, "show_floating_viewport", p.show_floating_viewport);
    p.show_graph_tree = ini::get_bool(g, "show_graph_tree", p.show_graph_tree);
    p.play_on_load = ini::get_bool(g, "play_on_load", p.play_on_load);
    p.add_key_on_timeline_override = ini::get_bool(g, "add_key_on_timeline_override", p.add_key_on_timeline_override);
    p.timeline_autokey = ini::get_bool(g, "timeline_autokey", p.timeline_autokey);
    p.sync_timeline_to_sim = ini::get_bool(g, "sync_timeline_to_sim", p.sync_timeline_to_sim);
    p.frame_limit = ini::get_f64(g, "frame_limit", p.frame_limit);
    p.recovery_autosave_interval = ini::get_f64(g, "recovery_autosave_interval", p.recovery_autosave_interval);
    p.enable_midi_support = ini::get_bool(g, "enable_midi_support", p.enable_midi_support);
    p.midi_port = ini::get_int(g, "midi_port", p.midi_port);
    p.unlit = ini::get_bool(g, "unlit", p.unlit);
    p.old_pyrelith_path = get_text(g, "old_pyrelith_path", p.old_pyrelith_path);
    p.debug_sleep = ini::get_f64(g, "debug_sleep", p.debug_sleep);
    p.debug = ini::get_bool(g, "debug", p.debug);
    p.autoload = get_text(g, "autoload", p.autoload);
    p.template_project = get_text(g, "template_project", p.template_project);
    p.post_export_command = get_text(g, "post_export_command", p.post_export_command);
    p.last_update_available_version = get_text(g, "last_update_available_version", p.last_update_available_version);
    p.dialog_provider = get_text(g, "dialog_provider", p.dialog_provider);
    p.use_long_caption_filepath = ini::get_bool(g, "use_long_caption_filepath", p.use_long_caption_filepath);

    const Section* ui = ini::find_section(sections, "ui");
    // A slot number outside 0 .. 3 selects the first slot.
    p.layout_index = ini::get_int(ui, "layout_index", p.layout_index);
    if (p.layout_index < 0 || p.layout_index > 3) p.layout_index = 0;
    for (size_t i = 0; i < p.layouts.size(); ++i) {
        // A missing or empty layout keeps the one p already holds, so an empty text in the file
        // cannot wipe a default layout.
        const std::string_view v = ini::get_string(ui, fmt::format("layout{}", i), "");
        if (!v.empty()) p.layouts[i] = std::string(v);
    }
    p.graph_tree_split = ini::get_f64(ui, "graph_tree_split", p.graph_tree_split);
    // Unlike most settings, this one falls back to a fixed value and not to the one in p;
    // minimap_location below does the same.
    p.graph_grid_type = get_enum(ui, "graph_grid_type", Grid_Type::Dot);
    p.show_minimap = ini::get_bool(ui, "show_minimap", p.show_minimap);
    p.minimap_scale = ini::get_f64(ui, "minimap_scale", p.minimap_scale);
    p.minimap_location = get_enum(ui, "minimap_location", Anchor::Bottom_Right);

    const Section* w = ini::find_section(sections, "window");
    p.display_config = static_cast<uint32_t>(ini::get_int(w, "display_config", p.display_config));
    p.maximized = ini::get_bool(w, "maximized", p.maximized);
    // Negative positions are raised to 0, so -40 becomes 0. Width and height below are taken as
    // they come.
    p.x = std::max<int32_t>(0, static_cast<int32_t>(ini::get_int(w, "x", p.x)));
    p.y = std::max<int32_t>(0, static_cast<int32_t>(ini::get_int(w, "y", p.y)));
    p.width = static_cast<int32_t>(ini::get_int(w, "width", p.width));
    p.height = static_cast<int32_t>(ini::get_int(w, "height", p.height));

    // Fixed fallbacks, independent of p. Without the key, content_scale is 1 and startup_ui_scale
    // honours ui_scale.
    p.content_scale = ini::get_f64(g, "content_scale", 1);
    // A file without a version gives an empty text, which differs from any non-empty running
    // version and so leads to the release notes at the end of this function.
    p.version = get_text(g, "version", "");

    const Section* v = ini::find_section(sections, "viewport");
    p.show_viewport_settings = ini::get_bool(v, "show_viewport_settings", p.show_viewport_settings);
    p.show_viewport_stats = ini::get_bool(v, "show_viewport_stats", p.show_viewport_stats);
    p.show_viewport_icons = ini::get_bool(v, "show_viewport_icons", p.show_viewport_icons);
    p.show_viewport_camera_gizmo = ini::get_bool(v, "show_viewport_camera_gizmo", p.show_viewport_camera_gizmo);
    p.show_viewport_manipulator_switcher =
        ini::get_bool(v, "show_viewport_manipulator_switcher", p.show_viewport_manipulator_switcher);
    p.show_viewport_render_settings =
        ini::get_bool(v, "show_viewport_render_settings", p.show_viewport_render_settings);
    p.manip_scale = ini::get_f64(v, "manip_scale", p.manip_scale);
    p.capture_show_crop_handles = ini::get_bool(v, "capture_show_crop_handles", p.capture_show_crop_handles);

    read_quality(ini::find_section(sections, "viewport render quality"), p.viewport_quality);

    const Section* tl = ini::find_section(sections, "timeline");
    p.use_frame_units = ini::get_bool(tl, "use_frame_units", p.use_frame_units);
    p.show_modulator_output = ini::get_bool(tl, "show_modulator_output", p.show_modulator_output);

    // The list sections.
    if (const Section* s = ini::find_section(sections, "shortcuts"))
        for (const std::string& key : keys_in_file_order(text, "shortcuts", *s)) bind_shortcut(p.shortcuts, key, s->at(key));
    // Order matters to the user here, so the keys come from the raw text and not from the map.
    // Entries are appended to those p already has.
    if (const Section* s = ini::find_section(sections, "user variables"))
        for (const std::string& key : keys_in_file_order(text, "user variables", *s))
            p.user_variables.push_back({key, s->at(key)});
    for_each_indexed(ini::find_section(sections, "image dimension presets"), "preset", [&](std::string_view value) {
        // "HD, 1920, 1080" gives the name "HD", width 1920 and height 1080. The first piece is
        // there even for an empty value; a missing width or height keeps the default of the preset
        // type.
        const std::vector<std::string_view> parts = split(value, ',');
        Image_Dimension_Preset preset;
        preset.name = std::string(trim(parts[0]));
        if (parts.size() > 1) preset.width = parse_int(trim(parts[1]));
        if (parts.size() > 2) preset.height = parse_int(trim(parts[2]));
        p.image_dimension_presets.push_back(std::move(preset));
    });
    if (const Section* s = ini::find_section(sections, "last directories")) {
        for (const auto& [key, folder] : *s) {
            const std::optional<Last_Directory_Type> kind =
                qse::enum_from_name<Last_Directory_Type>(last_directory_key(key));
            // A key that names no folder type is skipped, so unknown entries in the file do no
            // harm. The enumerator's value is the index into the array.
            if (kind) p.last_directories[static_cast<size_t>(*kind)] = folder;
        }
    }
    for_each_indexed(ini::find_section(sections, "recent projects"), "project",
                     [&](std::string_view path) { update_recent_projects(p.recent_projects, path, files); });
    p.show_saved_colors = ini::get_bool(ini::find_section(sections, "color picker"), "show_saved", p.show_saved_colors);
    load_colors(ini::find_section(sections, "saved colors"), p.saved_colors);
    load_colors(ini::find_section(sections, "recent colors"), p.recent_colors);
    for_each_indexed(ini::find_section(sections, "color gradients"), "gradient", [&](std::string_view value) {
        color_gradient::Color_Gradient gradient;
        // A text that does not parse as a gradient is dropped, and the ones after it are still
        // read.
        if (color_gradient::from_string(gradient, value)) p.saved_gradients.push_back(std::move(gradient));
    });

    const Section* c = ini::find_section(sections, "camera");
    Camera_Control_Settings& cam = p.camera_control;
    cam.control_kind = get_enum(c, "control_kind", cam.control_kind);
    // The lower limits keep both sensitivities above zero: an orbit value of 0 becomes 0.001, so
    // the camera still reacts to the mouse.
    cam.pan_sensitivity = std::clamp(ini::get_f64(c, "pan_sensitivity", cam.pan_sensitivity), 1.0, 100.0);
    cam.orbit_sensitivity_degrees =
        std::clamp(ini::get_f64(c, "orbit_sensitivity_degrees", cam.orbit_sensitivity_degrees), 0.001, 15.0);
    cam.orbit_invert_y = ini::get_bool(c, "orbit_invert_y", cam.orbit_invert_y);
    cam.zoom_axis = get_enum(c, "zoom_axis", cam.zoom_axis);
    cam.zoom_invert_direction_mouse = ini::get_bool(c, "zoom_invert_direction_mouse", cam.zoom_invert_direction_mouse);
    cam.zoom_invert_direction_wheel = ini::get_bool(c, "zoom_invert_direction_wheel", cam.zoom_invert_direction_wheel);

    // The start-up window wins over the release notes.
    if (p.version != running_version) p.open_window = "Release Notes";
    if (p.show_startup) p.open_window = "#startup";
}

// ---------------------------------------------------------------- writing

std::string write_preferences(const Preferences& p, std::string_view running_version) {
    // Section names are written with capitals and looked up in lower case by read_preferences, so
    // a round trip relies on the ini reader folding them.
    Text t;
    t.section("General");
    t.put("show_startup", p.show_startup);
    t.put("ui_scale", p.ui_scale);
    t.put("vsync", p.vsync);
    t.put("export_warn_on_overwrite", p.export_warn_on_overwrite);
    t.put("max_undo_history", p.max_undo_history);
    t.put("enable_smooth_ui", p.enable_smooth_ui);
    t.put("use_middle_click_emulation", p.use_middle_click_emulation);
    t.put("use_scroll_wheel_emulation", p.use_scroll_wheel_emulation);
    t.put("use_mouse_compatibility_mode", p.use_mouse_compatibility_mode);
    t.put("mouse_drag_protection_delta", p.mouse_drag_protection_delta);
    t.put("show_floating_viewport", p.show_floating_viewport);
    t.put("show_graph_tree", p.show_graph_tree);
    t.put("play_on_load", p.play_on_load);
    t.put("add_key_on_timeline_override", p.add_key_on_timeline_override);
    t.put("timeline_autokey", p.timeline_autokey);
    t.put("sync_timeline_to_sim", p.sync_timeline_to_sim);
    t.put("frame_limit", p.frame_limit);
    t.put("recovery_autosave_interval", p.recovery_autosave_interval);
    // A constant, not p.content_scale: the saved ui_scale then takes effect at the next start, see
    // startup_ui_scale.
    t.put("content_scale", 1.0);
    // The running version, not p.version. The next start of the same version finds them equal and
    // does not open the release notes.
    t.put("version", running_version);
    t.put("enable_midi_support", p.enable_midi_support);
    t.put("midi_port", p.midi_port);
    t.put("unlit", p.unlit);
    t.put("old_pyrelith_path", p.old_pyrelith_path);
    // The settings written under a condition are left out while unset, which keeps them out of an
    // ordinary file. On reading, an absent key leaves the value that p holds beforehand.
    if (p.debug_sleep > 0) t.put("debug_sleep", p.debug_sleep);
    if (p.debug) t.put("debug", true);
    if (!p.autoload.empty()) t.put("autoload", p.autoload);
    if (!p.template_project.empty()) t.put("template_project", p.template_project);
    if (!p.post_export_command.empty()) t.put("post_export_command", p.post_export_command);
    if (!p.last_update_available_version.empty())
        t.put("last_update_available_version", p.last_update_available_version);
    t.put("dialog_provider", p.dialog_provider);
    if (p.use_long_caption_filepath) t.put("use_long_caption_filepath", true);

    t.section("UI");
    t.put("layout_index", p.layout_index);
    for (size_t i = 0; i < p.layouts.size(); ++i) t.put(fmt::format("layout{}", i), p.layouts[i]);
    t.put("graph_tree_split", p.graph_tree_split);
    t.put("graph_grid_type", p.graph_grid_type);
    t.put("show_minimap", p.show_minimap);
    t.put("minimap_scale", p.minimap_scale);
    t.put("minimap_location", p.minimap_location);

    t.section("Window");
    t.put("display_config", p.display_config);
    t.put("maximized", p.maximized);
    t.put("x", p.x);
    t.put("y", p.y);
    t.put("width", p.width);
    t.put("height", p.height);

    t.section("Viewport");
    t.put("show_viewport_settings", p.show_viewport_settings);
    t.put("show_viewport_stats", p.show_viewport_stats);
    t.put("show_viewport_icons", p.show_viewport_icons);
    t.put("show_viewport_camera_gizmo", p.show_viewport_camera_gizmo);
    t.put("show_viewport_manipulator_switcher", p.show_viewport_manipulator_switcher);
    t.put("show_viewport_render_settings", p.show_viewport_render_settings);
    t.put("manip_scale", p.manip_scale);
    t.put("capture_show_crop_handles", p.capture_show_crop_handles);

    t.section("Viewport Render Quality");
    write_quality(t, p.viewport_quality);

    t.section("Timeline");
    t.put("use_frame_units", p.use_frame_units);
    t.put("show_modulator_output", p.show_modulator_output);

    t.section("Shortcuts");
    // The list order becomes the line order, and keys_in_file_order restores it on the next load.
    for (const qui::Shortcut_Item& s : p.shortcuts) t.put_shortcut(qui::key_stroke_to_string(s.key_stroke), s.command);

    t.section("User Variables");
    for (const User_Variable& u : p.user_variables)
        if (!u.name.empty()) t.put(u.name, u.value);

    t.section("Image Dimension Presets");
    for (size_t i = 0; i < p.image_dimension_presets.size(); ++i) {
        const Image_Dimension_Preset& preset = p.image_dimension_presets[i];
        std::string name = preset.name;
        // The comma separates the three fields, so one inside a name would shift width and height
        // on reading. "A,B" is stored as "AB".
        std::erase(name, ',');
        t.put(fmt::format("preset{}", i), fmt::format("{}, {}, {}", name, preset.width, preset.height));
    }

    t.section("Last Directories");
    // Relies on the enumerators having the values 0 to last_directory_type_count - 1, since k is
    // both the array index and the enumerator.
    for (size_t k = 0; k < last_directory_type_count; ++k)
        if (!p.last_directories[k].empty())
            t.put(qse::enum_name(static_cast<Last_Directory_Type>(k)), p.last_directories[k]);

    t.section("Recent Projects");
    // Oldest first, as in the list. Reading passes the entries to update_recent_projects one by
    // one, which appends each, so the order survives.
    for (size_t i = 0; i < p.recent_projects.size(); ++i) t.put(fmt::format("project{}", i), p.recent_projects[i]);

    t.section("Color Picker");
    t.put("show_saved", p.show_saved_colors);
    write_colors(t, "Saved Colors", p.saved_colors);
    write_colors(t, "Recent Colors", p.recent_colors);

    t.section("Color Gradients");
    for (size_t i = 0; i < p.saved_gradients.size(); ++i)
        if (std::optional<std::string> text = color_gradient::to_string(p.saved_gradients[i]))
            t.put(fmt::format("gradient{}", i), *text);

    t.section("Camera");
    const Camera_Control_Settings& cam = p.camera_control;
    t.put("control_kind", cam.control_kind);
    t.put("pan_sensitivity", cam.pan_sensitivity);
    t.put("orbit_sensitivity_degrees", cam.orbit_sensitivity_degrees);
    t.put("orbit_invert_y", cam.orbit_invert_y);
    t.put("zoom_axis", cam.zoom_axis);
    t.put("zoom_invert_direction_mouse", cam.zoom_invert_direction_mouse);
    t.put("zoom_invert_direction_wheel", cam.zoom_invert_direction_wheel);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // text would be copied.
    return std::move(t.out);
}

// ---------------------------------------------------------------- the file

namespace {

// Checks the byte structure: the lead byte tells how many bytes of the form 10xxxxxx must follow.
// For C3 A9 the lead gives n = 1, A9 fits, and i moves on by 2. A continuation byte in lead
// position, such as 80, matches no case and fails.
bool valid_utf8(std::span<const uint8_t> b) {
    for (size_t i = 0; i < b.size();) {
        const uint8_t c = b[i];
        size_t n = 0;
        if (c < 0x80)
            n = 0;
        else if ((c & 0xE0) == 0xC0)
            n = 1;
        else if ((c & 0xF0) == 0xE0)
            n = 2;
        else if ((c & 0xF8) == 0xF0)
            n = 3;
        else
            return false;
        // Catches a sequence cut off by the end of the data before the loop below reads past it.
        // As i is less than the size, the subtraction cannot wrap.
        if (n > b.size() - i - 1) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// What the writer never produces and a torn or overwritten file shows.
bool looks_torn(std::span<const uint8_t> b) {
    // An empty file counts as intact and simply gives the defaults.
    if (b.empty()) return false;
    if (std::find(b.begin(), b.end(), uint8_t{0}) != b.end()) return true;
    // A write that broke off usually ends in the middle of a line. A file edited by hand and saved
    // without a final line feed is treated the same way and is also set aside.
    if (b.back() != '\n') return true;
    return !valid_utf8(b);
}

// Renames the file to "<name>.damaged-<seconds>"; false when it cannot be.
bool keep_aside(qio::Context& files, std::string_view path) {
    // std::rename knows nothing of the path forms qio accepts, so the path must first resolve to
    // an absolute native one; otherwise nothing is renamed.
    const std::optional<std::string> native = qio::path_absname(files, path);
    if (!native || native->empty() || native->front() != '/') return false;
    // The seconds since 1970 in the name keep copies from different occasions apart.
    const std::string aside = fmt::format("{}.damaged-{}", *native, static_cast<int64_t>(std::time(nullptr)));
    if (std::rename(native->c_str(), aside.c_str()) != 0) {
        qts::log_error("The preferences file '{}' could not be kept aside as '{}'", *native, aside);
        return false;
    }
    qts::log_warn("The preferences file '{}' was damaged; it was kept as '{}' and its readable settings are used",
                  *native, aside);
    return true;
}

}  // namespace

// Fills p in every case, from an empty text if need be. The result is true for an intact file and
// also for one that does not exist, as on a first start; it is false when the file was unreadable
// or looked damaged, whether or not it could be set aside.
bool load_config(Preferences& p, qio::Context& files, std::string_view running_version, std::string_view path) {
    qts::log_info("Trying to load config file: {}", path);
    std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(files, path);
    bool intact = true;
    if (!bytes) {
        if (qio::exists(files, path)) {
            qts::log_warn("The preferences file '{}' exists but cannot be read", path);
            // Moved out of the way so that the next save_config does not replace the user's
            // settings with defaults.
            keep_aside(files, path);
            intact = false;
        }
        // An empty buffer lets the missing file take the same path as a present one, so the
        // fallbacks and the choice of the opening window still apply.
        bytes.emplace();
    } else if (looks_torn(*bytes)) {
        // The bytes are already in memory, so renaming the file does not affect the parsing below,
        // which recovers what is still readable.
        keep_aside(files, path);
        intact = false;
    }
    read_preferences(p, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), files,
                     running_version);
    qts::log_info("Loaded config");
    return intact;
}

bool save_config(const Preferences& p, qio::Context& files, std::string_view running_version, std::string_view path) {
    qts::log_info("Saving to config file: {}", path);
    // The complete text exists before the file is touched. p.version is not used; the running
    // version goes into the file.
    const std::string text = write_preferences(p, running_version);
    if (!qio::write_entire_file(files, path, qio::as_bytes(text))) {
        qts::log_error("The preferences could not be written to '{}'; the previous file is unchanged", path);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- lists

std::optional<std::string> absolute_path(qio::Context& files, std::string_view path) {
    // For "/a/b/c.txt" where just "/a" exists, the loop collects "c.txt" and "b", resolves "/a",
    // and joins them to "/a/b/c.txt". A path whose file has not been created yet thus still gets
    // an absolute form.
    if (path.empty()) return std::nullopt;
    // The nearest folder that exists gives the absolute form; the names
    // below it are joined as they are.
    std::string head(path);
    std::vector<std::string> names;
    // The bound ends the walk even if the folder name keeps changing without reaching a root.
    for (int depth = 0; depth < 256; ++depth) {
        if (std::optional<std::string> a = qio::path_absname(files, head)) {
            std::string out = std::move(*a);
            // The names were collected from the last one upwards, so they are joined in reverse.
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                if (out.empty() || out.back() != '/') out += '/';
                out += *it;
            }
            return out;
        }
        std::string base = qio::path_basename(files, head);
        std::string dir = qio::path_dirname(files, head);
        // Stops at a root, or at "." and "..", which cannot be appended as plain names to a
        // resolved folder.
        if (base.empty() || base == "." || base == ".." || base == "/" || dir == head) break;
        names.push_back(std::move(base));
        head = std::move(dir);
    }
    // With no existing folder found, a rooted path is at least tidied as text. A relative one has
    // nothing to start from and gives no result.
    if (path.front() == '/') return qio::path_clean(path);
    return std::nullopt;
}

// Keeps the list free of duplicates with the newest entry last: adding a to [a, b, c] gives [b, c,
// a]. Above max_recent_projects the oldest entries, at the front, go first. Comparison is by
// absolute form, so two spellings of one path that resolve alike count as one; a path that does
// not resolve is ignored.
void update_recent_projects(std::vector<std::string>& recent, std::string_view path, qio::Context& files) {
    const std::optional<std::string> absolute = absolute_path(files, path);
    if (!absolute) return;
    const std::optional<std::string> recovery = absolute_path(files, recovery_file_path);
    // The recovery file is not a project the user chose, so opening it leaves the list alone.
    if (recovery && *recovery == *absolute) return;
    std::erase(recent, *absolute);
    recent.push_back(*absolute);
    while (recent.size() > max_recent_projects) recent.erase(recent.begin());
}

// Remembers the folder that contains the path, not the path itself. The returned reference points
// into dirs and is valid as long as that array is.
const std::string& set_last_directory(std::array<std::string, last_directory_type_count>& dirs,
                                      Last_Directory_Type kind, std::string_view path, qio::Context& files) {
    std::string& slot = dirs[static_cast<size_t>(kind)];
    const std::optional<std::string> absolute = absolute_path(files, path);
    // Without a rooted native form the folder is taken from the path as it was given.
    if (absolute && !absolute->empty() && absolute->front() == '/')
        slot = qio::path_dirname(files, *absolute);
    else
        slot = qio::path_dirname(files, path);
    return slot;
}

std::string dialog_start_directory(const std::array<std::string, last_directory_type_count>& dirs,
                                   Last_Directory_Type kind) {
    const std::string& d = dirs[static_cast<size_t>(kind)];
    return d.empty() ? std::string("exe://") : d;
}

// Keeps at most one command per key stroke when the list starts out that way. A known stroke gets
// the new command in its old place, so bindings from the file override defaults already in the
// list; a new stroke goes to the end, and text that is not a key stroke is ignored.
void bind_shortcut(std::vector<qui::Shortcut_Item>& shortcuts, std::string_view key_text, std::string_view command) {
    const std::optional<qui::Key_Stroke> stroke = qui::string_to_key_stroke(key_text);
    if (!stroke) return;
    for (qui::Shortcut_Item& s : shortcuts) {
        if (s.key_stroke == *stroke) {
            s.command = std::string(command);
            return;
        }
    }
    shortcuts.push_back({*stroke, std::string(command)});
}

// ---------------------------------------------------------------- export path variables

std::string date_string(std::time_t t) {
    using namespace std::chrono;
    // The day is counted in UTC, not local time, so the date may differ from the wall calendar
    // near midnight. floor rounds towards the past also before 1970: 86400 gives 1970-01-02 and -1
    // gives 1969-12-31.
    const sys_days day = floor<days>(system_clock::from_time_t(t));
    const year_month_day ymd(day);
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Keys carry the complete "$(name)" form, ready to be searched for in a path. project_path may be
// empty for a project not yet saved, and variation_index counts from 0.
std::map<std::string, std::string> get_global_and_user_variables(std::span<const User_Variable> user_variables,
                                                                 std::string_view project_path,
                                                                 int64_t variation_index, std::string_view version,
                                                                 std::time_t now, qio::Context& files) {
    std::map<std::string, std::string> vars;
    // Entered first, so a user variable named like a built-in one, such as "date", is overwritten
    // below. Of two user variables with the same name the later one wins.
    for (const User_Variable& u : user_variables) vars["$(" + u.name + ")"] = u.value;
    if (project_path.empty()) {
        vars["$(project)"] = "Untitled";
        vars["$(projectdir)"] = ".";
    } else {
        const std::string base = qio::path_basename(files, project_path);
        // Cuts at the first dot, not the last: "shot.v2.ext" gives "shot". Without a dot, find
        // returns npos and the whole name is kept.
        vars["$(project)"] = base.substr(0, base.find('.'));
        vars["$(projectdir)"] = qio::path_dirname(files, project_path);
    }
    vars["$(date)"] = date_string(now);
    std::string app_version(version);
    // "1.2.3" becomes "1_2_3", so the version adds no dots to a file name.
    std::replace(app_version.begin(), app_version.end(), '.', '_');
    vars["$(appversion)"] = app_version;
    // Shown counting from 1. Index 4 gives "5" for the plain and the "#" form, then "05", "005"
    // and "0005". The widths are minimums, so 123 under "##" stays "123".
    const int64_t number = variation_index + 1;
    vars["$(variation)"] = fmt::format("{}", number);
    vars["$(variation#)"] = vars["$(variation)"];
    vars["$(variation##)"] = fmt::format("{:02d}", number);
    vars["$(variation###)"] = fmt::format("{:03d}", number);
    vars["$(variation####)"] = fmt::format("{:04d}", number);
    return vars;
}

}  // namespace pyrelith
