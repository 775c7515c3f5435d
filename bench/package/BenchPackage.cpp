// A demo-sized package: 200 streams, 100 MB in all, written once, then opened and read whole
// stream by stream by name, as loading a demo does.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/Package.h"
#include "runtime/Text.h"

namespace {

// Measures writing a package and reading it back through the package functions. Fixture generates
// the stream names and contents once in a temporary folder, and Data() gives both benchmarks that
// same instance. The read benchmark writes the package itself before timing, so it can run alone.
constexpr size_t kStreams = 200;
constexpr size_t kTotalBytes = 100u * 1000 * 1000;

struct Fixture {
    std::string folder;
    std::u16string path;
    std::vector<std::u16string> names;
    std::vector<std::vector<uint8_t>> contents;

    Fixture() {
        // QM_BENCH_TMP picks the file system (for example /dev/shm to leave the disk out).
        const char* base = getenv("QM_BENCH_TMP");
        // A writable string, because mkdtemp replaces the XXXXXX in place.
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/qm-bench-package-XXXXXX";
        folder = mkdtemp(pattern.data());
        path = ToWide(folder + "/bench.dat");
        // Sizes vary around the mean, a few under the small-block threshold, like real demos.
        uint32_t x = 12345;
        size_t left = kTotalBytes;
        for (size_t i = 0; i < kStreams; ++i) {
            // Every tenth stream has 1000 bytes and the others 550,000. The last takes what is
            // left, 1,530,000 bytes, so the sum is exactly kTotalBytes, which the read benchmark
            // checks.
            size_t size =
                i + 1 == kStreams ? left : (i % 10 == 0 ? 1000 : kTotalBytes / kStreams * 11 / 10);
            if (size > left) size = left;
            left -= size;
            std::vector<uint8_t> bytes(size);
            // The fixed seed gives the same bytes on every run. The top byte is kept because the
            // low bits of such a generator repeat after short periods.
            for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            names.push_back(ToWide("resource" + std::to_string(i) + ".bin"));
            contents.push_back(std::move(bytes));
        }
    }
    // The file goes first, as rmdir removes only an empty folder.
    ~Fixture() {
        unlink((folder + "/bench.dat").c_str());
        rmdir(folder.c_str());
    }
    // The calls share one current package and pass no handle, so the order create, write, close
    // matters. The result of closing counts as part of success.
    bool Write() {
        if (!CreatePackage(path.c_str())) return false;
        for (size_t i = 0; i < names.size(); ++i)
            if (!PackageWriteStream(names[i].c_str(), contents[i].size(), contents[i].data()))
                return false;
        return ClosePackage();
    }
};

Fixture& Data() {
    // Built on the first call, which both benchmarks make before their timed loop, and destroyed
    // at program exit.
    static Fixture f;
    return f;
}

void BM_WritePackage(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        if (!f.Write()) state.SkipWithError("writing the package failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

void BM_OpenAndReadAll(benchmark::State& state) {
    Fixture& f = Data();
    if (!f.Write()) {
        state.SkipWithError("writing the package failed");
        return;
    }
    // Kept outside the loop so that one buffer serves all streams and iterations.
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        if (!OpenPackage(f.path.c_str())) {
            state.SkipWithError("open failed");
            break;
        }
        size_t total = 0;
        for (auto& name : f.names) {
            if (!ReadPackageFile(name.c_str(), buffer)) state.SkipWithError("read failed");
            total += buffer.size();
        }
        ClosePackage();
        // Compares only the summed sizes; the contents are not checked.
        if (total != kTotalBytes) state.SkipWithError("wrong byte count");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(BM_WritePackage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
