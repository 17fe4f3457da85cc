#include "pyrelith_simulator/gpu/texture.hpp"
#include "main/editor/viewport/ui_viewport.hpp"
