// A full repaint of a settings-window-sized panel (400 x 356): background, bevelled fields,
// button faces and lines of text, as the controls paint them. The budget is 5 ms.
#include <benchmark/benchmark.h>

#include "ui/Painter.h"

namespace {

// Expects a selected colour scheme, and leaves the origin and clip stacks as it found them, so it
// can be called again and again on one painter.
void PaintPanel(CPainter& p, const UiBitmap& face) {
    p.SelectFont("Verdana", 10, 0);
    p.FillRect({0, 0, 400, 356}, SchemeColor(8));
    // Eight rows 30 apart, with tops from 10 to 220; inside a row the coordinates count from the
    // row's own origin.
    for (int32_t row = 0; row < 8; ++row) {
        const int32_t y = 10 + 30 * row;
        p.PushOrigin();
        p.MoveOrigin({10, y});
        p.FillRect({0, 0, 120, 20}, SchemeColor(6));
        p.DrawText(u"Resolution", {4, 4}, SchemeColor(5));
        p.DrawBevel({130, 0, 330, 20}, SchemeColor(0), false, true);
        p.DrawBevel({330, 0, 350, 20}, SchemeColor(0), true, true);
        const UiPoint arrow[] = {{340, 15}, {345, 5}, {335, 5}};
        p.DrawPolygon(3, arrow, SchemeColor(4), SchemeColor(4));
        // Keeps the text inside the field. The clip is popped before the origin, in the reverse
        // order of the pushes.
        p.PushClip();
        p.IntersectClip({130, 0, 330, 20});
        p.DrawText(u"1024 x 768, 32 bits", {132, 2}, SchemeColor(2));
        p.PopClip();
        p.PopOrigin();
    }
    for (int32_t i = 0; i < 3; ++i) {
        p.PushOrigin();
        // Left edges at 20, 145 and 270; with a face 110 wide the last button ends at 380, inside
        // the panel's 400.
        p.MoveOrigin({20 + 125 * i, 320});
        p.DrawBitmap({0, 0, face.width, face.height}, face);
        p.DrawText(u"Play", {(face.width - p.TextWidth(u"Play")) / 2, 5}, 0xFFFFFFFF);
        p.PopOrigin();
    }
}

void BM_PanelRepaint(benchmark::State& state) {
    SelectScheme(0);
    CPainter painter(nullptr, CPainter::KIND_CLIENT, 400, 356);
    // Made once, outside the loop, so the repaint pays only for drawing it; BM_FaceBitmap times
    // the making.
    const UiBitmap face = MakeFaceBitmap(110, 22, SchemeColor(0), SchemeColor(8), false);
    PaintPanel(painter, face);  // fonts and glyphs are made once, as in the program
    for (auto _ : state) {
        PaintPanel(painter, face);
        benchmark::DoNotOptimize(painter.GetPixels().data());
    }
}
BENCHMARK(BM_PanelRepaint)->Unit(benchmark::kMillisecond);

void BM_FaceBitmap(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MakeFaceBitmap(110, 22, 0xFF1E1E1E, 0, false));
}
BENCHMARK(BM_FaceBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
