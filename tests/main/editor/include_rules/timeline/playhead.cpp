#include "main/project/project.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
