#version 440 core
#include "overlay_common.glinc"
#include "overlay_dir_light_body.glinc"
