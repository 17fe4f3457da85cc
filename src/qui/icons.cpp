/*
 * Takes icon files from their names to pixels on screen. init_icons validates the files and
 * registers their PNG bytes, second layer and colors by icon name; bake_icons then decodes them,
 * packs them into one atlas texture and fills the lookup tables; draw_icon finds an icon there and
 * draws its part of the atlas. The steps must run in that order, since lookups read only what the
 * bake has stored. Mistakes in the file set are fatal, while an image that does not decode is
 * replaced by the placeholder.
 */
#include "qui/icons.hpp"

#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/image.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <vector>

namespace qui {
namespace {

// A name's position is its Color_Id value, so the order here must follow the enum. A name inserted
// or moved on one side alone would silently shift the colors after it.
constexpr std::string_view color_names[color_id_count] = {
    "Text", "Text_Header", "Text_Dim", "Text_Highlight", "Dimmer", "Background", "Background2", "Background3",
    "Background4", "Node_Background", "Node_Background_Previz", "Disabled_Node_Background", "Group_Header",
    "Header_Background", "Tooltip_Background", "Treenode_Background", "Modal_Background",
    "Selection_Background", "Selection_Border", "Selected", "Divider", "Widget", "Textbox_Background",
    "Widget_Highlight", "Widget_Highlight2", "Widget_Selected", "Viewport_Widget", "Viewport_Widget_Highlight",
    "Grid_Line", "Grid_Dot", "Accent", "Dynamic_Accent", "Locked", "Favorite", "Settings_Icon", "Record",
    "Error", "Attention", "Success", "White", "Black", "Axis_X", "Axis_Y", "Axis_Z", "Icon1", "Icon2", "Icon3",
    "Icon_Disk", "Icon_Twitter", "Icon_Facebook", "Icon_Youtube", "Icon_Linkedin", "Community", "Panel_Icon",
    "Node_Primitive1", "Node_Primitive2", "Node_Primitive3", "Node_Forces", "Node_Camera", "Node_Collider_Red",
    "Node_Collider_Green", "Node_Collider_Blue", "Node_Light1", "Node_Light2", "Node_Light3", "Node_Drain",
    "Node_Appearance", "Node_Emitter", "Node_Particles_Emitter", "Node_Volume", "Node_Particles_Manager",
    "Node_Render", "Node_Ground", "Node_Sky", "Node_Simulation", "Node_Gradient", "Node_Curve", "Node_Import",
    "Node_Export", "Node_Grey_Color", "Pin_Heightmap", "Pin_Mask", "Pin_Domain", "Pin_Color", "Node_Generator",
    "Node_Modifier", "Node_Filter", "Node_Mask", "Node_Lighting", "Node_Renderer", "Node_Color", "Node_Warp"};

// Any character of `separators` ends a piece, and empty pieces are dropped, so "a \t b" gives two.
// The pieces are views into `text` and are valid only as long as it is.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t j = text.find_first_of(separators, i);
        const size_t end = j == std::string_view::npos ? text.size() : j;
        if (end > i) out.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// The name split at every "." (empty parts kept, so "a..png" has four).
std::vector<std::string_view> dotted_parts(std::string_view name) {
    std::vector<std::string_view> out;
    size_t i = 0;
    for (;;) {
        const size_t j = name.find('.', i);
        out.push_back(name.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) return out;
        i = j + 1;
    }
}

}  // namespace

Color_Id color_string_to_id(std::string_view name) {
    for (size_t i = 0; i < color_id_count; ++i)
        if (color_names[i] == name) return Color_Id(i);
    // An unknown name, such as a misspelled color in aliases.txt, ends the program here rather
    // than giving the icon a wrong color.
    qse::fatal("Invalid Color_Id: {}", name);
}

// The PNG is stored per scale, but the second layer and the colors are stored per name alone. When
// both scales of an icon are registered, the later call decides these for both.
void register_icon(Icons& icons, std::string_view name, Icon_Scale scale, std::span<const uint8_t> png,
                   std::string_view layer2, const std::array<Color_Id, 3>& colors) {
    const std::string key(name);
    icons.png_data[size_t(scale)][key] = png;
    icons.layer2[key] = std::string(layer2);
    icons.colors[key] = colors;
}

void init_icons(Icons& icons, std::span<const Icon_File> files) {
    // 1. Each (icon name, scale) at most once.
    std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::string_view>> seen;
    for (const Icon_File& f : files) {
        const auto parts = dotted_parts(f.name);
        // Other names are passed over here; those ending in .png are reported in step 4.
        if (parts.size() != 4) continue;
        // The key leaves out the color alias, so "cut.a.100.png" and "cut.b.100.png" count as
        // duplicates, while "cut.a.250.png" does not clash with either.
        seen.push_back({{parts[0], parts[2]}, f.name});
    }
    // Sorting puts equal keys side by side, so comparing neighbors is enough. Being stable, it
    // makes the message name the two files in the order they were given.
    std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i].first == seen[i - 1].first)
            qse::fatal("Duplicate icon names: {} and {}", seen[i - 1].second, seen[i].second);

    // 2. The aliases.
    const auto aliases_file = std::find_if(files.begin(), files.end(), [](const Icon_File& f) {
        return f.name == "aliases.txt";
    });
    // The aliases are needed before any icon can be registered, because an icon's colors come from
    // the second part of its file name.
    if (aliases_file == files.end()) qse::fatal("Missing aliases.txt");
    Name_Map<std::array<Color_Id, 3>> aliases;
    const std::string_view text(reinterpret_cast<const char*>(aliases_file->bytes.data()), aliases_file->bytes.size());
    for (std::string_view line : split_on(text, "\n")) {
        // The carriage return counts as a separator, so files with Windows line ends parse the
        // same way and a line holding nothing else is skipped.
        const auto fields = split_on(line, " \t\r");
        if (fields.empty()) continue;
        if (fields.size() > 4) qse::fatal("aliases.txt line with more than 4 items");
        if (fields.size() < 4) qse::fatal("aliases.txt line with fewer than 4 items");
        // The first field is the alias and the other three are its colors. A repeated alias
        // replaces the earlier one.
        aliases[std::string(fields[0])] = {color_string_to_id(fields[1]), color_string_to_id(fields[2]),
                                           color_string_to_id(fields[3])};
    }

    // 3. Base names, for the second layers.
    std::set<std::string_view> bases;
    // Gathered from the whole file set beforehand, so an icon finds its second layer even when
    // that file comes later in the list.
    for (const Icon_File& f : files) bases.insert(f.name.substr(0, f.name.find('.')));

    // 4. The icons.
    std::string layer2;
    for (const Icon_File& f : files) {
        if (!f.name.ends_with(".png")) continue;
        const auto parts = dotted_parts(f.name);
        if (parts.size() != 4) qse::fatal("Bad number of items in filename: {}", f.name);
        const auto alias = aliases.find(parts[1]);
        if (alias == aliases.end()) qse::fatal("Invalid color alias in file {}: {}", f.name, parts[1]);
        Icon_Scale scale;
        if (parts[2] == "100")
            scale = Icon_Scale::x100;
        else if (parts[2] == "250")
            scale = Icon_Scale::x250;
        else
            qse::fatal("Invalid scale in file {}: {}", f.name, parts[2]);
        layer2.assign(parts[0]);
        // The second layer of "cut" is "cut2" when a file with that base name exists at either
        // scale; otherwise the name is cleared and the icon has one layer.
        layer2 += '2';
        if (!bases.contains(layer2)) layer2.clear();
        register_icon(icons, parts[0], scale, f.bytes, layer2, alias->second);
    }
}

