#pragma once
#include "main/shell/app.hpp"
