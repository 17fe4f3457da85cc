// libFuzzer target for the shader file readers. Every input is read as a
// technique file and as a module file; a technique that reads is compiled
// into its permutations against the module the same input made, so source
// assembly and the predicates of its directives run too.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few small files
// (sections, imports, every configuration kind, predicates, repeats) into
// that directory as a starting corpus.

#include "qri/shaders/module.hpp"
#include "qri/shaders/technique.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void write_seeds(const std::string& dir) {
    const char* seeds[] = {
        "#pragma QVZ name t\n#pragma QVZ import t\n#pragma QVZ configuration general FOR_MAIN\n"
        "#pragma QVZ uniform mat4x4 u_proj\n#pragma QVZ uniform sampler2D(rgba_unorm8) u_s\n"
        "#pragma QVZ initial u_s 0x2\n#pragma QVZ buffer float[] b_f\n#pragma QVZ shader vertex\n"
        "#pragma QVZ import t when FOR_MAIN\n#pragma QVZ output float(flat) vs_a\nvoid main() {}\n"
        "#pragma QVZ shader fragment\n#pragma QVZ input float(flat) vs_a\n#pragma QVZ output vec4 fs_c\n",
        "#pragma QVZ name s\n#pragma QVZ configuration variant FOR_V\n#pragma QVZ configuration permute FOR_P\n"
        "#pragma QVZ configuration sequence FOR_S\n#pragma QVZ specialize FOR_V USE_A\n"
        "#pragma QVZ specialize FOR_P HAS_B\n#pragma QVZ specialize FOR_S SEQ_C 3\n"
        "#pragma QVZ uniform image2D(rgba_f32:rw(volatile+mayalias)) u_i when (FOR_V && USE_A) || !HAS_B\n"
        "#pragma QVZ uniform bool u_b\n#pragma QVZ nopack u_b\n#pragma QVZ buffer vec4[0x10] b_v when SEQ_C_1\n"
        "#pragma QVZ shader compute\n#pragma QVZ local_size 8 8 1\n#pragma QVZ feature subgroup_vote\n"
        "#pragma QVZ repeat 3 x$=$; // taps\r\nvoid main() {}\r\n",
    };
    int n = 0;
    for (const char* s : seeds) std::ofstream(dir + "/seed-" + std::to_string(n++) + ".glsl") << s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qri::File file;
    file.name = "techniques/fuzz.glsl";
    file.contents.assign(data, data + size);
    file.digest = qri::file_digest(file.text());
    qri::Module_Map modules;
    const std::unique_ptr<qri::Module> module = qri::module_read(file);
    if (module) modules[module->name] = module.get();
    const std::unique_ptr<qri::Technique> technique = qri::technique_read(file);
    if (technique) {
        qri::technique_compile(*technique, modules);
        technique->configurations.each([](std::string_view, const qri::Technique_Configuration& c) {
            for (qri::u128 key = 0; key < 4; ++key) (void)qri::technique_configuration_select(c, key);
        });
        qri::technique_fini(*technique);
    }
    return 0;
}
