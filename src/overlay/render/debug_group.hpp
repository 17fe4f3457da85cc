#pragma once
// A GL debug group open for the lifetime of the value.

#include <epoxy/gl.h>

namespace overlay {

struct Debug_Group {
    explicit Debug_Group(const char* label) { glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, label); }
    ~Debug_Group() { glPopDebugGroup(); }
    Debug_Group(const Debug_Group&) = delete;
    Debug_Group& operator=(const Debug_Group&) = delete;
};

}  // namespace overlay
