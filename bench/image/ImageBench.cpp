// Decode time of three 2048x2048 files (run-length TGA, DXT5 DDS with its mip chain, PNG)
// beside ImageMagick's own time to turn the same files into raw RGBA (`convert FILE rgba:`,
// a whole process each time). The files are made once with ImageMagick.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/GrImage.h"

namespace {

const std::string kDir = std::string(QM_BINARY_DIR) + "/bench_image_files";
const char* const kFiles[] = {"picture_rle.tga", "picture_dxt5.dds", "picture.png"};

bool HaveMagick() {
    return access("/usr/bin/convert", X_OK) == 0;
}

bool MakeFiles() {
    static const bool made = [] {
        if (!HaveMagick()) return false;
        std::string src = kDir + "/source.png";
        struct stat st;
        if (stat(src.c_str(), &st) == 0) return true;
        std::string cmd =
            "mkdir -p '" + kDir + "' && cd '" + kDir + "' && " +
            "convert -size 2048x2048 -seed 5 plasma:fractal -blur 0x2 -depth 8 source.png && "
            "convert source.png -compress RLE picture_rle.tga && "
            "convert source.png -alpha set -channel A -evaluate set 70% +channel "
            "-define dds:compression=dxt5 -define dds:mipmaps=11 picture_dxt5.dds && "
            "convert source.png picture.png";
        return std::system(cmd.c_str()) == 0;
    }();
    return made;
}

std::vector<uint8_t> Load(const char* name) {
    std::ifstream f(kDir + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void BM_Decode(benchmark::State& state) {
    if (!MakeFiles()) {
        state.SkipWithError("ImageMagick is needed to make the files");
        return;
    }
    std::vector<uint8_t> bytes = Load(kFiles[state.range(0)]);
    GrImageInfo info{};
    for (auto _ : state) {
        GrImage* img = nullptr;
        if (!GrImageDecode(bytes.data(), bytes.size(), &img, &info)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(img->data);
        GrImageFree(img);
    }
    state.SetLabel(std::string(kFiles[state.range(0)]) + " " + GrFormatName(info.format) + " " +
                   std::to_string(info.levels) + " levels");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Decoding and then expanding every level to ARGB 8888, which is what ImageMagick's
// figure includes for the block-compressed file.
void BM_DecodeToArgb(benchmark::State& state) {
    if (!MakeFiles()) {
        state.SkipWithError("ImageMagick is needed to make the files");
        return;
    }
    std::vector<uint8_t> bytes = Load(kFiles[state.range(0)]);
    for (auto _ : state) {
        GrImage* img = nullptr;
        if (!GrImageDecode(bytes.data(), bytes.size(), &img, nullptr)) {
            state.SkipWithError("decode failed");
            return;
        }
        GrImage* argb = GrImageConvert(img, GR_ARGB8888);
        benchmark::DoNotOptimize(argb->data);
        GrImageFree(argb);
        GrImageFree(img);
    }
    state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_DecodeToArgb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same files through ImageMagick, process start included (measured alone below).
void BM_MagickToRgba(benchmark::State& state) {
    if (!MakeFiles()) {
        state.SkipWithError("ImageMagick is needed");
        return;
    }
    std::string cmd =
        "convert '" + kDir + "/" + kFiles[state.range(0)] + "[0]' -depth 8 rgba:/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
    state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_MagickToRgba)
    ->DenseRange(0, 2)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ImageMagick's process start alone: a 1x1 picture.
void BM_MagickStartOnly(benchmark::State& state) {
    if (!HaveMagick()) {
        state.SkipWithError("ImageMagick is needed");
        return;
    }
    for (auto _ : state)
        if (std::system("convert xc:red -depth 8 rgba:/dev/null") != 0)
            state.SkipWithError("convert failed");
}
BENCHMARK(BM_MagickStartOnly)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
