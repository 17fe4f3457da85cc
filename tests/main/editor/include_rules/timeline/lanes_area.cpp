#include "main/editor/timeline/timeline.hpp"
#include "qui/context.hpp"
