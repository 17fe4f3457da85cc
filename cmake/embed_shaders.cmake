# Writes a C++ source holding every shader file under a directory as the
# table `pyrelith_simulator::shader_sources`, each named by its path relative
# to the directory's parent ("shaders/Common/math.glinc"), in path order.
#   cmake -DDIR=<.../shaders> -DOUTPUT=<file.cpp> -P embed_shaders.cmake
file(GLOB_RECURSE files RELATIVE ${DIR}/.. ${DIR}/*.glsl ${DIR}/*.glinc)
list(SORT files)
set(body "")
foreach(f ${files})
  file(READ ${DIR}/../${f} text)
  string(APPEND body "    {\"${f}\", text_of(R\"pyr_shader(${text})pyr_shader\")},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${DIR}; do not edit.\n"
  "#include \"pyrelith_simulator/gpu/shader.hpp\"\n\n"
  "namespace pyrelith_simulator {\n"
  "namespace {\n"
  "template <std::size_t N>\n"
  "constexpr std::string_view text_of(const char (&s)[N]) { return {s, N - 1}; }\n"
  "constexpr Shader_Source_File files[] = {\n${body}};\n"
  "}  // namespace\n\n"
  "const std::span<const Shader_Source_File> shader_sources{files};\n"
  "}  // namespace pyrelith_simulator\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
