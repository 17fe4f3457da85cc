#pragma once
// A simulator context for GPU tests without the whole start-up: the program
// table copied in, programs built on first use, and optionally test sources
// in front of the embedded ones (the first source of a name wins).

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include "support/gl_harness.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pyr_test {

// A texture's parameter, and a parameter of its level 0, as the driver reports it.
inline GLint tex_param(pyrelith_simulator::Handle h, GLenum p) {
    GLint v = 0;
    glGetTextureParameteriv(static_cast<GLuint>(h), p, &v);
    return v;
}
inline GLint level_param(pyrelith_simulator::Handle h, GLenum p) {
    GLint v = 0;
    glGetTextureLevelParameteriv(static_cast<GLuint>(h), 0, p, &v);
    return v;
}

// Every texel of a floating-point volume chain's texture at `offset` as RGBA floats.
inline std::vector<float> read_volume_rgba(const pyrelith_simulator::Context& ctx, pyrelith_simulator::Texture_Name name,
                                           int64_t offset = 0) {
    const pyrelith_simulator::Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
    const size_t floats = static_cast<size_t>(c.size[0]) * c.size[1] * c.size[2] * 4;
    std::vector<float> out(floats, -1.0f);
    glGetTextureImage(static_cast<GLuint>(pyrelith_simulator::chain_handle_at(c, offset)), 0, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(floats * sizeof(float)), out.data());
    return out;
}

// How many values of a program built for one state of its switches differ
// from the generic build's beyond the last bits. The two may differ there
// where the compiler fuses a multiplication and an addition in one build and
// not the other; code dropped or wrongly kept differs by far more.
inline int differ_beyond_last_bits(const std::vector<float>& built, const std::vector<float>& generic) {
    int differing = built.size() == generic.size() ? 0 : 1;
    for (size_t i = 0; i < std::min(built.size(), generic.size()); ++i)
        differing += !(std::abs(built[i] - generic[i]) <= 1e-6f * std::max(1.0f, std::abs(generic[i])));
    return differing;
}

struct Simulator_Test : Gl_Test {
    std::unique_ptr<pyrelith_simulator::Context> ctx = std::make_unique<pyrelith_simulator::Context>();
    std::vector<pyrelith_simulator::Shader_Source_File> sources;

    // Sets up the programs with `extra` sources taking precedence.
    void use_sources(std::initializer_list<pyrelith_simulator::Shader_Source_File> extra) {
        using namespace pyrelith_simulator;
        sources.assign(extra.begin(), extra.end());
        sources.insert(sources.end(), shader_sources.begin(), shader_sources.end());
        ctx->options.compile_all_programs = false;
        ctx->options.sources = sources;
        for (size_t i = 0; i < program_type_count; ++i) ctx->programs[i] = make_program(default_program_mapping[i]);
    }
    void SetUp() override {
        Gl_Test::SetUp();
        use_sources({});
    }
};

}  // namespace pyr_test
