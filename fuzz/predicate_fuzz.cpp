// libFuzzer target for the "when" predicate evaluator: every input is one
// predicate, evaluated against a small define table. An error must come
// with the value false.

#include "qri/shaders/predicate.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qri::Define_Table defines{{"FOR_A", true}, {"FOR_B", false}, {"USE_X", true}, {"USE_Y", false}};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qri::Eval_Result r = qri::eval(text, defines);
    if (r.error != qri::Eval_Error::NONE && r.value) std::abort();
    (void)qri::evaluate_predicate(text, defines);
    return 0;
}
