#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Pyrelith needs.
# Idempotent: when everything is present it does nothing; it refreshes the package
# lists only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make python3 clang
  # the linker (three times faster than ld.bfd on the test programs)
  lld
  # libFuzzer and the sanitizer runtimes for clang (scripts/fuzz-reader.sh)
  libclang-rt-14-dev
  # libraries
  libsdl2-dev libx11-dev libxi-dev libfreetype-dev libopenexr-dev libstb-dev libblosc-dev
  libcurl4-openssl-dev libportmidi-dev zlib1g-dev libdeflate-dev libxxhash-dev
  libepoxy-dev libfmt-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  # the headers of the display watch's own connection (qui/sdl/display_watch:
  # XCB, loaded at run time like Xlib; libx11-dev pulls it in too)
  libxcb1-dev
  # the FBX bridge (src/qam/fbx) reads and writes FBX through assimp
  libassimp-dev
  # software OpenGL (Mesa llvmpipe through EGL) and a virtual display
  libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev xvfb xauth
  # the interface's font faces (Roboto, and DejaVu Sans Mono for monospace)
  fonts-roboto-unhinted fonts-dejavu-core
  # driving and inspecting a real window under Xvfb in the tests
  xdotool xclip x11-utils x11-xserver-utils
  # window managers under Xvfb, so that maximising and minimising the
  # borderless main window take effect in the tests (icewm keeps a task bar,
  # so its usable area differs from the screen), and wmctrl to ask them as
  # another client does
  openbox icewm wmctrl
  # reference tools the tests check our files against
  pngcheck imagemagick openexr libopenvdb-tools python3-openvdb unzip zip assimp-utils
  # the test certificate of the loopback HTTPS server
  openssl
  # the memory checker the text-box tests also run under (main_text_boxes_tests)
  valgrind
  # the file choosers (Open, Save As, Import): the "gtk3" dialog provider
  # loads this library at run time; without it (or zenity, kdialog, yad)
  # no file can be chosen
  libgtk-3-0
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
