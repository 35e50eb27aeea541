/*
 * Checks the images that ListImage and ListIcon hand out for the list rows. Every index in [0,
 * kImageCount) must give a 24 by 24 image with an alpha channel, a transparent top-left pixel and
 * pixels unlike every other image's, and indices outside that range must give null results.
 * Repeated calls must return the same cached image data and the same icon object. HueOf sorts one
 * pixel into a coarse colour class, DominantHue counts those classes over the clearly opaque
 * pixels and returns the commonest, and the parameterised test compares that result with the hue
 * each listed index should have.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <map>

#include "Images.h"

namespace {

// Coarse colour classes; Other takes near-white and any mixed colour.
enum class THue { Grey, Green, Red, Other };

THue HueOf(QRgb pixel) {
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  // Channels within 25 of each other count as colourless: (200, 210, 190) has spread 20 and top
  // 210, so Grey, while (240, 240, 235) is too light and becomes Other.
  if (std::max({r, g, b}) - std::min({r, g, b}) < 25)
    return std::max({r, g, b}) < 220 ? THue::Grey : THue::Other;
  // Green needs g above 1.3 times both other channels, e.g. (50, 120, 60) since 120 > 65 and 120 >
  // 78; red needs the wider 1.6 margin.
  if (g > r * 1.3 && g > b * 1.3) return THue::Green;
  if (r > g * 1.6 && r > b * 1.6) return THue::Red;
  return THue::Other;
}

// The hue most of the clearly opaque pixels have.
THue DominantHue(const QImage& image) {
  std::map<THue, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Pixels with alpha below 192, such as soft anti-aliased edges, are not counted.
      if (qAlpha(pixel) >= 192) ++counts[HueOf(pixel)];
    }
  }
  // On a tie the class that comes first in enum order wins, because max_element keeps the first
  // largest and the map is ordered by enum value.
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

TEST(ImagesTest, ElevenDistinct24By24ImagesOnATransparentGround) {
  std::vector<QImage> images;
  for (int i = 0; i < kImageCount; ++i) {
    const QImage image = ListImage(i).toImage();
    ASSERT_EQ(image.size(), QSize(24, 24)) << "image " << i;
    EXPECT_TRUE(image.hasAlphaChannel()) << "image " << i;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "image " << i;
    EXPECT_EQ(ListIcon(i).pixmap(24, 24).size(), QSize(24, 24)) << "icon " << i;
    // All images are converted to one format so that the pairwise comparison below compares pixels
    // alike.
    images.push_back(image.convertToFormat(QImage::Format_ARGB32));
  }
  for (int i = 0; i < kImageCount; ++i) {
    for (int j = i + 1; j < kImageCount; ++j) {
      EXPECT_NE(images[i], images[j]) << "images " << i << " and " << j;
    }
  }
}

TEST(ImagesTest, OutOfRangeIndexGivesNothing) {
  EXPECT_TRUE(ListImage(-1).isNull());
  EXPECT_TRUE(ListImage(kImageCount).isNull());
  EXPECT_TRUE(ListIcon(-1).isNull());
  EXPECT_TRUE(ListIcon(kImageCount).isNull());
}

TEST(ImagesTest, AreBuiltOnce) {
  // Equal cache keys mean both calls share one image's data; equal addresses mean ListIcon returns
  // a reference to one stored icon.
  EXPECT_EQ(ListImage(4).cacheKey(), ListImage(4).cacheKey());
  EXPECT_EQ(&ListIcon(4), &ListIcon(4));
}

struct THueCase {
  int index;
  THue Hue;
};

class ImageHueTest : public testing::TestWithParam<THueCase> {};

TEST_P(ImageHueTest, HasItsIntendedColour) {
  EXPECT_EQ(DominantHue(ListImage(GetParam().index).toImage()), GetParam().Hue);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageHueTest,
                         testing::Values(THueCase{0, THue::Grey}, THueCase{1, THue::Green},
                                         THueCase{2, THue::Red}, THueCase{3, THue::Red},
                                         THueCase{4, THue::Green}, THueCase{7, THue::Green},
                                         THueCase{8, THue::Green}, THueCase{9, THue::Green}),
                         [](const testing::TestParamInfo<THueCase>& info) {
                           return "Image" + std::to_string(info.param.index);
                         });

}  // namespace