Icon_Lookup get_icon_texture_data(const Context& ctx, std::string_view name) {
    const double s = ctx.style.scale;
    // The large images serve every scale above 1 and are shrunk from there. There is no fallback
    // to the other set: an icon present only at 100 is not found at scale 1.5.
    const Icon_Scale scale = s > 1 ? Icon_Scale::x250 : Icon_Scale::x100;
    const auto& map = ctx.icons.texture_data[size_t(scale)];
    const auto it = map.find(name);
    if (it == map.end()) return {};
    Icon_Lookup r{&it->second, it->second.size, true};
    if (s != 1) {
        // The large images are 2.5 times normal size, so at scale 1.25 the factor is 0.5 and an
        // image 100 pixels wide is drawn 50 wide. Fractions of a pixel are cut off.
        const double f = s > 1 ? s / 2.5 : s;
        r.size = {int32_t(r.size[0] * f), int32_t(r.size[1] * f)};
    }
    return r;
}

// Fills rows from left to right with one free pixel after each icon, which keeps linear filtering
// from mixing in a neighbor, and returns the height needed. If both fit in a row, sizes 16 by 16
// and 10 by 8 land at (1, 1) and (18, 1), and the height is 1 + 16 + 1 = 18. An empty list gives
// 2. `offsets` must have room for as many entries as `sizes`.
int32_t pack_icon_atlas(std::span<const std::array<int32_t, 2>> sizes, std::span<std::array<int32_t, 2>> offsets) {
    int32_t x = 1, y = 1, row_height = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        if (x + w + 1 >= icon_atlas_width) {
            // The tallest icon of the finished row decides where the next row begins.
            y += row_height + 1;
            x = 0;
            row_height = 0;
        }
        offsets[i] = {x, y};
        row_height = std::max(row_height, h);
        x += w + 1;
    }
    return y + row_height + 1;
}

