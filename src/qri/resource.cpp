/*
 * Gives resources their debug labels and keeps the labels of one name and type in a group owned by
 * ctx.labels. create_label appends to the group and destroy_label closes the gap, so a label's
 * index is its position in the group's vector, and the text carries that index while the group has
 * more than one member. The Label records themselves are slots of the context's label pool.
 */
#include "qri/context.hpp"

#include <fmt/format.h>

#include <cstring>

namespace qri {

char* copy_text(std::string_view text) {
    char* p = new char[text.size() + 1];
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

void free_text(char* text) { delete[] text; }

namespace {

void set_text(Label& label, std::string_view text) {
    label.text = copy_text(text);
    label.text_length = text.size();
}

// Reads label.index, so the index must be set before the call. The old text pointer is overwritten
// without being freed.
void set_numbered(Label& label, std::string_view name) {
    set_text(label, fmt::format("{} ({})", name, label.index));
}

}  // namespace

Label* create_label(Context& ctx, std::string_view name, Resource_Tag type) {
    Label* label = pool_allocate<Label>(ctx.pools[POOL_LABEL]);
    if (!label) return nullptr;
    label->context = &ctx;
    if (!ctx.labels) ctx.labels = std::make_unique<Label_Map>();
    auto key = std::make_pair(std::string(name), type);
    auto it = ctx.labels->find(key);
    Label_Group* group;
    if (it != ctx.labels->end()) {
        group = it->second.get();
        label->index = static_cast<int64_t>(group->labels.size());
        // A second label turns the first from "a" into "a (0)" and itself becomes "a (1)"; from
        // the third on, the earlier texts already have their numbers.
        if (group->labels.size() == 1) {
            // The backend may still hold the plain text: it goes at the end of the frame.
            Label& first = *group->labels[0];
            auto lock = qts::mutex_guard(ctx.record_lock);
            ctx.destroy_list.push_back({Resource_Tag::STRING, first.text, first.text_length});
            set_numbered(first, name);
        }
    } else {
        auto made = std::make_unique<Label_Group>();
        made->labels.reserve(16);
        made->name = name;
        made->type = type;
        group = made.get();
        ctx.labels->emplace(std::move(key), std::move(made));
        label->index = 0;
    }
    label->group = group;
    if (label->index != 0)
        set_numbered(*label, name);
    else
        set_text(*label, name);
    auto& labels = group->labels;
    if (labels.size() == labels.capacity()) labels.reserve(2 * labels.capacity() + 8);
    labels.push_back(label);
    return label;
}

void destroy_label(Label* label) {
    if (!label) return;
    Context& ctx = *label->context;
    Label_Group* group = label->group;
    if (group) {
        auto& labels = group->labels;
        const auto at = static_cast<size_t>(label->index);
        if (at < labels.size() && labels[at] == label) labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(at));
        // With "a (0)", "a (1)" and "a (2)", destroying index 1 moves the last label to index 1
        // and renames it "a (1)".
        for (size_t i = at; i < labels.size(); ++i) {
            Label& l = *labels[i];
            l.index -= 1;
            free_text(l.text);
            set_numbered(l, group->name);
        }
        if (labels.size() == 1) {
            free_text(labels[0]->text);
            set_text(*labels[0], group->name);
        } else if (labels.empty() && ctx.labels) {
            // make_pair copies the name, so the key does not refer into the group that this erase
            // destroys.
            ctx.labels->erase(std::make_pair(group->name, group->type));
        }
    }
    free_text(label->text);
    label->text = nullptr;
    label->text_length = 0;
    pool_free(ctx.pools[POOL_LABEL], label);
}

void resource_info_fini(Resource_Info& info) {
    if (info.label) destroy_label(info.label);
    info.label = nullptr;
}

}  // namespace qri
