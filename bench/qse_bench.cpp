// The tagged value stream: writing and reading objects with repeated keys.
#include "qse/qse.hpp"

#include <benchmark/benchmark.h>

namespace {

// Keys and values alternate, key first, inside each object, and each begin call is closed by its
// own end, the last one closing the array.
std::vector<uint8_t> make_stream(int objects) {
    qse::Writer w;
    w.begin_array();
    for (int i = 0; i < objects; ++i) {
        w.begin_object();
        w.write("position");
        w.write(qse::Float2{i * 0.5, 1.0});
        w.write("value");
        w.write(static_cast<double>(i));
        w.write("mode");
        w.write("Bezier");
        w.end();
    }
    w.end();
    return w.take_data();
}

void BM_Write(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(make_stream(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Write)->Arg(1000);

void BM_Read(benchmark::State& state) {
    std::vector<uint8_t> data = make_stream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qse::Reader r(data);
        // Takes the array's opening value, so the reads in the loop below yield its elements; the
        // first one that is not an object ends the loop.
        r.read();
        double sum = 0;
        while (true) {
            qse::Value v = r.read();
            auto* obj = v.get_if<qse::Object>();
            if (!obj) break;
            // Goes through the object's entries before the next read. Only "value" was written as
            // a double, so for 1,000 objects sum is 0 + 1 + ... + 999 = 499,500.
            while (auto e = r.iter_object(*obj))
                if (auto* d = e->value.get_if<double>()) sum += *d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)->Arg(1000);

}  // namespace
