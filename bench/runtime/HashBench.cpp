// Lookup among 1,000 and 10,000 wide keys: the intrusive case-insensitive table against
// std::unordered_map<std::u16string, ...> on the same keys.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/Hash.h"

namespace {


// Times lookups of keys that are all present in the container. MakeKeys builds the same keys on
// every run from a fixed seed, and each benchmark fills its container before the timed loop, then
// walks the keys in a scattered order. The keys share a 17-character prefix, so a comparison from
// the front passes over that much before it can find a difference.
std::vector<std::u16string> MakeKeys(size_t count) {
    std::mt19937 rng(1);
    std::vector<std::u16string> keys;
    for (size_t i = 0; i < count; ++i) {
        std::u16string k = u"C:\\demo\\textures\\";
        for (int j = 0; j < 8; ++j) k += static_cast<char16_t>(u'a' + rng() % 26);
        // Appended piece by piece: u"_" + a string trips gcc 12's -Wrestrict false positive
        // at -O3.
        k += u'_';
        k += static_cast<char16_t>(u'0' + i % 10);
        k += u".png";
        // The digit and this last letter follow from i: key 2345 ends in "_5.pngC".
        keys.push_back(k + static_cast<char16_t>(u'A' + i / 1000));
    }
    return keys;
}

struct Entry : THashLink, THashKeyStr<char16_t> {
    explicit Entry(const char16_t* k) : THashKeyStr<char16_t>(k) {}
    int value = 0;
};

template <typename Cmp>
void BM_IntrusiveTableFind(benchmark::State& state) {
    auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
    TStrHashTable<Entry, char16_t, Cmp> table;
    // The table is given raw pointers, so this vector owns the entries and must keep them alive
    // during the lookups.
    std::vector<std::unique_ptr<Entry>> owned;
    for (auto& k : keys) {
        owned.push_back(std::make_unique<Entry>(k.c_str()));
        table.Insert(owned.back().get());
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Find(keys[i].c_str()));
        // 7919 has no factor in common with 1000 or 10000, so each key is visited once before any
        // repeats: with 10000 keys the order starts 0, 7919, 5838.
        i = (i + 7919) % keys.size();
    }
    state.counters["buckets"] = static_cast<double>(table.BucketCount());
    // owned is declared after table and so is destroyed first; clearing here empties the table
    // before its entries are freed.
    table.Clear();
}
BENCHMARK_TEMPLATE(BM_IntrusiveTableFind, THashKeyStrCmp<char16_t>)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_IntrusiveTableFind, THashKeyStrCmpI<char16_t>)->Arg(1000)->Arg(10000);

void BM_UnorderedMapFind(benchmark::State& state) {
    auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
    std::unordered_map<std::u16string, int> map;
    for (auto& k : keys) map.emplace(k, 0);
    size_t i = 0;
    for (auto _ : state) {
        // The probe is a terminated string, as in the engine: the map needs a string object.
        const char16_t* probe = keys[i].c_str();
        // Building the temporary string is part of the measured time.
        benchmark::DoNotOptimize(map.find(std::u16string(probe)));
        i = (i + 7919) % keys.size();
    }
}
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(10000);

// The same lookup with the string object ready made; the gap to BM_UnorderedMapFind is the cost of
// building the key.
void BM_UnorderedMapFindPrebuiltKey(benchmark::State& state) {
    auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
    std::unordered_map<std::u16string, int> map;
    for (auto& k : keys) map.emplace(k, 0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[i]));
        i = (i + 7919) % keys.size();
    }
}
BENCHMARK(BM_UnorderedMapFindPrebuiltKey)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
