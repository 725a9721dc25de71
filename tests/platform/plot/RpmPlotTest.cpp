// The plot shows each reading in the readout's colour for its verdict, on a picture of the
// requested size, and renders without a display or an application object of the caller's.

#include "platform/plot/RpmPlot.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace {

QImage Decode(const std::vector<std::uint8_t>& png) {
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
}

QImage Render(const std::vector<RpmPoint>& points, const std::string& title = "run.wav") {
    RpmPlotRequest request;
    request.Title = title;
    request.Points = points;
    request.DurationSeconds = 10.0;
    std::string error;
    const std::vector<std::uint8_t> png = RenderRpmPlotPng(request, error);
    EXPECT_FALSE(png.empty()) << error;
    EXPECT_EQ(error, "");
    return Decode(png);
}

std::vector<RpmPoint> RunOf(Verdict verdict) {
    std::vector<RpmPoint> points;
    for (int i = 0; i < 20; ++i) {
        points.push_back({i * 0.5, 1000.0 + 50.0 * i, verdict});
    }
    return points;
}

TEST(RpmPlot, EachVerdictPaintsInItsReadoutColour) {
    // The same run four times, judged differently: only the points differ between the
    // pictures. Anti-aliasing blends a point into the black or grey beneath it, which keeps
    // its hue: lime, dark green and grey never gain red or blue over each other, red never
    // gains green or blue.
    const Verdict verdicts[] = {Verdict::Steady, Verdict::Unsteady, Verdict::Overload,
                                Verdict::None};
    const QRgb readoutColours[] = {0x00FF00, 0x008000, 0xFF0000, 0x808080};
    constexpr int kVerdicts = 4;
    QImage images[kVerdicts];
    for (int v = 0; v < kVerdicts; ++v) {
        images[v] = Render(RunOf(verdicts[v]));
        ASSERT_FALSE(images[v].isNull());
    }
    int exact[kVerdicts] = {};
    int wrongHue[kVerdicts] = {};
    int brightestGreen[kVerdicts] = {};
    for (int y = 0; y < images[0].height(); ++y) {
        for (int x = 0; x < images[0].width(); ++x) {
            const QRgb pixels[kVerdicts] = {images[0].pixel(x, y), images[1].pixel(x, y),
                                            images[2].pixel(x, y), images[3].pixel(x, y)};
            if (pixels[0] == pixels[1] && pixels[1] == pixels[2] && pixels[2] == pixels[3]) {
                continue;
            }
            for (int v = 0; v < kVerdicts; ++v) {
                const QRgb pixel = pixels[v];
                exact[v] += (pixel & 0xFFFFFF) == readoutColours[v];
                const bool greenHue = qRed(pixel) == qBlue(pixel);
                const bool redHue = qGreen(pixel) == qBlue(pixel);
                wrongHue[v] += verdicts[v] == Verdict::Overload ? !redHue : !greenHue;
                brightestGreen[v] = std::max(brightestGreen[v], qGreen(pixel) - qRed(pixel));
            }
        }
    }
    for (int v = 0; v < kVerdicts; ++v) {
        SCOPED_TRACE(v);
        EXPECT_GE(exact[v], 20) << "at least the centre of each of the twenty points";
        EXPECT_EQ(wrongHue[v], 0);
    }
    EXPECT_EQ(brightestGreen[0], 255) << "lime";
    EXPECT_EQ(brightestGreen[1], 128) << "dark green";
    EXPECT_EQ(brightestGreen[3], 0) << "grey";
}

TEST(RpmPlot, HasTheRequestedSizeAndRendersAgain) {
    RpmPlotRequest request;
    request.Title = "sized.wav";
    const std::vector<RpmPoint> points = RunOf(Verdict::Steady);
    request.Points = points;
    request.WidthPixels = 640;
    request.HeightPixels = 360;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error;
        const QImage image = Decode(RenderRpmPlotPng(request, error));
        ASSERT_FALSE(image.isNull()) << error;
        EXPECT_EQ(image.width(), 640);
        EXPECT_EQ(image.height(), 360);
    }
}

