#include "main/shell/app.hpp"
