/*
 * Turns INI text into a Preferences and back, and keeps the file on disk in step with other runs
 * of the program. load_config reads the bytes, puts a damaged file aside, fills the struct through
 * read_preferences and stores the writer's text for that state in as_read. Tables of Row entries
 * serve both directions for single values, lists have their own code, and lines with keys not read
 * here travel in kept_lines until Text writes them back. save_config must come after a load to be
 * able to merge: it takes as_read as the base of a three-way merge when the file has changed
 * meanwhile. The rest looks after recent projects, last directories and shortcuts, and builds the
 * variables for export paths.
 */
#include "main/project/preferences.hpp"

#include "ini/ini.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "qui/shortcuts.hpp"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace pyrelith {

double startup_ui_scale(const Preferences& p) { return p.content_scale == 1 ? p.ui_scale : 1.0; }
int swap_interval(const Preferences& p) { return p.vsync ? -1 : 0; }

// Shortest text that reads back as the same double, independent of the locale. Decimal exponents
// from -4 to 5 are written in fixed form and the others in scientific form: 100000 stays "100000",
// 1000000 becomes "1e+06", 0.0001 stays "0.0001" and 0.00001 becomes "1e-05".
std::string format_f64(double v) {
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
    const size_t e = s.find('e');
    if (e == std::string_view::npos) return std::string(s);  // inf, nan
    // The exponent is copied into a std::string because atoi needs a terminating NUL, which a view
    // into `buf` does not have. atoi accepts the sign, so "+05" gives 5.
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    if (exponent >= -4 && exponent <= 5) {
        // Overwrites `buf`, which `s` looks into, so `s` must not be used from here on. With the
        // exponent limited to -4 .. 5 the shortest digits fit well within 64 bytes.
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
    // A name the enum does not know falls back to `def` just as a missing key does, so a misspelt
    // value costs only that one setting.
    const std::string_view text = ini::get_string(s, key, "");
    return qse::enum_from_name<E>(text).value_or(def);
}

std::string get_text(const Section* s, std::string_view key, std::string_view def) {
    return std::string(ini::get_string(s, key, def));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Empty fields are kept, and the result has at least one element: "a,,b" gives "a", "" and "b",
// and an empty text gives one empty view. Callers rely on this when they take parts[0] unchecked.
// The views look into the storage behind `s`, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t p = s.find(at);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return out;
}

// An integer as the typed reads take it (sign, base prefixes, "_"); 0 when
// the text is none.
int64_t parse_int(std::string_view text) {
    // A throwaway section with the single key "v" sends the text through ini::get_int, so numbers
    // inside a preset follow the same syntax as numbers that stand alone.
    Section one{{"v", std::string(text)}};
    return ini::get_int(&one, "v", 0);
}

// The numeric beginning of a text, 0 when there is none or it is not finite.
double parse_f64_prefix(std::string_view text) {
    double v = 0;
    // from_chars stops at the first character that does not fit, so "0.5x" gives 0.5. It skips no
    // leading blanks and takes no "+", so " 1" and "+1" give 0, and a number too large for a
    // double reports an error and gives 0 as well.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc{} || !std::isfinite(v)) return 0;
    return v;
}

// Calls `fn` with the value of "<word>0", "<word>1", ... up to the first gap.
template <class Fn>
void for_each_indexed(const Section* s, std::string_view word, Fn fn) {
    // Counting replaces a walk over the map, which gives the entries in numeric order, so
    // "color10" comes after "color9". With color0, color1 and color3 present, `fn` sees two
    // values. The parsed keys are lower-cased, so `word` has to be passed in lower case.
    if (!s) return;
    for (size_t i = 0;; ++i) {
        auto it = s->find(fmt::format("{}{}", word, i));
        if (it == s->end()) break;
        fn(std::string_view(it->second));
    }
}

void load_colors(const Section* s, std::vector<Color>& list) {
    for_each_indexed(s, "color", [&](std::string_view value) {
        const std::vector<std::string_view> parts = split(value, ' ');
        // Components the text does not give stay 0: "0.5 0.25" becomes {0.5, 0.25, 0, 0}. Parts
        // after the fourth are ignored. Two blanks in a row make an empty part, which counts as a
        // component of 0.
        Color c{};
        for (size_t k = 0; k < 4 && k < parts.size(); ++k) c[k] = parse_f64_prefix(parts[k]);
        list.push_back(c);
    });
}

// The list as recording every entry in file order would leave it: the last
// `max_recent_projects` different absolute paths, oldest first. Only those
// are resolved, walking from the newest, so a file with any number of
// entries reads in the time of the list's own size.
void read_recent_projects(const Section* s, std::vector<std::string>& recent, qio::Context& files) {
    std::vector<std::string_view> entries;
    for_each_indexed(s, "project", [&](std::string_view path) { entries.push_back(path); });
    std::vector<std::string> newest_first;
    std::unordered_set<std::string> taken;
    // Walking from the newest entry lets the loop stop once the list is full, so older paths are
    // never looked up on disk. Entries A, B, A give newest_first = {A, B}: the older A is turned
    // away by `taken`.
    for (auto it = entries.rbegin(); it != entries.rend() && newest_first.size() < max_recent_projects; ++it) {
        std::optional<std::string> absolute = absolute_path(files, *it);
        // The insert into `taken` comes last, so it records only paths that are really used. A
        // path that cannot be resolved or names a recovery file takes up none of the list's
        // places.
        if (!absolute || is_recovery_file(*absolute) || !taken.insert(*absolute).second) continue;
        newest_first.push_back(std::move(*absolute));
    }
    // Turns the order round again so that the newest path ends up last, as update_recent_projects
    // leaves it. A path that `recent` already holds moves to the end rather than appearing twice.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        std::erase(recent, *it);
        recent.push_back(std::move(*it));
        while (recent.size() > max_recent_projects) recent.erase(recent.begin());
    }
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched and the length stays the same.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The keys of a section in the order the text holds them: the parsed form is
// a map, and keyed lists keep the user's order across a rewrite.
std::vector<std::string> keys_in_file_order(std::span<const ini::Line> lines, std::string_view section,
                                            const Section& parsed, bool keep_case = false) {
    // `section` has to be given in lower case, since only the line's side is lowered here. A key
    // named twice stands at the place of its first line, and with `keep_case` in that line's
    // spelling, while the caller takes the value from the parsed map.
    std::vector<std::string> out;
    // The keys taken so far, so that each line costs the same however many
    // came before it.
    std::unordered_set<std::string> taken;
    for (const ini::Line& line : lines)
        if (lower(line.section) == section && parsed.contains(line.key) && taken.insert(line.key).second)
            out.push_back(keep_case ? std::string(line.key_text) : line.key);
    return out;
}

// Parsed keys are lower-cased but the enum names are not, so the capitals are put back at the
// start and after each "_": "some_folder" becomes "Some_Folder". An enumerator of
// Last_Directory_Type has to follow this pattern, or its saved folder will not be found again.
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

// A kept line the file can hold as it was: UTF-8 without NUL bytes, and not
// starting with a byte order mark (which would hide its key).
bool holdable(std::string_view line) {
    return qts::valid_utf8(line) && line.find('\0') == std::string_view::npos &&
           !line.starts_with(qts::utf8_byte_order_mark);
}

using Kept_Line = Preferences::Kept_Line;

// Builds the file text one section after another. section() first puts the previous section's kept
// lines under it and then opens the next header, the put calls append to the open section, and
// finish() has to be the last call, since it writes the final section's kept lines and the
// sections nobody opened. Constructed without arguments it is a plain buffer for key lines, which
// is how with_current_window uses it.
struct Text {
    std::string out;
    // The lines kept from the file, each written once: with the section it
    // stood in, else (a section this version does not write) at the end.
    std::span<const Kept_Line> kept;
    std::unordered_map<std::string, std::vector<size_t>> kept_by_section;  // lower-cased name -> lines
    std::vector<std::string> kept_sections;                                // lower-cased, in file order
    // Receives a description of what could not be written. Null means that the caller does not
    // want to know, and leave_out then does nothing.
    std::vector<std::string>* left_out = nullptr;
    // Empty until the first section() call, so that call writes lines kept under an empty section
    // name above the first header, where they still belong to no section.
    std::string current;  // the section being written, lower-cased

    explicit Text(std::span<const Kept_Line> kept_lines = {}, std::vector<std::string>* left = nullptr)
        : kept(kept_lines), left_out(left) {
        for (size_t i = 0; i < kept.size(); ++i) {
            std::string name = lower(kept[i].section);
            std::vector<size_t>& lines = kept_by_section[name];
            // An empty list means that this is the section's first kept line, so the name is
            // recorded once and in file order. The map holds its own copy of the name as its key,
            // so `name` can be moved away here.
            if (lines.empty()) kept_sections.push_back(std::move(name));
            lines.push_back(i);
        }
    }

    void section(std::string_view name) {
        // Has to happen before the new header is written, because the kept lines belong to the
        // section that is still open. After the header they would read back as keys of the next
        // section.
        put_kept(current);
        header(name);
        current = lower(name);
    }
    void header(std::string_view name) {
        // Separates sections by a blank line without putting one at the top of the file.
        if (!out.empty()) out += '\n';
        out += '[';
        out += name;
        out += "]\n";
    }
    void leave_out(std::string what) {
        if (left_out) left_out->push_back(std::move(what));
    }
    // The kept lines of a section (lower-cased); each section's once.
    void put_kept(const std::string& section) {
        const auto found = kept_by_section.find(section);
        if (found == kept_by_section.end()) return;
        for (const size_t i : found->second) {
            const Kept_Line& k = kept[i];
            // A line that can stand in the file is copied byte for byte, comments and spacing
            // included. Otherwise it is rebuilt from its key and value, and only when that is
            // refused too is it reported and dropped.
            if (holdable(k.line)) {
                out += k.line;
                out += '\n';
            } else if (!holdable(k.key) || !ini::write_value(out, k.key, k.value)) {
                leave_out(fmt::format("the line {} of [{}]", qts::quoted(k.line), qts::printable_text(k.section)));
            }
        }
        // Removing the entry is what makes a section's kept lines appear once, and it leaves
        // finish() with just the sections that have not been written.
        kept_by_section.erase(found);
    }
    // The end of the text: the kept lines of the last section, then the
    // sections this version does not write, in the file's order.
    void finish() {
        put_kept(current);
        for (const std::string& name : kept_sections) {
            // A name that is no longer in the map was already written by section() or by the call
            // above.
            const auto found = kept_by_section.find(name);
            if (found == kept_by_section.end()) continue;
            const std::string& as_written = kept[found->second.front()].section;
            // Without a usable header the lines would fall into the section before them, so the
            // whole section is dropped and reported as one item.
            if (!holdable(as_written)) {
                leave_out(fmt::format("the section [{}]", qts::printable_text(as_written)));
                kept_by_section.erase(found);
                continue;
            }
            header(as_written);
            current = name;
            put_kept(name);
        }
    }
    void put(std::string_view key, bool v) { ini::write_value(out, key, v); }
    void put(std::string_view key, int64_t v) { ini::write_value(out, key, v); }
    void put(std::string_view key, int32_t v) { ini::write_value(out, key, v); }
    // Widened rather than cast to a signed 32-bit number, so 4294967295 is written as such and not
    // as -1.
    void put(std::string_view key, uint32_t v) { ini::write_value(out, key, static_cast<int64_t>(v)); }
    void put(std::string_view key, double v) { ini::write_value(out, key, std::string_view(format_f64(v))); }
    void put(std::string_view key, std::string_view v) { ini::write_value(out, key, v); }
    void put(std::string_view key, const std::string& v) { put(key, std::string_view(v)); }
    // Without this overload a string literal would pick the bool one, because pointer to bool is a
    // standard conversion and beats the conversion to string_view, and the file would say true
    // instead of the text.
    void put(std::string_view key, const char* v) { put(key, std::string_view(v)); }
    template <qse::Named_Enum E>
    void put(std::string_view key, E v) {
        put(key, qse::enum_name(v));
    }
    // A key the line writer refuses only because it holds "=" (the key-stroke
    // text of the equals key) still reads back when "=" is not preceded by a
    // blank and the key cannot be taken for a section or a comment.
    void put_shortcut(std::string_view key, std::string_view command) {
        if (ini::write_value(out, key, command)) return;
        if (key.empty() || key.front() == ';' || key.front() == '[' || key.find(" =") != std::string_view::npos ||
            key != trim(key) || key.find('"') != std::string_view::npos)
            return;
        std::string line;
        if (!ini::write_value(line, "k", command)) return;
        // A control byte such as a newline inside the key would break the line in two. The cast
        // matters where char is signed: the bytes of non-ASCII characters would be negative and
        // would count as control bytes.
        if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return;
        out += key;
        out += std::string_view(line).substr(1);
    }
};

// ---------------------------------------------------------------- scalar keys

// One key of a section with single values: its name and the member it
// lives in; the same row reads and writes it, so the two cannot drift apart.
template <class T>
struct Row {
    std::string_view key;
    // Plain function pointers hide the member's type, so rows for bool, number, text and enum
    // members all fit into one array.
    void (*read)(T& owner, const Section* s, std::string_view key);
    void (*write)(const T& owner, Text& t, std::string_view key);
};

// Takes a pointer-to-member type apart into its class and the member's type, so row() can work out
// both from the member alone. The primary template has no body, so anything other than a member
// pointer fails to compile.
template <class M>
struct Member_Of;
template <class T, class V>
struct Member_Of<V T::*> {
    using owner = T;
    using value = V;
};

template <class V>
V get_typed(const Section* s, std::string_view key, const V& def) {
    // bool is tested before the rest because it is an integral type too and would otherwise fall
    // into the number branch at the end.
    if constexpr (std::is_same_v<V, bool>) {
        return ini::get_bool(s, key, def);
    } else if constexpr (std::is_same_v<V, double>) {
        return ini::get_f64(s, key, def);
    } else if constexpr (std::is_same_v<V, std::string>) {
        return get_text(s, key, def);
    } else if constexpr (std::is_enum_v<V>) {
        return get_enum(s, key, def);
    } else {
        static_assert(std::is_integral_v<V>);
        // Read at 64 bits first, so that a number too large for the field is still seen at full
        // size below.
        const int64_t v = ini::get_int(s, key, static_cast<int64_t>(def));
        // A number the field cannot hold would wrap (4294967396 as 100).
        if constexpr (sizeof(V) < sizeof(int64_t) || std::is_unsigned_v<V>) {
            // std::cmp_less and std::cmp_greater compare by mathematical value. A plain comparison
            // of -1 with an unsigned limit would turn the -1 into a huge number. For an int32_t
            // field 4294967396 lies above 2147483647, so `def` is kept.
            if (std::cmp_less(v, std::numeric_limits<V>::min()) || std::cmp_greater(v, std::numeric_limits<V>::max())) {
                qts::log_warn("The preference {} = {} is out of range; the default {} is used", key,
                              ini::get_string(s, key, ""), def);
                return def;
            }
        }
        return static_cast<V>(v);
    }
}

template <auto M>
Row<typename Member_Of<decltype(M)>::owner> row(std::string_view key) {
    using O = typename Member_Of<decltype(M)>::owner;
    using V = typename Member_Of<decltype(M)>::value;
    // The member is a template argument, so neither lambda captures anything and both convert to
    // the pointers Row needs. Reading passes the member's present value as the default, so a
    // missing key leaves the owner as it was.
    return {key, [](O& o, const Section* s, std::string_view k) { o.*M = get_typed<V>(s, k, o.*M); },
            [](const O& o, Text& t, std::string_view k) {
                if constexpr (std::is_same_v<V, uint32_t>)
                    t.put(k, static_cast<int64_t>(o.*M));
                else
                    t.put(k, o.*M);
            }};
}

template <class T, size_t N>
void read_rows(const std::array<Row<T>, N>& rows, T& owner, const Section* s) {
    for (const Row<T>& r : rows) r.read(owner, s, r.key);
}
// The order of the array is the order of the lines in the file, so moving a row changes the layout
// of the text that is written.
template <class T, size_t N>
void write_rows(const std::array<Row<T>, N>& rows, const T& owner, Text& t) {
    for (const Row<T>& r : rows) r.write(owner, t, r.key);
}

using P = Preferences;

// "General" up to "recovery_autosave_interval"; "content_scale" and
// "version" follow, then the rest of the keys written always.
const std::array<Row<P>, 18> general_rows = {
    row<&P::show_startup>("show_startup"),
    row<&P::ui_scale>("ui_scale"),
    row<&P::vsync>("vsync"),
    row<&P::export_warn_on_overwrite>("export_warn_on_overwrite"),
    row<&P::max_undo_history>("max_undo_history"),
    row<&P::enable_smooth_ui>("enable_smooth_ui"),
    row<&P::use_middle_click_emulation>("use_middle_click_emulation"),
    row<&P::use_scroll_wheel_emulation>("use_scroll_wheel_emulation"),
    row<&P::use_mouse_compatibility_mode>("use_mouse_compatibility_mode"),
    row<&P::mouse_drag_protection_delta>("mouse_drag_protection_delta"),
    row<&P::show_floating_viewport>("show_floating_viewport"),
    row<&P::show_graph_tree>("show_graph_tree"),
    row<&P::play_on_load>("play_on_load"),
    row<&P::add_key_on_timeline_override>("add_key_on_timeline_override"),
    row<&P::timeline_autokey>("timeline_autokey"),
    row<&P::sync_timeline_to_sim>("sync_timeline_to_sim"),
    row<&P::frame_limit>("frame_limit"),
    row<&P::recovery_autosave_interval>("recovery_autosave_interval"),
};
const std::array<Row<P>, 4> general_later_rows = {
    row<&P::enable_midi_support>("enable_midi_support"),
    row<&P::midi_port>("midi_port"),
    row<&P::unlit>("unlit"),
    row<&P::old_pyrelith_path>("old_pyrelith_path"),
};
// Written only when they differ from their "off" value.
const std::array<Row<P>, 7> general_optional_rows = {
    row<&P::debug_sleep>("debug_sleep"),
    row<&P::debug>("debug"),
    row<&P::autoload>("autoload"),
    row<&P::template_project>("template_project"),
    row<&P::post_export_command>("post_export_command"),
    row<&P::last_update_available_version>("last_update_available_version"),
    row<&P::dialog_provider>("dialog_provider"),
};
// These rows are written in two places: for the whole file, and alone by with_current_window when
// it swaps the window lines inside an older text.
const std::array<Row<P>, 6> window_rows = {
    row<&P::display_config>("display_config"), row<&P::maximized>("maximized"), row<&P::x>("x"),
    row<&P::y>("y"),           row<&P::width>("width"),           row<&P::height>("height"),
};
const std::array<Row<P>, 8> viewport_rows = {
    row<&P::show_viewport_settings>("show_viewport_settings"),
    row<&P::show_viewport_stats>("show_viewport_stats"),
    row<&P::show_viewport_icons>("show_viewport_icons"),
    row<&P::show_viewport_camera_gizmo>("show_viewport_camera_gizmo"),
    row<&P::show_viewport_manipulator_switcher>("show_viewport_manipulator_switcher"),
    row<&P::show_viewport_render_settings>("show_viewport_render_settings"),
    row<&P::manip_scale>("manip_scale"),
    row<&P::capture_show_crop_handles>("capture_show_crop_handles"),
};
const std::array<Row<P>, 2> timeline_rows = {
    row<&P::use_frame_units>("use_frame_units"),
    row<&P::show_modulator_output>("show_modulator_output"),
};
using Q = Render_Quality_Settings;
const std::array<Row<Q>, 14> quality_rows = {
    row<&Q::lighting_quality>("lighting_quality"),
    row<&Q::checkerboard_rendering>("checkerboard_rendering"),
    row<&Q::disable_checkerboard_part>("disable_checkerboard_part"),
    row<&Q::raymarch_tricubic>("raymarch_tricubic"),
    row<&Q::raymarch_tricubic_smoke>("raymarch_tricubic_smoke"),
    row<&Q::raymarch_tricubic_shadows>("raymarch_tricubic_shadows"),
    row<&Q::raymarch_tricubic_intensity>("raymarch_tricubic_intensity"),
    row<&Q::raymarch_tricubic_ambient>("raymarch_tricubic_ambient"),
    row<&Q::raymarch_HQgradients>("raymarch_hqgradients"),
    row<&Q::raymarch_step_len>("raymarch_step_len"),
    row<&Q::raymarch_dithering>("raymarch_dithering"),
    row<&Q::raymarch_dithering_intensity>("raymarch_dithering_intensity"),
    row<&Q::SDF_aa>("SDF_aa"),
    row<&Q::SOIT_quality>("SOIT_quality"),
};
using C = Camera_Control_Settings;
const std::array<Row<C>, 7> camera_rows = {
    row<&C::control_kind>("control_kind"),
    row<&C::pan_sensitivity>("pan_sensitivity"),
    row<&C::orbit_sensitivity_degrees>("orbit_sensitivity_degrees"),
    row<&C::orbit_invert_y>("orbit_invert_y"),
    row<&C::zoom_axis>("zoom_axis"),
    row<&C::zoom_invert_direction_mouse>("zoom_invert_direction_mouse"),
    row<&C::zoom_invert_direction_wheel>("zoom_invert_direction_wheel"),
};

using W = Web_Addresses;
// The keys differ from the member names here. The key is the file format: renaming a member
// changes no file, while renaming a key leaves the user's old line unread.
const std::array<Row<W>, 13> home_rows = {
    row<&W::tutorial_list>("tutorial_videos_url"),
    row<&W::stream_list>("stream_videos_url"),
    row<&W::channel_feed>("channel_feed_url"),
    row<&W::channel_id>("channel_id"),
    row<&W::player_prefix>("player_link_prefix"),
    row<&W::watch_page>("watch_page_url"),
    row<&W::thumbnail>("video_thumbnail_url"),
    row<&W::discord>("discord_url"),
    row<&W::forum>("forum_url"),
    row<&W::facebook>("facebook_url"),
    row<&W::youtube>("youtube_url"),
    row<&W::linkedin>("linkedin_url"),
    row<&W::x>("x_url"),
};

// Colours are written as quoted texts of four numbers.
void write_colors(Text& t, std::string_view section, const std::vector<Color>& colors) {
    // Numbered from 0 without gaps, since load_colors stops at the first missing number. The line
    // is put together by hand, which works because format_f64 yields no quotes. The colour {1,
    // 0.5, 0, 1} gives color0 = "1 0.5 0 1".
    t.section(section);
    for (size_t i = 0; i < colors.size(); ++i) {
        const Color& c = colors[i];
        fmt::format_to(std::back_inserter(t.out), "color{} = \"{} {} {} {}\"\n", i, format_f64(c[0]),
                       format_f64(c[1]), format_f64(c[2]), format_f64(c[3]));
    }
}

}  // namespace

