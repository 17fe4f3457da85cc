/*
 * Builds, identifies and frees graph nodes, and looks after what a graph context holds. Creation
 * goes from a bare node with defaults and pins to its id, `init`, curve presets and, for new
 * nodes, `update`; deletion runs the type's own procedure first and hands the memory back through
 * the registry last. A context holds nodes as raw pointers but groups and notes as unique_ptr, so
 * its destructor and move assignment go through delete_context to free the nodes. Random ids come
 * from a per-thread reserve, with a fallback shared by all threads.
 */
#include "graph/context.hpp"

#include "graph/automation.hpp"
#include "graph/parameters.hpp"
#include "graph/scratch.hpp"
#include "qse/bytes.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace graph {

namespace {

using Visited = detail::Pointer_Set;

// The common path of new_node and new_node_for_restore, which differ in the id and in whether
// `update` runs.
Node* make_node(const Registry& registry, Type_Id type, uint64_t id, bool update) {
    const Node_Traits* traits = find_node_traits(registry, type);
    if (!traits || !traits->create)
        qse::fatal("new_node: node type {} is not registered", type ? type->name : "nothing");
    Node* node = detail::make_bare_node(*traits);
    node->id = id;
    // Runs once defaults, pins and id are in place, so `init` can use them. It may add curves,
    // which is why the preset loop comes after it.
    node->vtable->init(node);
    for (size_t i = 0; i < node->curve_datas.size(); ++i)
        modify_curve_preset(*node, i, node->curve_datas[i].default_preset);
    if (update) node->vtable->update(node);
    return node;
}

}  // namespace

// The node keeps pointers to the type's record and its vtable rather than copies, so the record
// must outlive the node.
Node* detail::make_bare_node(const Node_Traits& traits) {
    const Node_Info& info = *traits.info;
    Node* node = traits.create();
    node->info = &info;
    node->vtable = &info.vtable;
    node->on = true;
    for (int64_t i = 0; i < info.parameter_count; ++i) set_parameter_to_default(*node, i);
    // Each pin points at its description, so the range has to refer to the record's own storage;
    // pointers into a temporary copy would dangle. Pins are created in record order, which makes
    // inputs[0] the first one described.
    for (const Pin_Info& description : get_input_pin_info_bases(info)) {
        auto pin = std::make_unique<Input_Pin>();
        pin->parent = node;
        pin->info = &description;
        node->inputs.push_back(std::move(pin));
    }
    for (const Pin_Info& description : get_output_pin_info_bases(info)) {
        auto pin = std::make_unique<Output_Pin>();
        pin->parent = node;
        pin->info = &description;
        node->outputs.push_back(std::move(pin));
    }
    return node;
}

