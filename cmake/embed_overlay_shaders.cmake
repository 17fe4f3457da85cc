# Writes a C++ source holding every overlay program text under a directory as
# the table `overlay::embedded_shader_texts`, each named by its file name
# ("overlay_move_vs.glsl"), in name order. A line `#include "name.glinc"` is
# replaced by that file of the same directory, so each embedded text is whole
# (a developer's copy on disk is too).
#   cmake -DDIR=<.../shaders> -DOUTPUT=<file.cpp> -P embed_overlay_shaders.cmake
file(GLOB files RELATIVE ${DIR} ${DIR}/*.glsl)
list(SORT files)
set(body "")
foreach(f ${files})
  file(READ ${DIR}/${f} text)
  string(REGEX MATCHALL "#include \"[A-Za-z0-9_]+\\.glinc\"" includes "${text}")
  foreach(inc ${includes})
    string(REGEX REPLACE "#include \"([A-Za-z0-9_]+\\.glinc)\"" "\\1" name "${inc}")
    file(READ ${DIR}/${name} inc_text)
    string(REPLACE "${inc}" "${inc_text}" text "${text}")
  endforeach()
  string(APPEND body "    {\"${f}\", text_of(R\"pyr_shader(${text})pyr_shader\")},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${DIR}; do not edit.\n"
  "#include \"overlay/render/embedded_shaders.hpp\"\n\n"
  "namespace overlay {\n"
  "namespace {\n"
  "template <std::size_t N>\n"
  "constexpr std::string_view text_of(const char (&s)[N]) { return {s, N - 1}; }\n"
  "constexpr Embedded_Shader files[] = {\n${body}};\n"
  "}  // namespace\n\n"
  "const std::span<const Embedded_Shader> embedded_shader_texts{files};\n"
  "}  // namespace overlay\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