// ---------------------------------------------------------------- reading

double autosave_interval(double seconds) {
    // Written as a negated comparison so that NaN ends up here as well, along with zero and
    // negative numbers. A positive interval is rounded to whole seconds and then raised to the
    // minimum.
    if (!(seconds > 0)) return 0;
    return std::max(min_autosave_interval, std::round(seconds));
}

namespace {

// Whether `key` is "<word><n>" with `n` written as the writer writes an index.
bool indexed_key(std::string_view key, std::string_view word) {
    // "color0" and "color10" match, while "color", "color01" and "color1x" do not. Keys that fail
    // are not counted as list entries, so in sections such as "saved colors" they are carried
    // along as kept lines.
    if (!key.starts_with(word)) return false;
    const std::string_view n = key.substr(word.size());
    return !n.empty() && (n.size() == 1 || n.front() != '0') &&
           std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T, size_t N>
bool has_row(const std::array<Row<T>, N>& rows, std::string_view key) {
    // Only the row's key is lowered, because some rows have capitals, such as "SDF_aa", while
    // `key` arrives in lower case already.
    const auto same = [&](const Row<T>& r) {
        return std::equal(r.key.begin(), r.key.end(), key.begin(), key.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    return std::any_of(rows.begin(), rows.end(), same);
}

// Whether this version reads the key of a section (both lower-cased);
// every other key line is kept as it was.
bool owned_key(std::string_view section, std::string_view key) {
    // This has to agree with read_preferences and write_preferences. A key that is written there
    // but missing here would come out twice, once from the setting and once as a kept line. A key
    // listed here but not read would vanish at the next save.
    const auto one_of = [&](std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    if (section == "general")
        return has_row(general_rows, key) || has_row(general_later_rows, key) || has_row(general_optional_rows, key) ||
               one_of({"content_scale", "version", "use_long_caption_filepath", "allow_network_paths"});
    // "layout" plus one digit makes 7 characters, so layout0 to layout3 are read here, and a line
    // such as layout4 is kept as it stands.
    if (section == "ui")
        return (indexed_key(key, "layout") && key.size() == 7 && key.back() < '4') ||
               one_of({"layout_index", "graph_tree_split", "graph_grid_type", "show_minimap", "minimap_scale",
                       "minimap_location"});
    if (section == "window") return has_row(window_rows, key);
    if (section == "viewport") return has_row(viewport_rows, key);
    if (section == "viewport render quality") return has_row(quality_rows, key);
    if (section == "timeline") return has_row(timeline_rows, key);
    if (section == "camera") return has_row(camera_rows, key);
    if (section == "home") return has_row(home_rows, key);
    if (section == "color picker") return key == "show_saved";
    // A binding of a key this version cannot name is a later version's.
    if (section == "shortcuts") return qui::string_to_key_stroke(key).has_value();
    if (section == "user variables") return true;
    if (section == "last directories")
        return qse::enum_from_name<Last_Directory_Type>(last_directory_key(key)).has_value();
    if (section == "image dimension presets") return indexed_key(key, "preset");
    if (section == "recent projects") return indexed_key(key, "project");
    if (section == "saved colors" || section == "recent colors") return indexed_key(key, "color");
    if (section == "color gradients") return indexed_key(key, "gradient");
    // All lines of a section with a name not listed above are kept, and Text::finish() writes them
    // after the sections it knows.
    return false;
}

// The key lines this version does not read, in file order; a key named
// twice in a section (a section named twice) keeps its later line at the
// place of its first.
std::vector<Kept_Line> kept_lines(std::span<const ini::Line> lines) {
    std::vector<Kept_Line> out;
    std::unordered_map<std::string, size_t> at;  // lower-cased section, NUL, key -> index in `out`
    for (const ini::Line& line : lines) {
        std::string section = lower(line.section);
        if (owned_key(section, line.key)) continue;
        // The NUL keeps section and key apart, so section "ab" with key "c" and section "a" with
        // key "bc" do not meet in one entry.
        section += '\0';
        section += line.key;
        Kept_Line kept{std::string(line.section), std::string(line.key_text), std::string(line.text), line.value};
        const auto [it, added] = at.try_emplace(std::move(section), out.size());
        if (added) {
            out.push_back(std::move(kept));
        } else {
            // The later line takes over the place and the section spelling of the first.
            // Text::finish() uses that spelling, from the first line kept for a section, as the
            // header.
            kept.section = std::move(out[it->second].section);
            out[it->second] = std::move(kept);
        }
    }
    return out;
}

}  // namespace

// Expects `p` to hold the defaults: single values not found in the text stay as they are, and
// several of the lists are appended to without being cleared. The text is parsed twice, into a map
// for looking up values and into a sequence of lines for what the map loses, namely order,
// spelling and keys not read here. A bad value is replaced or skipped on its own and does not stop
// the reading.
void read_preferences(Preferences& p, std::string_view text, qio::Context& files, std::string_view running_version) {
    const ini::Sections sections = ini::load_text(text);
    const std::vector<ini::Line> lines = ini::key_lines(text);
    p.kept_lines = kept_lines(lines);
    const Section* g = ini::find_section(sections, "general");

    read_rows(general_rows, p, g);
    // The rows take the numbers as they stand, so limits are applied afterwards. An undo history
    // of 10 becomes 128, and one of 1000000 becomes 65536.
    p.recovery_autosave_interval = autosave_interval(p.recovery_autosave_interval);
    p.max_undo_history = std::clamp<int64_t>(p.max_undo_history, 128, 65536);
    read_rows(general_later_rows, p, g);
    read_rows(general_optional_rows, p, g);
    p.use_long_caption_filepath = ini::get_bool(g, "use_long_caption_filepath", p.use_long_caption_filepath);
    p.allow_network_paths = ini::get_bool(g, "allow_network_paths", p.allow_network_paths);

    const Section* ui = ini::find_section(sections, "ui");
    // A slot number outside 0 .. 3 selects the first slot.
    p.layout_index = ini::get_int(ui, "layout_index", p.layout_index);
    if (p.layout_index < 0 || p.layout_index > 3) p.layout_index = 0;
    for (size_t i = 0; i < p.layouts.size(); ++i) {
        // An empty value counts as missing, so the layout already in the slot stays.
        const std::string_view v = ini::get_string(ui, fmt::format("layout{}", i), "");
        if (!v.empty()) p.layouts[i] = std::string(v);
    }
    p.graph_tree_split = ini::get_f64(ui, "graph_tree_split", p.graph_tree_split);
    p.graph_grid_type = get_enum(ui, "graph_grid_type", Grid_Type::Dot);
    p.show_minimap = ini::get_bool(ui, "show_minimap", p.show_minimap);
    p.minimap_scale = ini::get_f64(ui, "minimap_scale", p.minimap_scale);
    // Held to the Preferences' range: the minimap's size is this times its
    // base size in pixels.
    p.minimap_scale = std::isnan(p.minimap_scale) ? 1.0 : std::clamp(p.minimap_scale, 0.4, 2.0);
    p.minimap_location = get_enum(ui, "minimap_location", Anchor::Bottom_Right);

    read_rows(window_rows, p, ini::find_section(sections, "window"));
    // Negative positions are moved to 0, each axis by itself: x = -8 and y = 40 give 0 and 40.
    p.x = std::max<int32_t>(0, p.x);
    p.y = std::max<int32_t>(0, p.y);

    // The default is the constant 1 and not the member's present value, so a file without the key
    // lets startup_ui_scale use ui_scale.
    p.content_scale = ini::get_f64(g, "content_scale", 1);
    p.version = get_text(g, "version", "");

    read_rows(viewport_rows, p, ini::find_section(sections, "viewport"));
    read_rows(quality_rows, p.viewport_quality, ini::find_section(sections, "viewport render quality"));
    read_rows(timeline_rows, p, ini::find_section(sections, "timeline"));

    // The list sections.
    if (const Section* s = ini::find_section(sections, "shortcuts"))
        for (const std::string& key : keys_in_file_order(lines, "shortcuts", *s)) bind_shortcut(p.shortcuts, key, s->at(key));
    // The map knows a variable by its lower-cased name and `key` carries the written one, hence
    // the lower() in the lookup. Two names that differ only in case are one variable, spelled as
    // in the first line.
    if (const Section* s = ini::find_section(sections, "user variables"))
        // Names keep the case they were written in: templates name them
        // case for case.
        for (const std::string& key : keys_in_file_order(lines, "user variables", *s, true))
            p.user_variables.push_back({key, s->at(lower(key))});
    for_each_indexed(ini::find_section(sections, "image dimension presets"), "preset", [&](std::string_view value) {
        // "HD, 1280, 720" gives the name "HD" with 1280 by 720. A missing number leaves the field
        // at the preset's own default, while one that is present but unreadable becomes 0.
        const std::vector<std::string_view> parts = split(value, ',');
        Image_Dimension_Preset preset;
        preset.name = std::string(trim(parts[0]));
        if (parts.size() > 1) preset.width = parse_int(trim(parts[1]));
        if (parts.size() > 2) preset.height = parse_int(trim(parts[2]));
        p.image_dimension_presets.push_back(std::move(preset));
    });
    if (const Section* s = ini::find_section(sections, "last directories")) {
        // The map's order does not matter, because each kind of folder has its own slot. Names
        // that match no kind are passed over here and live on as kept lines.
        for (const auto& [key, folder] : *s) {
            const std::optional<Last_Directory_Type> kind =
                qse::enum_from_name<Last_Directory_Type>(last_directory_key(key));
            if (kind) p.last_directories[static_cast<size_t>(*kind)] = folder;
        }
    }
    read_recent_projects(ini::find_section(sections, "recent projects"), p.recent_projects, files);
    qui::Color_Presets& colors = p.color_presets;
    colors.show_saved = ini::get_bool(ini::find_section(sections, "color picker"), "show_saved", colors.show_saved != 0);
    load_colors(ini::find_section(sections, "saved colors"), colors.saved);
    load_colors(ini::find_section(sections, "recent colors"), colors.recent);
    // The pickers keep the newest few; an edited file may list more.
    if (colors.recent.size() > qui::max_recent_colors)
        colors.recent.erase(colors.recent.begin(), colors.recent.end() - std::ptrdiff_t(qui::max_recent_colors));
    for_each_indexed(ini::find_section(sections, "color gradients"), "gradient", [&](std::string_view value) {
        color_gradient::Color_Gradient gradient;
        // A text that does not parse is skipped and the following ones move up, so positions in
        // saved_gradients need not match the numbers in the file.
        if (color_gradient::from_string(gradient, value)) p.saved_gradients.push_back(std::move(gradient));
    });

    Camera_Control_Settings& cam = p.camera_control;
    read_rows(camera_rows, cam, ini::find_section(sections, "camera"));
    // Out-of-range values move to the nearer limit: a pan sensitivity of 0.2 becomes 1 and one of
    // 500 becomes 100. The lower limits also keep zero and negative numbers out.
    cam.pan_sensitivity = std::clamp(cam.pan_sensitivity, 1.0, 100.0);
    cam.orbit_sensitivity_degrees = std::clamp(cam.orbit_sensitivity_degrees, 0.001, 15.0);
    read_rows(home_rows, p.web_addresses, ini::find_section(sections, "home"));

    // The start-up window wins over the release notes.
    if (p.version != running_version) p.open_window = "Release Notes";
    if (p.show_startup) p.open_window = "#startup";
}

// ---------------------------------------------------------------- writing

std::string write_preferences(const Preferences& p, std::string_view running_version,
                              std::vector<std::string>* left_out) {
    // Sections and keys come out in a fixed order, so equal settings give equal text. load_config
    // and save_config rely on this when they compare and merge texts instead of structs.
    Text t(p.kept_lines, left_out);
    t.section("General");
    write_rows(general_rows, p, t);
    // Neither line copies a member. A constant 1.0 makes ui_scale count at the next start, and the
    // running version keeps the release notes from opening again until the version changes.
    t.put("content_scale", 1.0);
    t.put("version", running_version);
    write_rows(general_later_rows, p, t);
    // Matched to general_optional_rows by position: entry 2 decides about "autoload", the third
    // row. A row added, removed or moved there needs the same change here.
    const std::array<bool, 7> optional_written = {p.debug_sleep > 0,
                                                  p.debug,
                                                  !p.autoload.empty(),
                                                  !p.template_project.empty(),
                                                  !p.post_export_command.empty(),
                                                  !p.last_update_available_version.empty(),
                                                  true};  // "dialog_provider" always
    for (size_t i = 0; i < general_optional_rows.size(); ++i)
        if (optional_written[i]) general_optional_rows[i].write(p, t, general_optional_rows[i].key);
    if (p.use_long_caption_filepath) t.put("use_long_caption_filepath", true);
    if (p.allow_network_paths) t.put("allow_network_paths", true);

    t.section("UI");
    t.put("layout_index", p.layout_index);
    for (size_t i = 0; i < p.layouts.size(); ++i) t.put(fmt::format("layout{}", i), p.layouts[i]);
    t.put("graph_tree_split", p.graph_tree_split);
    t.put("graph_grid_type", p.graph_grid_type);
    t.put("show_minimap", p.show_minimap);
    t.put("minimap_scale", p.minimap_scale);
    t.put("minimap_location", p.minimap_location);

    t.section("Window");
    write_rows(window_rows, p, t);
    t.section("Viewport");
    write_rows(viewport_rows, p, t);
    t.section("Viewport Render Quality");
    write_rows(quality_rows, p.viewport_quality, t);
    t.section("Timeline");
    write_rows(timeline_rows, p, t);

    t.section("Shortcuts");
    // Goes through put_shortcut and not put, since the text of a key stroke may itself contain
    // "=".
    for (const qui::Shortcut_Item& s : p.shortcuts) t.put_shortcut(qui::key_stroke_to_string(s.key_stroke), s.command);

    t.section("User Variables");
    // A variable without a name has no key to be written under and is skipped quietly. One the
    // line writer refuses is reported.
    for (const User_Variable& u : p.user_variables)
        if (!u.name.empty() && !ini::write_value(t.out, u.name, u.value))
            t.leave_out(fmt::format("the user variable {}", qts::quoted(u.name)));

    t.section("Image Dimension Presets");
    for (size_t i = 0; i < p.image_dimension_presets.size(); ++i) {
        const Image_Dimension_Preset& preset = p.image_dimension_presets[i];
        std::string name = preset.name;
        // The reader splits a preset at commas, so one in the name would push width and height out
        // of place: "A,B" is written as "AB".
        std::erase(name, ',');
        t.put(fmt::format("preset{}", i), fmt::format("{}, {}, {}", name, preset.width, preset.height));
    }

    t.section("Last Directories");
    // Unset folders get no line. The enum name serves as the key, and last_directory_key restores
    // its capitals when the file is read.
    for (size_t k = 0; k < last_directory_type_count; ++k)
        if (!p.last_directories[k].empty())
            t.put(qse::enum_name(static_cast<Last_Directory_Type>(k)), p.last_directories[k]);

    t.section("Recent Projects");
    for (size_t i = 0; i < p.recent_projects.size(); ++i) t.put(fmt::format("project{}", i), p.recent_projects[i]);

    t.section("Color Picker");
    t.put("show_saved", p.color_presets.show_saved != 0);
    write_colors(t, "Saved Colors", p.color_presets.saved);
    write_colors(t, "Recent Colors", p.color_presets.recent);

    t.section("Color Gradients");
    for (size_t i = 0; i < p.saved_gradients.size(); ++i)
        if (std::optional<std::string> text = color_gradient::to_string(p.saved_gradients[i]))
            t.put(fmt::format("gradient{}", i), *text);

    t.section("Camera");
    write_rows(camera_rows, p.camera_control, t);
    // Last, and only when set, so a file without web addresses is written as
    // it always was.
    if (p.web_addresses != Web_Addresses{}) {
        t.section("Home");
        write_rows(home_rows, p.web_addresses, t);
    }
    t.finish();
    // `out` is a member of a local object and not the local itself, so without std::move the whole
    // text would be copied.
    return std::move(t.out);
}

// ---------------------------------------------------------------- the file

namespace {

// Whether a line of `text` starts with a byte order mark. An editor may put
// one at the file's start, which the reader skips; one anywhere else is
// read as part of the line, and a section header behind it would be lost
// with every key under it.
bool stray_byte_order_mark(std::string_view text) {
    text = qts::without_byte_order_mark(text);
    for (size_t at = 0;;) {
        // Leading blanks are skipped, so an indented mark is found too. On an empty line the
        // search lands on the newline or on a later line's text, which does no harm, as that line
        // is looked at anyway.
        const size_t start = text.find_first_not_of(" \t", at);
        if (start != std::string_view::npos && text.substr(start).starts_with(qts::utf8_byte_order_mark)) return true;
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
}

// What the writer never produces and a torn or overwritten file shows.
bool looks_torn(std::span<const uint8_t> b) {
    // An empty file counts as intact and simply yields the defaults.
    if (b.empty()) return false;
    // After a crash a file may have its full length with zero bytes where the data never reached
    // the disk.
    if (std::find(b.begin(), b.end(), uint8_t{0}) != b.end()) return true;
    // The writer ends its last line with a newline, so a text that stops without one may have been
    // cut short. A file edited by hand and saved without the final newline is treated the same
    // way.
    if (b.back() != '\n') return true;
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    return stray_byte_order_mark(text) || !qts::valid_utf8(text);
}

// Renames the file aside (`move_aside`); the new name, or empty when it
// cannot be renamed.
std::string keep_aside(qio::Context& files, std::string_view path) {
    // move_aside works with the operating system's own paths, so the name has to be turned into an
    // absolute one first. Without one nothing is renamed and the result is empty.
    const std::optional<std::string> native = qio::path_absname(files, path);
    if (!native || native->empty() || native->front() != '/') return {};
    const std::string aside = move_aside(*native);
    if (aside.empty()) {
        qts::log_error("The preferences file '{}' could not be kept aside", qts::printable_text(*native));
        return {};
    }
    qts::log_warn("The preferences file '{}' was damaged; it was kept as '{}' and its readable settings are used",
                  qts::printable_text(*native), qts::printable_text(aside));
    return aside;
}

}  // namespace

std::string move_aside(const std::string& native) {
    // The first try uses the bare stem and the following ones add a number: "p.damaged-1000",
    // "p.damaged-1000-2", up to "p.damaged-1000-99". That tells apart files put aside within the
    // same second.
    const std::string stem = fmt::format("{}.damaged-{}", native, static_cast<int64_t>(std::time(nullptr)));
    for (int n = 1; n < 100; ++n) {
        std::string aside = n == 1 ? stem : fmt::format("{}-{}", stem, n);
        // RENAME_NOREPLACE makes the check for an existing target and the rename a single step. A
        // separate check would leave a gap in which another process could create the name and have
        // its file overwritten.
        if (::renameat2(AT_FDCWD, native.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        // Only a name already in use is worth another try. Other errors, such as a read-only
        // folder, would come back for each name.
        if (errno != EEXIST) break;
    }
    return {};
}

// Returns false only if the file was damaged or unreadable. A missing file is no failure: an empty
// text is read and the defaults stay. In each case `p` is filled and as_read is set before the
// return.
bool load_config(Preferences& p, qio::Context& files, std::string_view running_version, std::string_view path,
                 std::string_view carried_from) {
    qts::log_info("Trying to load config file: {}", qts::printable_text(path));
    std::optional<std::vector<uint8_t>> bytes;
    // The older file is used only while `path` does not exist, so it cannot replace settings the
    // user already has. After a successful copy control falls through to the ordinary read, and
    // the copy gets the same damage check as any other file.
    if (!carried_from.empty() && carried_from != path && !qio::exists(files, path) &&
        (bytes = qio::read_entire_file(files, carried_from))) {
        // Read once: from now on the user's copy is the one read and written.
        if (qio::write_entire_file(files, path, *bytes)) {
            qts::log_info("The preferences in {} were carried over to {}", qts::printable_text(carried_from),
                          qts::printable_text(path));
        } else {
            qts::log_warn("The preferences in {} could not be copied to {}; they are read from where they are",
                          qts::printable_text(carried_from), qts::printable_text(path));
            read_preferences(p, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), files,
                             running_version);
            note_preferences_as_read(p, running_version);
            qts::log_info("Loaded config");
            return true;
        }
    }
    bytes = qio::read_entire_file(files, path);
    // Results of an earlier load are cleared first, since file_read and set_aside are filled only
    // in some of the cases below.
    p.file_read.reset();
    p.set_aside.reset();
    if (bytes) p.file_read.emplace(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!bytes) {
        // Moving the file away keeps a later save from overwriting something that could not be
        // read. kept_as is empty if the rename did not work.
        if (qio::exists(files, path)) {
            qts::log_warn("The preferences file '{}' exists but cannot be read", qts::printable_text(path));
            p.set_aside.emplace().kept_as = keep_aside(files, path);
        }
        // An empty buffer lets the remaining steps run unchanged for a file that is missing or
        // cannot be read.
        bytes.emplace();
    } else if (looks_torn(*bytes)) {
        // Only the name on disk changes. The bytes are already in memory and are still parsed
        // below for the settings that can be made out.
        p.set_aside.emplace().kept_as = keep_aside(files, path);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    read_preferences(p, text, files, running_version);
    // True if at least one key line was found. For a file that could not be read the text is
    // empty, so this is false.
    if (p.set_aside) p.set_aside->partly_read = !ini::key_lines(text).empty();
    note_preferences_as_read(p, running_version);
    qts::log_info("Loaded config");
    return !p.set_aside;
}

void note_preferences_as_read(Preferences& p, std::string_view running_version) {
    // Stores the writer's form of the settings and not the file's own text. Otherwise a different
    // spacing, or a number brought into range while reading, would later look like a change made
    // during this run.
    p.as_read = write_preferences(p, running_version);
}

namespace {

struct Merge_Line {
    std::string key;   // lower-cased
    std::string line;  // the whole line
    std::string_view value() const {
        // The writer's lines are "key = value"; a kept one may lack the blanks.
        const size_t eq = line.find(" = ");
        // Cuts at the first " = ", so a value containing the same characters stays whole:
        // "project0 = /a = b" gives "/a = b". Quotes remain part of the value, as it is only
        // compared and copied.
        return eq != std::string::npos ? std::string_view(line).substr(eq + 3) : std::string_view(line);
    }
};

struct Merge_Section {
    std::string name;
    std::vector<Merge_Line> lines;
};

// The sections of a text the writer wrote, in order, with their key lines.
std::vector<Merge_Section> merge_sections(std::string_view text) {
    // Works only on text from write_preferences: names are compared as spelled, and a section is
    // expected in one piece. A section with a header but no key line does not show up in the
    // result.
    std::vector<Merge_Section> out;
    for (ini::Line& line : ini::key_lines(text)) {
        if (out.empty() || out.back().name != line.section) out.push_back({std::string(line.section), {}});
        out.back().lines.push_back({std::move(line.key), std::string(line.text)});
    }
    return out;
}

const Merge_Section* find_merge_section(const std::vector<Merge_Section>& sections, std::string_view name) {
    for (const Merge_Section& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

// Each key's line in a section, by key (lower-cased).
using Line_Index = std::unordered_map<std::string_view, const std::string*>;
// The keys and pointers refer to strings inside `s`, so the section has to outlive the index and
// stay unchanged. A null section gives an empty index, which saves the callers a separate case.
Line_Index index_lines(const Merge_Section* s) {
    Line_Index out;
    if (s)
        for (const Merge_Line& l : s->lines) out.emplace(l.key, &l.line);
    return out;
}

const std::string* find_line(const Line_Index& index, std::string_view key) {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

// Two missing lines count as the same, while a missing and a present one differ. The merge needs
// this to tell an untouched key from one that was added or removed.
bool same_line(const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); }

// The numbered lists: each entry is a line "<word><n> = <entry>".
std::string_view list_word(std::string_view section) {
    // Spelled as write_preferences writes the headers. A new numbered list has to be added here
    // too, or its entries would be merged number by number and two different lists would be mixed.
    static constexpr std::pair<std::string_view, std::string_view> lists[] = {
        {"Image Dimension Presets", "preset"}, {"Recent Projects", "project"}, {"Saved Colors", "color"},
        {"Recent Colors", "color"},            {"Color Gradients", "gradient"},
    };
    for (const auto& [name, word] : lists)
        if (name == section) return word;
    return {};
}

std::vector<std::string_view> list_entries(const Merge_Section* s, std::string_view word) {
    std::vector<std::string_view> out;
    if (s)
        for (const Merge_Line& l : s->lines)
            if (indexed_key(l.key, word)) out.push_back(l.value());
    return out;
}

// A numbered list merged entry by entry. The start of `mine` that keeps the
// order of `base` is what this run left alone; the rest of `mine` it added
// or used again (a project opened moves to the end). The entries of `base`
// outside that start it removed or moved. Those entries leave `theirs`, and
// the rest of `mine` follows, the newest last.
std::vector<std::string_view> merge_list(std::span<const std::string_view> base, std::span<const std::string_view> mine,
                                         std::span<const std::string_view> theirs) {
    // Example: base is A B C, this run reopened B so mine is A C B, and theirs is A B C D. A and C
    // match in order, B is left over as `recorded`, and the base's B was not left alone. B
    // therefore leaves theirs, which makes A C D, and is put at the end: A C D B.
    std::vector<bool> left_alone(base.size());
    size_t at = 0, i = 0;
    for (; i < mine.size(); ++i) {
        // The search starts after the last match, so an entry is matched only if it still stands
        // in the base's order. The first one that does not ends the untouched part.
        size_t k = at;
        while (k < base.size() && base[k] != mine[i]) ++k;
        if (k == base.size()) break;
        left_alone[k] = true;
        at = k + 1;
    }
    const std::span<const std::string_view> recorded = mine.subspan(i);
    // How many of each entry leave `theirs`: as many as this run took out of
    // `base` or put at the end, whichever is more.
    std::unordered_map<std::string_view, size_t> taken_out, put_last;
    // Covers plain removal: with base A B, mine A and theirs A B C, B has a count of 1 and the
    // result is A C.
    for (size_t k = 0; k < base.size(); ++k)
        if (!left_alone[k]) ++taken_out[base[k]];
    for (const std::string_view e : recorded) ++put_last[e];
    // Also counts entries that are new in this run. With base A, mine A X and theirs X A, the
    // other instance's X is dropped and the result is A X, not X A X. The larger of the two
    // numbers is used because a moved entry is in both counts.
    for (const auto& [e, n] : put_last) taken_out[e] = std::max(taken_out[e], n);
    std::vector<std::string_view> out;
    for (const std::string_view e : theirs) {
        const auto it = taken_out.find(e);
        // Counting down removes only as many copies as this run took out, so a list that holds the
        // same colour several times keeps the others.
        if (it != taken_out.end() && it->second > 0) {
            --it->second;
            continue;
        }
        out.push_back(e);
    }
    out.insert(out.end(), recorded.begin(), recorded.end());
    return out;
}

// `base` with its "Window" lines replaced by the current ones of `p`.
std::string with_current_window(std::string base, const Preferences& p) {
    // Makes the base agree with the present window values. merge_preferences then finds no change
    // made by this run in those values and lets the other instance's window stand.
    constexpr std::string_view header = "[Window]\n";
    const size_t at = base.find(header);
    // The header has to stand at the start of a line. The same characters inside a value must not
    // be replaced, so the text is returned unchanged.
    if (at == std::string::npos || (at > 0 && base[at - 1] != '\n')) return base;
    const size_t body = at + header.size();
    // The body runs up to the next line that starts with "[". The 1 added below leaves the newline
    // on the body's side, so the following header stays at the start of its line.
    size_t end = base.find("\n[", body);
    end = end == std::string::npos ? base.size() : end + 1;
    Text t;
    write_rows(window_rows, p, t);
    // The blank line before the next header stays.
    if (end < base.size()) t.out += '\n';
    base.replace(body, end - body, t.out);
    return base;
}

}  // namespace

std::string merge_preferences(std::string_view base_text, std::string_view mine_text, std::string_view theirs_text) {
    // All three texts have to come from write_preferences, since lines are compared as they stand.
    // Sections follow the order of `mine`, and those found only in `theirs` come after them.
    const std::vector<Merge_Section> base = merge_sections(base_text), mine = merge_sections(mine_text),
                                     theirs = merge_sections(theirs_text);
    std::vector<std::string_view> names;
    for (const std::vector<Merge_Section>* from : {&mine, &theirs, &base})
        for (const Merge_Section& s : *from)
            if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
    std::string out;
    for (const std::string_view name : names) {
        const Merge_Section* m = find_merge_section(mine, name);
        const Merge_Section* b = find_merge_section(base, name);
        const Merge_Section* t = find_merge_section(theirs, name);
        std::string lines;
        const auto put = [&](std::string_view line) {
            lines += line;
            lines += '\n';
        };
        if (name == "Window") {
            // The place and size only make sense together.
            const bool unchanged = (!m && !b) || (m && b && std::ranges::equal(m->lines, b->lines, {}, &Merge_Line::line,
                                                                               &Merge_Line::line));
            // Taken from one side as a block, so a position saved by one instance is not combined
            // with a size from another. If the chosen side has no such section, no lines are
            // written.
            if (const Merge_Section* from = unchanged ? t : m)
                for (const Merge_Line& l : from->lines) put(l.line);
        } else {
            const std::string_view word = list_word(name);
            if (!word.empty()) {
                const std::vector<std::string_view> mb = list_entries(b, word), mm = list_entries(m, word),
                                                    mt = list_entries(t, word);
                const std::vector<std::string_view> merged = merge_list(mb, mm, mt);
                // Numbered afresh from 0, because the old numbers of the two lists overlap and a
                // gap would end the list when it is read. The entries still carry their quotes, so
                // they go out without further formatting.
                for (size_t i = 0; i < merged.size(); ++i) put(fmt::format("{}{} = {}", word, i, merged[i]));
            }
            // Every other line is a setting of its own.
            const Line_Index mi = index_lines(m), bi = index_lines(b), ti = index_lines(t);
            std::unordered_set<std::string_view> seen;
            // Lines come in the order of `mine`, then those only in `theirs`. Keys left over in
            // the base are visited as well, but for them `mv` is null and differs from the base,
            // so nothing is written.
            for (const Merge_Section* from : {m, t, b}) {
                if (!from) continue;
                for (const Merge_Line& l : from->lines) {
                    if ((!word.empty() && indexed_key(l.key, word)) || !seen.insert(l.key).second) continue;
                    // A line this run left alone follows `theirs`, and a changed one follows
                    // `mine`. With base 8, mine 8 and theirs 16 the result is 16, and with base 8,
                    // mine 12 and theirs 16 it is 12. A null result means the key was removed on
                    // the side that decides, so it stays away.
                    const std::string* mv = find_line(mi, l.key);
                    const std::string* chosen = same_line(mv, find_line(bi, l.key)) ? find_line(ti, l.key) : mv;
                    if (chosen) put(*chosen);
                }
            }
        }
        // A section that neither side has any key lines for is left out, header included. Reading
        // does not miss it, since it held no settings.
        if (!m && !t) continue;
        if (!out.empty()) out += '\n';
        out += '[';
        out += name;
        out += "]\n";
        out += lines;
    }
    return out;
}

bool save_config(const Preferences& p, qio::Context& files, std::string_view running_version, std::string_view path) {
    qts::log_info("Saving to config file: {}", qts::printable_text(path));
    std::vector<std::string> left_out;
    // This is the text that goes to disk if no merge is needed. Lines left out are reported from
    // this first pass only; the writes for the merge below collect none.
    std::string text = write_preferences(p, running_version, &left_out);
    for (const std::string& what : left_out)
        qts::log_warn("The preferences file cannot hold {}; it was left out", what);
    // Another instance that ended after this one started wrote the file: the
    // settings this run left alone keep what it saved.
    if (!p.as_read.empty())
        if (const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(files, path);
            bytes && !looks_torn(*bytes)) {
            // Reached only with a base from a load and a file that is readable and undamaged.
            // Without a base nobody could tell which settings this run changed, and a damaged file
            // is not merged but written over.
            const std::string_view now(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            // Equal bytes mean that the file is as it was when loaded, so the merge can be
            // skipped. If there was no readable file then, a file found now counts as another
            // instance's.
            if (!p.file_read || now != *p.file_read) {
                Preferences theirs;
                // Read and written once more, so that all three texts share one form and differ
                // only where settings differ. The lines kept from that file come along in
                // theirs.kept_lines.
                read_preferences(theirs, now, files, running_version);
                const std::string their_text = write_preferences(theirs, running_version);
                // With window_left_alone set, the window values must not count as this run's
                // changes even if they differ from those that were loaded.
                const std::string base = p.window_left_alone ? with_current_window(p.as_read, p) : p.as_read;
                Preferences merged;
                // The merged text passes through the reader to get its limits applied again. Two
                // lists of recent projects can together exceed the maximum, and the reader keeps
                // the newest ones.
                read_preferences(merged, merge_preferences(base, text, their_text), files, running_version);
                text = write_preferences(merged, running_version);
                qts::log_info("The preferences file was saved by another instance since this one started; the "
                              "settings this run did not change keep its values");
            }
        }
    if (!qio::write_entire_file(files, path, qio::as_bytes(text))) {
        qts::log_error("The preferences could not be written to '{}'; the previous file is unchanged",
                       qts::printable_text(path));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- lists

bool is_recovery_file(std::string_view path) { return path.ends_with(recovery_file_extension); }

std::optional<std::string> absolute_path(qio::Context& files, std::string_view path) {
    if (path.empty()) return std::nullopt;
    // The nearest folder that exists gives the absolute form; the names
    // below it are joined as they are.
    std::string head(path);
    // Collected from the end of the path upwards, so they are joined in reverse. If only "x"
    // resolves in "x/new/p", the list is {"p", "new"} and the result is the absolute form of "x"
    // followed by "/new/p".
    std::vector<std::string> names;
    for (int depth = 0; depth < 256; ++depth) {
        if (std::optional<std::string> a = qio::path_absname(files, head)) {
            std::string out = std::move(*a);
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                // Avoids a double slash when the folder found is the root itself, which already
                // ends in one.
                if (out.empty() || out.back() != '/') out += '/';
                out += *it;
            }
            return out;
        }
        std::string base = qio::path_basename(files, head);
        std::string dir = qio::path_dirname(files, head);
        // Ends the climb where no further name can be split off. "." and ".." stop it too, because
        // they are steps and not names and cannot be put back literally below another folder.
        if (base.empty() || base == "." || base == ".." || base == "/" || dir == head) break;
        names.push_back(std::move(base));
        head = std::move(dir);
    }
    // No part could be resolved. An absolute path can still be cleaned up as text, while a
    // relative one has nothing to start from and gives no result.
    if (path.front() == '/') return qio::path_clean(path);
    return std::nullopt;
}

// The newest project stands last, and opening one again moves it there. A recovery file, or a path
// that has no absolute form, leaves the list untouched.
void update_recent_projects(std::vector<std::string>& recent, std::string_view path, qio::Context& files) {
    const std::optional<std::string> absolute = absolute_path(files, path);
    if (!absolute || is_recovery_file(*absolute)) return;
    std::erase(recent, *absolute);
    recent.push_back(*absolute);
    while (recent.size() > max_recent_projects) recent.erase(recent.begin());
}

// Adds a folder in brackets only to names that occur more than once. For "p" in /home/a/x and in
// /home/b/x the nearest folder "x" is shared and the next one differs, so the labels become "p
// (a/x)" and "p (b/x)". The result has one label for each path, in the same order.
std::vector<std::string> recent_labels(std::span<const std::string_view> paths,
                                       std::span<const std::string_view> names) {
    std::vector<std::string> folder(paths.size());
    std::unordered_map<std::string_view, std::vector<size_t>> alike;
    for (size_t i = 0; i < paths.size() && i < names.size(); ++i) alike[names[i]].push_back(i);
    for (const auto& [name, group] : alike) {
        if (group.size() < 2) continue;
        // Each path's folders, the nearest first.
        std::vector<std::vector<std::string_view>> folders(group.size());
        for (size_t g = 0; g < group.size(); ++g) {
            std::string_view path = paths[group[g]];
            // Drops the last component, which is the file itself. A path without a slash has no
            // folders to show.
            path = path.substr(0, path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/'));
            const std::vector<std::string_view> parts = split(path, '/');
            for (auto part = parts.rbegin(); part != parts.rend(); ++part)
                if (!part->empty()) folders[g].push_back(*part);
        }
        for (size_t g = 0; g < group.size(); ++g) {
            const std::vector<std::string_view>& mine = folders[g];
            // As many folders as the path that shares the most with it needs.
            size_t depth = 1;
            for (size_t h = 0; h < group.size(); ++h) {
                if (h == g) continue;
                const std::vector<std::string_view>& other = folders[h];
                size_t same = 0;
                while (same < mine.size() && same < other.size() && mine[same] == other[same]) ++same;
                // One more than the shared folders reaches the first that differs. This may exceed
                // the number of folders there are, for instance with two equal paths, and the
                // min() below guards the index.
                depth = std::max(depth, same + 1);
            }
            std::string& text = folder[group[g]];
            // All folders are shown, so the text is the path from the root and gets its leading
            // slash: /a/x and /b/x appear as "/a/x" and "/b/x" and not as "a/x" and "b/x".
            if (depth >= mine.size()) text = "/";
            // The folders are stored nearest first, so counting down writes them in reading order.
            // Testing k-- > 0 lets the unsigned index end at 0 without wrapping around, and an
            // empty list is skipped.
            for (size_t k = std::min(depth, mine.size()); k-- > 0;) {
                text += mine[k];
                if (k > 0) text += '/';
            }
        }
    }
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string label = qts::printable_text(i < names.size() ? names[i] : std::string_view());
        if (!folder[i].empty()) {
            label += " (";
            qts::append_printable(label, folder[i]);
            label += ')';
        }
        out.push_back(std::move(label));
    }
    return out;
}

// `path` names a file, and its folder is what gets stored. If no absolute form can be found, the
// folder is taken from the path as given. The returned reference points into `dirs` and lives as
// long as that array does.
const std::string& set_last_directory(std::array<std::string, last_directory_type_count>& dirs,
                                      Last_Directory_Type kind, std::string_view path, qio::Context& files) {
    std::string& slot = dirs[static_cast<size_t>(kind)];
    const std::optional<std::string> absolute = absolute_path(files, path);
    if (absolute && !absolute->empty() && absolute->front() == '/')
        slot = qio::path_dirname(files, *absolute);
    else
        slot = qio::path_dirname(files, path);
    return slot;
}

std::string dialog_start_directory(const std::array<std::string, last_directory_type_count>& dirs,
                                   Last_Directory_Type kind, std::string_view project_path) {
    const std::string& d = dirs[static_cast<size_t>(kind)];
    // The program's folder is never offered: it is not the user's.
    return d.empty() ? project_folder(project_path) : d;
}

// Keeps the trailing slash: "/a/b" gives "/a/". A name without a slash gives an empty text.
std::string project_folder(std::string_view project_path) {
    const size_t slash = project_path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(project_path.substr(0, slash + 1));
}

// Keeps one command per key stroke. The strokes are compared and not their texts, so a second
// spelling of the same stroke replaces the command in place. A text that names no key is ignored.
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
    // The day is counted in UTC, not in local time. floor rounds towards the past, so one second
    // before the epoch is 1969-12-31, where plain truncation would give 1970-01-01.
    const sys_days day = floor<days>(system_clock::from_time_t(t));
    const year_month_day ymd(day);
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Looks up XDG_DOCUMENTS_DIR in user-dirs.dirs and falls back to the home folder if the file or a
// usable entry is missing. The result is an absolute path without a slash at its end, except where
// the home folder itself is returned as it stands, or empty when HOME cannot be used.
std::string user_documents_directory(const qio::Environment& environment) {
    const auto get = [&](std::string_view key) {
        const auto it = environment.find(key);
        return it == environment.end() ? std::string() : it->second;
    };
    const std::string home = get("HOME");
    if (home.empty() || home.front() != '/') return {};
    std::string config = get("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and the usual folder below HOME is used in its place.
    if (config.empty() || config.front() != '/') config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (!l.starts_with(key)) continue;
        l.remove_prefix(key.size());
        const size_t close = l.find('"');
        if (close == std::string_view::npos) continue;
        const std::string_view value = l.substr(0, close);
        std::string path;
        // The file is not run through a shell, so just two forms are understood: "$HOME" at the
        // start, where the 5 characters are replaced by the home folder, and an absolute path.
        // "$HOME/Docs" gives the home folder plus "/Docs", while "$HOMES/Docs" is passed over.
        if (value == "$HOME" || value.starts_with("$HOME/")) path = home + std::string(value.substr(5));
        else if (value.starts_with("/")) path = std::string(value);
        else continue;
        // The parameter is unsigned so that the bytes of non-ASCII folder names are not mistaken
        // for control characters. An entry refused here or for its ".." parts does not end the
        // search, and a later line can still supply the folder.
        const bool plain = std::none_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        if (!plain || path.find("/../") != std::string::npos || path.ends_with("/..")) continue;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    return home;
}

// A project without a path belongs in "Pyrelith" below the documents folder, or in the current
// folder if there is no usable HOME. The folder is only named here and not created.
std::string project_directory(qio::Context& files, std::string_view project_path) {
    if (!project_path.empty()) return qio::path_dirname(files, project_path);
    const std::string documents = user_documents_directory(files.environment);
    return documents.empty() ? std::string(".") : documents + "/Pyrelith";
}

std::map<std::string, std::string> get_global_and_user_variables(const std::list<User_Variable>& user_variables,
                                                                 std::string_view project_path,
                                                                 int64_t variation_index, std::string_view version,
                                                                 std::time_t now, qio::Context& files) {
    std::map<std::string, std::string> vars;
    // User variables go in first and the built-in ones below overwrite them, so a user variable
    // called "date" cannot replace $(date). The keys include "$(" and ")", exactly as they stand
    // in a template.
    for (const User_Variable& u : user_variables) vars["$(" + u.name + ")"] = u.value;
    std::string project = "Untitled";
    if (!project_path.empty()) {
        const std::string base = qio::path_basename(files, project_path);
        // Cuts at the first dot and not at the last: "scene.v2.x" gives "scene". A name without a
        // dot is used whole.
        project = base.substr(0, base.find('.'));
    }
    std::string project_dir = project_directory(files, project_path);
    vars.insert_or_assign("$(project)", std::move(project));
    vars.insert_or_assign("$(projectdir)", std::move(project_dir));
    vars["$(date)"] = date_string(now);
    std::string app_version(version);
    std::replace(app_version.begin(), app_version.end(), '.', '_');
    vars["$(appversion)"] = app_version;
    // The index counts from 0 and the variable from 1. Index 6 gives "7", "07", "007" and "0007"
    // for the plain form and for two, three and four "#". The width is a minimum, so number 1234
    // is written in full under "##" as well.
    const int64_t number = variation_index + 1;
    vars["$(variation)"] = fmt::format("{}", number);
    vars["$(variation#)"] = vars["$(variation)"];
    vars["$(variation##)"] = fmt::format("{:02d}", number);
    vars["$(variation###)"] = fmt::format("{:03d}", number);
    vars["$(variation####)"] = fmt::format("{:04d}", number);
    return vars;
}

}  // namespace pyrelith
