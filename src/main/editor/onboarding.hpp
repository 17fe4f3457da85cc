#pragma once
// The two guided tours and the tour steps that move the graph editor to a
// node (and the Node Details panel to one of its parameters).

#include "qui/onboarding/onboarding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace qui {
struct Context;
}
namespace pyrelith::node_details {
struct Parameter_Focus;
}

namespace pyrelith {

// A text usable as a template argument, so each jump step is a procedure of
// its own with no bound data.
template <size_t N>
struct Fixed_String {
    std::array<char, N> chars{};
    constexpr Fixed_String(const char (&text)[N]) { std::copy_n(text, N, chars.begin()); }
    constexpr std::string_view view() const { return {chars.data(), N - 1}; }
};

// In the graph, the first node in graph order that is not disabled and whose
// type has this registry name; it is raised to the top of the drawing order.
// Null when there is none (the graph is left as it was).
graph::Node* onboarding_raise_first_node(graph::Graph_Context& graph, std::string_view type_name);

// What a jump step reads and changes, built by the main window.
struct Onboarding_Jump_View {
    graph::Graph_Context* graph;  // the open project's graph; null: nothing to jump to
    std::vector<uint64_t>& selected_node_ids;
    qui::Context* ui;  // the window's toolkit context; null without a window
    node_details::Parameter_Focus& parameter_focus;
};

// The jump step's action: selects that node, performs
// "center-graph-on-selection" and, with a parameter name, asks the Node
// Details panel to bring that parameter into view (index 0 for a name the
// type does not know). With no open project or no such node it does nothing.
void onboarding_jump(const Onboarding_Jump_View& view, std::string_view type_name, std::string_view parameter);

// A jump step of the tables below carries no data of its own: it acts on
// the `Onboarding_Jump_View` the main window hands the tour for the frame
// (`qui_onboarding::Tour::callback_data`), and does nothing without one.
namespace detail {
template <Fixed_String Type, Fixed_String Parameter>
void onboarding_jump_proc(void*);
}

template <Fixed_String Type>
constexpr qui_onboarding::Callback onboarding_jump_to_node() {
    return {nullptr, &detail::onboarding_jump_proc<Type, "">};
}

template <Fixed_String Type, Fixed_String Parameter>
constexpr qui_onboarding::Callback onboarding_jump_to_parameter() {
    return {nullptr, &detail::onboarding_jump_proc<Type, Parameter>};
}

// "Basic Overview" (22 steps) and "Image Export" (19 steps).
extern const qui_onboarding::Sequence onboarding_basic_overview_sequence;
extern const qui_onboarding::Sequence onboarding_image_export_sequence;

// The target of the documentation links in the tours' last steps.
#define PYRELITH_DOCUMENTATION_LINK "https://docs.pyrelith.app/pyrelith/pages/getting_started.html"

}  // namespace pyrelith
