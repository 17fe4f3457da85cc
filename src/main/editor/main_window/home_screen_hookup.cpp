#include "main/editor/main_window/home_screen_hookup.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "main/editor/main_window/guided_tours.hpp"
#include "main/project/preferences.hpp"

#include <span>

namespace pyrelith {

namespace {

using qui_home_screen::Action;
using qui_home_screen::Item_Kind;
using qui_home_screen::Section;

// The home screen's record and what its lists were made from.
struct Home_Screen_State {
    qui_home_screen::Context home;
    // The recent projects (oldest first) the project cards were made from.
    std::vector<std::string> listed_recent;
    // The editor was shown since the lists were made: the files they show
    // may have been written, moved or removed meanwhile.
    bool hidden = false;
};

// The per-id state holds only a pointer: the record itself owns strings and
// lists, which the toolkit's zeroed state arena cannot hold.
struct Home_Screen_Slot {
    Home_Screen_State* state;
};

std::pmr::memory_resource& home_allocator() { return *std::pmr::new_delete_resource(); }

void finalize_home_screen(qui::Context*, void* object) {
    auto& slot = *static_cast<Home_Screen_Slot*>(object);
    if (!slot.state) return;
    qui_home_screen::fini_context(slot.state->home, home_allocator());
    delete slot.state;
    slot.state = nullptr;
}

void new_project_action(Editor_Operations& ops) { ops.new_project(true); }

// The recent projects, newest first; cards whose names read alike also
// name the folders that tell them apart ("Scene (a/shots)").
void add_recent_projects(const Home_Screen_View& view, qui_home_screen::Context& home,
                         std::pmr::memory_resource& alloc) {
    const std::vector<std::string>& recent = view.preferences.recent_projects;  // oldest first
    const size_t first = home.items.size();
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
        qui_home_screen::add_project_item(home, Item_Kind::Project, *it, alloc);
    const std::span<qui_home_screen::Item> cards = std::span(home.items).subspan(first);
    std::vector<std::string_view> paths, names;
    for (const qui_home_screen::Item& card : cards) {
        paths.push_back(card.path);
        names.push_back(card.name);
    }
    const std::vector<std::string> labels = recent_labels(paths, names);
    for (size_t i = 0; i < cards.size(); ++i)
        if (labels[i] != cards[i].name)
            if (const std::string_view name = qui_home_screen::arena_copy(home, labels[i]); !name.empty())
                cards[i].name = name;
}

void fill_section(const Home_Screen_View& view, qui_home_screen::Context& home, std::pmr::memory_resource& alloc) {
    const qui_home_screen::Web_Addresses& web = qui_home_screen::web_addresses();
    switch (home.section) {
    case Section::Home:
        add_recent_projects(view, home, alloc);
        qui_home_screen::add_items_from_path(home, Item_Kind::Template, templates_folder, alloc);
        qui_home_screen::add_youtube_items_from_channel_feed(home, web.channel_id, alloc);
        break;
    case Section::Learn:
        switch (home.learn_section) {
        case qui_home_screen::Learn_Section::Guided_Tours: add_guided_tours(home, alloc); break;
        case qui_home_screen::Learn_Section::Tutorials:
            qui_home_screen::add_youtube_items_from_url_json(home, web.tutorial_list, alloc);
            break;
        case qui_home_screen::Learn_Section::Live_Streams:
            qui_home_screen::add_youtube_items_from_url_json(home, web.stream_list, alloc);
            break;
        }
        break;
    case Section::Presets:
        qui_home_screen::add_items_from_path(home, Item_Kind::Preset, presets_folder, alloc);
        if (home.items.size() >= 2) qui_home_screen::sort_items(home.items, qui_home_screen::Item_Sort_Field::Name);
        break;
    case Section::My_Projects: add_recent_projects(view, home, alloc); break;
    case Section::None: break;
    }
}

void open_item(Editor_Operations& ops, const qui_home_screen::Item& item) {
    switch (item.kind) {
    case Item_Kind::Project: ops.open_project(item.path); break;
    // Templates and presets are the program's own files: opened as a new
    // project only once it has loaded (a cancelled prompt or a failed load
    // keeps the current project, its path and the home screen), so a save
    // asks where and never replaces the file.
    case Item_Kind::Template:
    case Item_Kind::Preset: ops.open_project(item.path, true); break;
    case Item_Kind::Guided_Tour:
        if (const qui_onboarding::Sequence* tour = guided_tour_by_name(item.path)) ops.start_tour(*tour);
        break;
    case Item_Kind::Youtube_Video:
    case Item_Kind::None: break;
    }
}

// A fixed seed: the editor frames that release the caches reach the same
// record as the home screen's frames, wherever they ask from.
uint64_t home_screen_context_id() { return qui::hash_label("#home_screen_context", qui::fnv1a64_offset_basis); }

Home_Screen_State* existing_home_screen(const qui::Context& ctx) {
    const qui::Basic stored = qui::get_state(ctx, home_screen_context_id(), qui::Basic::of_pointer(nullptr));
    if (stored.tag != qui::Basic::Tag::Pointer || !stored.p) return nullptr;
    return static_cast<Home_Screen_Slot*>(stored.p)->state;
}

Home_Screen_State& home_screen_state(qui::Context& ctx, const Home_Screen_View& view) {
    const uint64_t id = home_screen_context_id();
    auto [slot, existed] = qui::get_state_object_by_id<Home_Screen_Slot>(ctx, id, finalize_home_screen);
    if (existed && slot->state) return *slot->state;

    std::pmr::memory_resource& alloc = home_allocator();
    slot->state = new Home_Screen_State{};
    qui_home_screen::Context& home = slot->state->home;
    // The sort (newest first), the Learn sub-sections, the version text and
    // the tag table are the context's own defaults.
    qui_home_screen::init_context(home, ctx, &view.http, alloc);
    home.thumbnails = &view.thumbnails;
    home.io = &view.files;
    return *slot->state;
}

// The sections whose cards are the user's project files.
bool lists_projects(Section section) { return section == Section::Home || section == Section::My_Projects; }

}  // namespace

qui_home_screen::Context& ui_home_screen_get_context(qui::Context& ctx, const Home_Screen_View& view) {
    return home_screen_state(ctx, view).home;
}

void ui_home_screen(qui::Context& ctx, const Home_Screen_View& view) {
    Home_Screen_State& state = home_screen_state(ctx, view);
    qui_home_screen::Context& home = state.home;
    std::pmr::memory_resource& alloc = home_allocator();
    // The addresses as the preferences hold them now (copied only when
    // they changed).
    if (qui_home_screen::web_addresses() != view.preferences.web_addresses)
        qui_home_screen::web_addresses() = view.preferences.web_addresses;
    // A section's items are made when the user picks it; the project cards
    // are made again before a frame shows them out of date: when the home
    // screen comes back from the editor (a project saved, opened or
    // written there) and when the recent projects change while it is shown.
    // What the user typed in the search box and picked stays.
    const std::vector<std::string>& recent = view.preferences.recent_projects;
    if (lists_projects(home.section) && (state.hidden || state.listed_recent != recent)) {
        qui_home_screen::clear_list(home);
        fill_section(view, home, alloc);
        state.listed_recent = recent;
    }
    state.hidden = false;
    const qui_home_screen::Result result = qui_home_screen::home_screen(ctx, home, alloc);
    handle_home_screen_result(view, home, result, alloc);
    if (result.action == Action::Section_Changed) state.listed_recent = recent;
}

void ui_home_screen_release_caches(qui::Context& ctx, qui_thumbnail::Context& thumbnails) {
    // Not made for this: a run that never showed the home screen has no tags
    // to drop and needs no atlas.
    if (!thumbnails.by_path.empty()) qui_thumbnail::clear(thumbnails);
    if (Home_Screen_State* state = existing_home_screen(ctx)) {
        qui_home_screen_meta_cache::clear_cache(state->home.meta_cache);
        state->hidden = true;
    }
}

void handle_home_screen_result(const Home_Screen_View& view, qui_home_screen::Context& home,
                               const qui_home_screen::Result& result, std::pmr::memory_resource& alloc) {
    switch (result.action) {
    case Action::New_Project: view.ops.run_or_ask_to_save(new_project_action); break;
    case Action::Open_Project: view.ops.open_project(""); break;
    case Action::Section_Changed: fill_section(view, home, alloc); break;
    case Action::Open_Item: open_item(view.ops, result.item); break;
    case Action::None: break;
    }
}

}  // namespace pyrelith
