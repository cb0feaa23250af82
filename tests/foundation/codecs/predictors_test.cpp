#include "foundation/codecs/predictive_coding.h"
#include "foundation/codecs/predictors.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

using codecs::Predictor;

struct PredictCase {
    Predictor predictor;
    int a, b, c, d;
    int want;
};

constexpr PredictCase kPredictCases[] = {
    { Predictor::Pre, 10, 20, 30, 40, 10 }, { Predictor::Preline, 10, 20, 30, 40, 20 },
    { Predictor::Ave2, 10, 21, 0, 0, 15 }, // truncates
    { Predictor::Ave3, 10, 20, 31, 0, 20 }, // 61 / 3
    { Predictor::Ave4, 10, 20, 30, 43, 25 }, // 103 / 4
    { Predictor::Linear, 200, 100, 10, 0, 34 }, // 290 mod 256
    { Predictor::Linear, 10, 20, 50, 0, 236 }, // -20 mod 256
    // Paeth: p = a + b - c; the nearest of a, b, c, ties in the order a, b, c.
    { Predictor::Paeth, 10, 10, 10, 0, 10 },
    { Predictor::Paeth, 10, 30, 20, 0, 20 }, // p = 20: |p-a| = 10, |p-b| = 10, |p-c| = 0 -> c
    { Predictor::Paeth, 20, 30, 25, 0, 25 }, // p = 25: pa = 5, pb = 5, pc = 0 -> c
    { Predictor::Paeth, 30, 10, 20, 0, 20 }, // p = 20: pa = 10, pb = 10, pc = 0 -> c
    { Predictor::Paeth, 40, 10, 30, 0, 10 }, // p = 20: pa = 20, pb = 10, pc = 10: tie b/c -> b
    { Predictor::Paeth, 10, 40, 30, 0, 10 }, // p = 20: pa = 10, pb = 20, pc = 10: tie a/c -> a
    { Predictor::Paeth, 0, 100, 50, 0, 50 }, // p = 50 -> c
    // Loco: three branches.
    { Predictor::Loco, 50, 80, 90, 0, 50 }, // c >= max -> min
    { Predictor::Loco, 50, 80, 40, 0, 80 }, // c <= min -> max
    { Predictor::Loco, 50, 80, 60, 0, 70 }, // between -> a + b - c
    // Adapt, threshold 16.
    { Predictor::Adapt, 100, 120, 100, 0, 120 }, // |b-c| >= 16, |a-c| < 16 -> b
    { Predictor::Adapt, 140, 120, 100, 0, 160 }, // both gradients -> a + b - c
    { Predictor::Adapt, 130, 105, 100, 0, 130 }, // |a-c| >= 16 only -> a
    { Predictor::Adapt, 104, 105, 100, 110, 104 }, // flat, |d-b| < 16 -> ave4 = 419 / 4
    { Predictor::Adapt, 104, 105, 100, 200, 103 }, // flat, |d-b| >= 16 -> ave3 = 309 / 3
};

TEST(Predictors, Table)
{
    for (PredictCase const& c : kPredictCases) {
        EXPECT_EQ(codecs::predict(c.predictor, static_cast<std::uint8_t>(c.a), static_cast<std::uint8_t>(c.b),
                      static_cast<std::uint8_t>(c.c), static_cast<std::uint8_t>(c.d)),
            c.want)
            << "predictor " << static_cast<int>(c.predictor) << " a=" << c.a << " b=" << c.b << " c=" << c.c
            << " d=" << c.d;
    }
}

TEST(Predictors, StoredIndexTables)
{
    Predictor const gray[] = { Predictor::Ave4, Predictor::Loco, Predictor::Linear, Predictor::Paeth,
        Predictor::Adapt, Predictor::Preline, Predictor::Pre, Predictor::Ave2, Predictor::Ave3 };
    for (std::uint8_t i = 0; i < codecs::kGrayPredictorCount; ++i)
        EXPECT_EQ(codecs::gray_predictor(i), gray[i]) << int(i);
    Predictor const colour[] = { Predictor::Ave4, Predictor::Loco, Predictor::Linear, Predictor::Pre,
        Predictor::Preline, Predictor::Ave2, Predictor::Ave3, Predictor::Paeth, Predictor::Adapt };
    for (std::uint8_t i = 0; i < codecs::kColorPredictorCount; ++i) {
        EXPECT_EQ(codecs::color_predictor(i).predictor, colour[i / 2]) << int(i);
        EXPECT_EQ(codecs::color_predictor(i).layout,
            i % 2 ? codecs::ResidualLayout::Planar : codecs::ResidualLayout::Interleaved);
    }
}

// Residuals against a predictor written out sample by sample from the neighbour rule, for every
// predictor on a noisy plane, including the widths 1 and 2 whose first column is also the last.
TEST(Predictors, ResidualsFollowTheNeighbourRule)
{
    for (std::uint32_t width : { 1u, 2u, 3u, 17u }) {
        std::uint32_t const height = 5;
        codectest::Image image = codectest::gradient_noise(width, height, 2);
        for (int p = 0; p <= static_cast<int>(Predictor::Adapt); ++p) {
            auto const predictor = static_cast<Predictor>(p);
            std::vector<std::uint8_t> residuals(std::size_t { width } * height);
            codecs::make_residuals(predictor, image.pixels.data() + 1, { 3, image.stride }, width, height,
                residuals.data(), { 1, width });
            auto sample = [&](int x, int y) -> std::uint8_t {
                if (x < 0 || y < 0 || x >= static_cast<int>(width)) return 0;
                return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[1];
            };
            for (int y = 0; y < static_cast<int>(height); ++y)
                for (int x = 0; x < static_cast<int>(width); ++x) {
                    std::uint8_t const want = static_cast<std::uint8_t>(sample(x, y)
                        - codecs::predict(predictor, sample(x - 1, y), sample(x, y - 1), sample(x - 1, y - 1),
                            sample(x + 1, y - 1)));
                    ASSERT_EQ(
                        residuals[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)], want)
                        << "width " << width << " predictor " << p << " at " << x << "," << y;
                }

            // And back: the rebuilt plane equals the source.
            codectest::Image rebuilt(width, height, 2, 0);
            codecs::rebuild_samples(predictor, residuals.data(), { 1, width }, width, height,
                rebuilt.pixels.data() + 1, { 3, rebuilt.stride });
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(rebuilt.at(x, y)[1], image.at(x, y)[1]);
        }
    }
}

TEST(Predictors, PrelineCodesRowZeroRaw)
{
    codectest::Image image = codectest::gray_gradient_noise(9, 3);
    std::vector<std::uint8_t> residuals(27);
    codecs::make_gray_residuals(
        Predictor::Preline, image.pixels.data(), 9, 3, image.stride, residuals.data());
    for (std::uint32_t x = 0; x < 9; ++x)
        EXPECT_EQ(residuals[x], image.at(x, 0)[0]);
}

} // namespace