namespace {

// SplitMix64: spreads a weak seed over all 64 bits.
uint64_t mix(uint64_t x) {
    // Each step can be undone (an addition, shifts folded in by xor, products with odd constants),
    // so different inputs always give different results.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Skip leaves a node and what lies behind it, Enter goes on through it, Stop ends the walk with
// it. The start node passes the same tests.
Node* find_first(Node* start, Type_Id type, Direction direction, Visited& visited) {
    return walk_connected(start, direction, [&](Node* node) {
        if (node->disabled || !node->on) return Walk::Skip;
        // A node met again was searched already, or is being searched (a cycle).
        if (!visited.insert(node)) return Walk::Skip;
        return node->info && node->info->type == type ? Walk::Stop : Walk::Enter;
    });
}

// Finds the item by address and erases its unique_ptr, which frees it; the caller's pointer is
// dangling afterwards. `caller` only names the function in the fatal message.
template <class T>
void remove_item(std::vector<std::unique_ptr<T>>& items, const T* item, const char* caller) {
    auto it = std::find_if(items.begin(), items.end(), [item](const auto& owned) { return owned.get() == item; });
    if (it == items.end()) qse::fatal("{}: the item is not in the context (index out of range)", caller);
    items.erase(it);
}

}  // namespace

namespace {

// Ids drawn ahead by one getrandom call: a graph built or pasted in one go
// asks the kernel once per `size` nodes rather than once per node.
struct Id_Reserve {
    std::array<uint64_t, 32> ids{};
    // ids[0] to ids[left - 1] are still unused; ids are handed out from the back.
    size_t left = 0;
};
// One reserve per thread, so drawing an id needs no lock.
thread_local Id_Reserve id_reserve;

// A child of fork must not hand out the ids its parent holds in reserve.
void forget_reserve_after_fork() { id_reserve.left = 0; }

// Fills the whole reserve or reports false; `left` is raised only after every byte has arrived, so
// a failed draw never exposes old ids.
bool refill(Id_Reserve& r) {
    // A static local, so the handler is registered once per process and before any ids are in
    // reserve. After a fork it runs in the child's only thread, the copy of the one that forked,
    // and so clears the right reserve.
    [[maybe_unused]] static const int fork_guard = ::pthread_atfork(nullptr, nullptr, forget_reserve_after_fork);
    uint8_t bytes[sizeof r.ids];
    size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked for, so the loop continues behind what has arrived.
        // An interrupted call is repeated; any other failure gives up.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    for (size_t i = 0; i < r.ids.size(); ++i) r.ids[i] = qse::load_le<uint64_t>(bytes + 8 * i);
    r.left = r.ids.size();
    return true;
}

}  // namespace

uint64_t random_node_id() {
    Id_Reserve& r = id_reserve;
    // After a refill `left` is 32, so the first id is ids[31] and the last ids[0]; the call after
    // that refills.
    if (r.left > 0 || refill(r)) return r.ids[--r.left];

    // Shared by all threads, so two fallback calls that read the same clock values still get
    // different ids. Adding the process id separates forked processes whose counters are equal.
    static std::atomic<uint64_t> counter{0};
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so just the first caller warns, even when several threads
    // get here together.
    if (!warned.exchange(true)) qts::log_warn("Could not draw random bytes; node ids come from the clocks");
    uint64_t seed = static_cast<uint64_t>(qts::realtime_ns()) ^ mix(static_cast<uint64_t>(qts::monotonic_raw_ns()));
    return mix(seed ^ mix(counter.fetch_add(1) + static_cast<uint64_t>(::getpid())));
}

Node* new_node(const Registry& registry, Type_Id type) { return make_node(registry, type, random_node_id(), true); }

Node* new_node_for_restore(const Registry& registry, Type_Id type, uint64_t id) {
    return make_node(registry, type, id, false);
}

void add_node_without_selecting(Graph_Context& context, Node* node) {
    context.nodes.push_back(node);
    // Incremented before use: z_counter holds the last index given, so with 4 the node gets 5.
    node->z_index = ++context.z_counter;
}

// Null is ignored. The type's own delete comes first, while pins, links and parameters are still
// there for it to use.
void delete_node(Node* node) {
    if (!node) return;
    node->vtable->delete_(node);
    node->curve_datas.clear();
    // Every link to another node goes from both ends.
    for (auto& pin : node->inputs) delete_pin(std::move(pin));
    for (auto& pin : node->outputs) delete_pin(std::move(pin));
    remove_all_automation(*node);
    node->label.clear();
    node->inputs.clear();
    node->outputs.clear();
    node->parameter_pins.clear();
    node->parameter_randomization.clear();
    node->parameter_modulation_bounds.clear();
    node->parameter_favorites.clear();
    node->parameter_label_overrides.clear();
    node->bounds_overrides.clear();

    // The traits come from the registry named in the type record, so that registry must still
    // exist and hold the type when a node is deleted.
    const Node_Traits* traits =
        node->info->registry ? find_node_traits(*node->info->registry, node->info->type) : nullptr;
    if (!traits || !traits->destroy) qse::fatal("delete_node: node type {} is not registered", node->info->label);
    // Must stay the last step: neither the node nor its `info` may be read after it.
    traits->destroy(node);  // frees a type record the node owns with it
}

void delete_context(Graph_Context& context, bool delete_contents) {
    // The list is taken out of the context before any node is deleted, so a delete procedure that
    // looks at the context finds no pointers to freed nodes.
    std::vector<Node*> nodes = std::move(context.nodes);
    context.nodes.clear();
    if (delete_contents) {
        for (Node* node : nodes) delete_node(node);
        context.groups.clear();
        context.notes.clear();
        return;
    }
    // Another owner holds the items now.
    for (auto& group : context.groups) static_cast<void>(group.release());
    for (auto& note : context.notes) static_cast<void>(note.release());
    context.groups.clear();
    context.notes.clear();
}

Graph_Context::Graph_Context(Graph_Context&& other) noexcept
    : nodes(std::move(other.nodes)),
      groups(std::move(other.groups)),
      notes(std::move(other.notes)),
      last_added_id(other.last_added_id),
      z_counter(other.z_counter),
      active_node_id(other.active_node_id),
      registry(other.registry) {
    // The source is left with empty lists, so its destructor frees nothing that has moved here.
    // Its ids and counter are copied, not reset.
    other.nodes.clear();
    other.groups.clear();
    other.notes.clear();
}

Graph_Context& Graph_Context::operator=(Graph_Context&& other) noexcept {
    // Without this check, assigning a context to itself would delete the contents it is about to
    // take.
    if (this == &other) return *this;
    // The old nodes must be deleted first; overwriting a vector of raw pointers would leak them.
    delete_context(*this, true);
    nodes = std::move(other.nodes);
    groups = std::move(other.groups);
    notes = std::move(other.notes);
    last_added_id = other.last_added_id;
    z_counter = other.z_counter;
    active_node_id = other.active_node_id;
    registry = other.registry;
    other.nodes.clear();
    other.groups.clear();
    other.notes.clear();
    return *this;
}

// Frees the contents too, so a context whose items went to another owner must first be emptied by
// delete_context with false.
Graph_Context::~Graph_Context() { delete_context(*this, true); }

Add_Node_Check can_add_node_type_reason(const Graph_Context& context, Type_Id type) {
    const Node_Traits* traits = context.registry ? find_node_traits(*context.registry, type) : nullptr;
    // A context without a registry, or a type unknown to it, sets no limit, and neither does a
    // max_instances of 0 or less. With a maximum of 2, the third node is refused.
    if (!traits) return {};
    int64_t max = traits->info->max_instances;
    if (max <= 0) return {};
    int64_t count = std::count_if(context.nodes.begin(), context.nodes.end(),
                                  [type](const Node* node) { return node->info && node->info->type == type; });
    if (count < max) return {};
    return {false,
            fmt::format("There can only be a maximum of {} {} node{}", max, traits->info->label, max != 1 ? "s" : "")};
}

Group* add_group(Graph_Context& context) {
    // Counts the present groups, so a name can recur: after "Comment 1" of three is removed, the
    // next group is "Comment 3" again.
    return add_group_with_comment(context, fmt::format("Comment {}", context.groups.size() + 1));
}

Group* add_group_with_comment(Graph_Context& context, std::string_view comment) {
    auto group = std::make_unique<Group>();
    group->comment = comment;
    group->size = {400, 200};
    // The pointer stays valid while the list grows, because the vector moves the unique_ptr and
    // not the group.
    return context.groups.emplace_back(std::move(group)).get();
}

void remove_group(Graph_Context& context, Group* group) { remove_item(context.groups, group, "remove_group"); }

void remove_note(Graph_Context& context, Note* note) { remove_item(context.notes, note, "remove_note"); }

bool can_import_file(const Node_Info_Base& record, std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Only the last part counts: "a.tar.GZ" is looked up as "gz". Just A to Z are lowered and the
    // record's entries are compared as they are, so those must be in lower case.
    std::string ext(file_name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(record.import_file_ext.begin(), record.import_file_ext.end(), ext) != record.import_file_ext.end();
}

Node* find_first_node_recursive(Node* node, Type_Id type, Direction direction) {
    // One set serves the whole search, so a node reached along several paths is entered once and a
    // cycle comes to an end.
    detail::Scratch<Visited> visited;
    return find_first(node, type, direction, *visited);
}

std::vector<Node*> get_nodes_of_type(const Graph_Context& context, Type_Id type) {
    std::vector<Node*> result;
    for (Node* node : context.nodes)
        if (is_live_node_of_type(node, type)) result.push_back(node);
    return result;
}

void sort_nodes_by_z_index(std::span<Node*> nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) { return a->z_index < b->z_index; });
}

}  // namespace graph
