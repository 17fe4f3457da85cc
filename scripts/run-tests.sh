#!/usr/bin/env bash
# Runs the ctest suite of a build directory. GPU cases run on Mesa's software
# rasteriser (EGL surfaceless, or SDL under Xvfb) with the OpenGL 4.5 core
# context and GLSL 4.50 it offers as it stands: the program needs no more.
set -euo pipefail
build=${1:-build}
# A version override left in the caller's shell would hide a program that
# asks for more than the driver offers.
unset MESA_GL_VERSION_OVERRIDE MESA_GLSL_VERSION_OVERRIDE
export LIBGL_ALWAYS_SOFTWARE=1
# Message boxes log and answer their default instead of waiting for a person.
export PYRELITH_UNATTENDED=1
# A uniform name a simulator program does not declare stops the test.
export PYRELITH_CHECK_UNIFORMS=1
# Sanitizer builds: known leaks and races of system libraries are not ours to
# report.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600 "${@:2}"