// Returns the atlas texture, or null when the libraries or the backend are not there. The CPU
// images made on the way are released before it returns.
qui_renderer::Texture* bake_icons(Context& ctx) {
    using namespace qui_renderer;
    Icons& icons = ctx.icons;
    if (!ctx.renderer.qam_ctx || !ctx.renderer.qio_ctx) {
        qts::log_error("Icons cannot be baked without the asset library and the file system");
        return nullptr;
    }
    // The placeholder joins both scales before decoding, so it gets its own place in the atlas and
    // draw_icon can find it at any scale.
    for (auto& scale_map : icons.png_data) scale_map[std::string(placeholder_icon_name)] = placeholder_icon_png();

    struct Entry {
        // Points at a key inside icons.png_data, so those tables must not change while the entries
        // are in use.
        const std::string* name;
        Icon_Scale scale;
        Image pixels;
    };
    std::vector<Entry> entries;
    entries.reserve(icons.png_data[0].size() + icons.png_data[1].size());
    Image placeholder[icon_scale_count];
    for (size_t s = 0; s < icon_scale_count; ++s) {
        // Sorted by name, so the bake (and the atlas) is the same every run.
        std::vector<const std::string*> names;
        for (const auto& [name, png] : icons.png_data[s]) names.push_back(&name);
        std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
        for (const std::string* name : names) {
            std::optional<Image> img = decode_image_from_data(ctx.renderer, icons.png_data[s].find(*name)->second);
            // The copy below assumes four bytes per pixel, so an image with another channel layout
            // is treated like one that failed to decode.
            if (!img || img->channels != Channel_Kind::RGBA || img->data.empty()) {
                if (img) destroy_image(*img);
                qts::log_warn("Icon {} could not be decoded; it is drawn as the placeholder", *name);
                img.reset();
            }
            entries.push_back({name, Icon_Scale(s), img ? *img : Image{}});
            // This shares the pixel buffer with the entry just added, which matters when the
            // images are destroyed below.
            if (*name == placeholder_icon_name && img) placeholder[s] = *img;
        }
    }
    // An icon that did not decode takes the placeholder's pixels.
    for (Entry& e : entries)
        if (e.pixels.data.empty()) e.pixels = placeholder[size_t(e.scale)];
    qts::log_debug("Total icons: {}", entries.size());

    // Tall icons first gives rows of similar height and wastes little space. Stability keeps equal
    // heights in scale and name order, so the layout is repeatable.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.pixels.height > b.pixels.height; });
    std::vector<std::array<int32_t, 2>> sizes(entries.size()), offsets(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) sizes[i] = {entries[i].pixels.width, entries[i].pixels.height};
    const int32_t height = pack_icon_atlas(sizes, offsets);

    Image atlas = create_image_blank(icon_atlas_width, height, Channel_Kind::RGBA);
    // The image exposes its pixels as read-only, but this one was just created here and is still
    // to be filled. A null pointer skips both the copying and the texture.
    auto* dst = const_cast<uint8_t*>(atlas.data.data());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        Icon icon;
        icon.id = *e.name;
        icon.png_data = icons.png_data[size_t(e.scale)].find(*e.name)->second;
        icon.offset = offsets[i];
        icon.size = sizes[i];
        // Texture coordinates are fractions of the atlas, with uv2 just past the last pixel: an
        // icon 16 high at offset 1 in an atlas 64 high spans 1/64 to 17/64.
        icon.uv1 = {double(offsets[i][0]) / icon_atlas_width, double(offsets[i][1]) / height};
        icon.uv2 = {double(offsets[i][0] + sizes[i][0]) / icon_atlas_width,
                    double(offsets[i][1] + sizes[i][1]) / height};
        // Rows are copied one at a time because the strides differ: the atlas advances by its full
        // width, the icon by its own.
        if (dst && !e.pixels.data.empty())
            for (int32_t row = 0; row < sizes[i][1]; ++row)
                std::memcpy(dst + (size_t(offsets[i][1] + row) * icon_atlas_width + size_t(offsets[i][0])) * 4,
                            e.pixels.data.data() + size_t(row) * size_t(sizes[i][0]) * 4, size_t(sizes[i][0]) * 4);
        // Stored even when no pixels could be copied, so lookups still report the icon's size.
        icons.texture_data[size_t(e.scale)][*e.name] = std::move(icon);
    }
    for (Entry& e : entries)
        if (e.pixels.data.data() != placeholder[size_t(e.scale)].data.data()) destroy_image(e.pixels);
    for (Image& p : placeholder) destroy_image(p);

    Texture* texture = nullptr;
    if (ctx.renderer.backend && ctx.renderer.ctx && dst)
        texture = ctx.renderer.backend->texture_create(ctx.renderer.ctx, atlas, Texture_Filter::LINEAR,
                                                       Texture_Wrap::CLAMP, "QUI: Icons");
    destroy_image(atlas);
    return texture;
}

// The result tells whether the named icon exists, so it is false even when the placeholder was
// drawn in its stead.
bool draw_icon(Context& ctx, std::string_view name, Rect rect, qui_renderer::Color tint) {
    Icon_Lookup icon = get_icon_texture_data(ctx, name);
    const bool found = icon.found;
    if (!found) icon = get_icon_texture_data(ctx, placeholder_icon_name);
    // Without a baked placeholder, as before bake_icons has run, nothing is drawn.
    if (!icon.found) return found;
    // The icon is centered at its own size and not fitted to the rectangle: 16 pixels in a width
    // of 20 start 2 in, and a larger icon extends past the edges.
    const Rect r{rect.x + (rect.w - icon.size[0]) / 2, rect.y + (rect.h - icon.size[1]) / 2, icon.size[0],
                 icon.size[1]};
    draw_rect_textured(ctx, r, qui_renderer::Texture_Id(Texture_Id::Icons), tint, icon.icon->uv1, icon.icon->uv2);
    return found;
}

}  // namespace qui
