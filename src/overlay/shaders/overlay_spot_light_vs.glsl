#version 440 core
#define SPOT_LIGHT
#include "overlay_common.glinc"
#include "overlay_dir_light_body.glinc"
