// The wait overlay's screenshot blur: a 2048 by 1536 picture at radius 40 with
// the overlay's tint and saturation, against a plain copy of the same buffer
// as the baseline. Goal: under 40 ms on one core.
#include "platform/components/ImageBlur.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

components::Bitmap testPicture()
{
    components::Bitmap b(2048, 1536);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            std::uint8_t* p = b.row(y) + 4 * x;
            p[0] = std::uint8_t(x * 7 + y);
            p[1] = std::uint8_t(y * 3);
            p[2] = std::uint8_t((x ^ y) & 0xff);
            p[3] = 255;
        }
    return b;
}

void BM_CopyBaseline(benchmark::State& state)
{
    components::Bitmap src = testPicture();
    components::Bitmap dst(src.width, src.height);
    for (auto _ : state) {
        std::memcpy(dst.pixels.data(), src.pixels.data(), src.pixels.size());
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_Blur2048x1536Radius40(benchmark::State& state)
{
    const components::Bitmap src = testPicture();
    components::Bitmap work = src;
    const components::BlurParameters params{40.0, components::TintColor::white(0.3, 0.73), 1.8};
    for (auto _ : state) {
        state.PauseTiming();
        work.pixels = src.pixels;
        state.ResumeTiming();
        components::blurPixels(work.pixels.data(), work.width, work.height, std::size_t(work.width) * 4, params);
        benchmark::DoNotOptimize(work.pixels.data());
    }
}
BENCHMARK(BM_Blur2048x1536Radius40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
