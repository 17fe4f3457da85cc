#pragma once
// Small procedures the main window hands to the dialog box, the toolkit and
// the unsaved-changes prompt: the deferred actions run after the prompt, an
// answer that does nothing, the finalizer of per-id texture states, and the
// entry widget of the guided-tours panel.

#include "main/editor/editor_operations.hpp"
#include "qui/context.hpp"
#include "qui/onboarding/onboarding.hpp"

#include <cstdint>
#include <string_view>

namespace pyrelith {

// Ends the frame loop after this pass.
void quit_action(Editor_Operations& ops);
// Starts the updater detached and quits; a failed start is reported and
// the program keeps running.
void update_action(Editor_Operations& ops);
// The answer of dialogs whose only button closes them.
void ignore_answer(Editor_Operations& ops, int64_t button);

// A per-id state object holding one renderer texture (null until made).
struct Texture_State {
    qui_renderer::Texture* texture;
};
// Destroys the state's texture through the renderer's backend; nothing for
// a texture never made. Registered with the state object.
void texture_state_finalizer(qui::Context* ctx, void* udata);
inline constexpr qui::Finalizer_Func about_image_finalizer = texture_state_finalizer;
inline constexpr qui::Finalizer_Func release_notes_image_finalizer = texture_state_finalizer;
inline constexpr qui::Finalizer_Func onboarding_image_finalizer = texture_state_finalizer;

// One entry of the guided-tours panel; a click starts the tour.
void onboarding_panel_item(qui::Context& ctx, Editor_Operations& ops, std::string_view title, std::string_view icon,
                           qui_onboarding::Sequence tour);

}  // namespace pyrelith
