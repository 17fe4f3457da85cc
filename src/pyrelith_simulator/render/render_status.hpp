#pragma once
// What a render of the viewport or of a capture achieved. The viewport only
// shows its last image when a frame draws nothing; an export must fail
// instead of writing a stale image.

namespace pyrelith_simulator {

enum class Render_Status {
    Rendered,              // the image was drawn
    Camera_Not_Finite,     // the camera holds a NaN or an infinity: nothing was drawn
    Shape_Stack_Too_Deep,  // no shape program is deep enough: the image is incomplete
    Stopped,               // the host asked the step to stop (the run ends): the image is incomplete
};

}  // namespace pyrelith_simulator