TEST(RpmPlot, TitleIsDrawn) {
    const std::vector<RpmPoint> points = RunOf(Verdict::Steady);
    EXPECT_NE(Render(points, "first.wav, 1 impulse per revolution"),
              Render(points, "second.wav, 2 impulses per revolution"));
}

TEST(RpmPlot, FlatOrEmptyRunsStillRender) {
    const std::vector<std::vector<RpmPoint>> runs{
        {},
        {{0.0, 0, Verdict::None}},
        {{0.0, 1500, Verdict::Steady}, {0.37, 1500, Verdict::Steady}},
    };
    for (const std::vector<RpmPoint>& run : runs) {
        EXPECT_FALSE(Render(run).isNull()) << run.size() << " points";
    }
}

// Rows of the picture holding a pixel of exactly `colour`.
std::vector<int> RowsWith(const QImage& image, QRgb colour) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == colour) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST(RpmPlot, NoPointSitsOnTheFrame) {
    // A live run: no speed for the first readings, then a constant one. Its highest and lowest
    // points must lie inside the frame, clear of its edges, whatever round numbers they are.
    std::vector<RpmPoint> run;
    for (int i = 0; i < 30; ++i) {
        run.push_back({i * 0.3715, i < 3 ? 0.0 : 1500.0, i < 3 ? Verdict::None : Verdict::Steady});
    }
    const QImage image = Render(run);
    // The frame's edges are the rows that are light grey across most of the picture (its line
    // is smoothed over two rows; the grid is far darker, the text far shorter).
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count +=
                qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) && qRed(pixel) >= 90
                    ? 1
                    : 0;
        }
        if (count > image.width() / 2) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    ASSERT_LT(top, bottom);
    // Points are clipped a radius beyond the frame; the legend and the labels lie further out.
    const auto within = [&](std::vector<int> rows) {
        std::erase_if(rows, [&](int y) { return y < top - 5 || y > bottom + 5; });
        return rows;
    };
    const std::vector<int> lime = within(RowsWith(image, 0x00FF00));
    const std::vector<int> grey = within(RowsWith(image, 0x808080));
    ASSERT_FALSE(lime.empty());
    ASSERT_FALSE(grey.empty());
    EXPECT_GT(lime.front(), top + 2) << "the constant speed is drawn below the top edge";
    EXPECT_LT(grey.back(), bottom - 2) << "no speed is drawn above the bottom edge";
}

TEST(RpmPlot, LongTitleKeepsItsImpulsesPerRevolution) {
    // A live run's title names the device, which can be long; the impulses per revolution come
    // after it and must still show.
    const std::string device = "sound input Built-in Audio Analog Stereo (line in, rear panel)";
    const std::vector<RpmPoint> points = RunOf(Verdict::Steady);
    EXPECT_NE(Render(points, device + ", 1 impulse per revolution, speed tracker"),
              Render(points, device + ", 2 impulses per revolution, speed tracker"));
}

TEST(RpmPlot, ARunThatFailedSaysSo) {
    const std::vector<RpmPoint> points = RunOf(Verdict::Steady);
    RpmPlotRequest request;
    request.Title = "sound input";
    request.Points = points;
    request.DurationSeconds = 10.0;
    std::string error;
    const QImage plain = Decode(RenderRpmPlotPng(request, error));
    request.Note = "listening ended: the sound input failed: the sound server went away";
    const QImage failed = Decode(RenderRpmPlotPng(request, error));
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(failed.isNull());
    // The note is written in red above the plot area, where the plain picture has none.
    int notePixels = 0;
    for (int y = 0; y < 76; ++y) {
        for (int x = 0; x < failed.width() / 2; ++x) {
            const QRgb pixel = failed.pixel(x, y);
            notePixels += pixel != plain.pixel(x, y) && qRed(pixel) > 2 * qGreen(pixel) ? 1 : 0;
        }
    }
    EXPECT_GT(notePixels, 50);
}

} // namespace
