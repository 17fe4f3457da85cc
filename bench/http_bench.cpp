// The net cache's per-open and per-run costs: the key of a URL, and the
// index decoded at start-up and encoded at the end.
#include "http/net.hpp"

#include <benchmark/benchmark.h>

namespace {

// Times making a cache key from a URL, encoding a set of entries to bytes and decoding such bytes.
// Both index benchmarks get their entries from make_entries, and the decoder reads what the
// encoder wrote before timing began.
void BM_CacheKey(benchmark::State& state) {
    const std::string url = "example.com/thumbnails/" + std::string(static_cast<size_t>(state.range(0)), 'x') + ".png";
    for (auto _ : state) benchmark::DoNotOptimize(http::net_cache_key(url));
    // Counts the whole URL, not just the padding: an argument of 16 gives 43 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(url.size()));
}
BENCHMARK(BM_CacheKey)->Arg(16)->Arg(256);

http::Net_Cache_Entries make_entries(int64_t n) {
    http::Net_Cache_Entries entries;
    for (int64_t i = 0; i < n; ++i) {
        // Numbered URLs give n entries as long as their keys differ; an equal key would overwrite
        // the earlier entry.
        entries[http::net_cache_key("example.com/" + std::to_string(i))] = {i, 3600, 0};
    }
    return entries;
}

void BM_IndexEncode(benchmark::State& state) {
    const http::Net_Cache_Entries entries = make_entries(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(http::net_cache_encode(entries));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexEncode)->Arg(10000);

void BM_IndexDecode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = http::net_cache_encode(make_entries(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(http::net_cache_decode(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexDecode)->Arg(10000);

}  // namespace
