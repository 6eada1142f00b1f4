// The status icon's screen fill, badge text and description.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/StatusIcon.hpp"

using namespace korvel::app;

namespace {

// A bitmap of white at the given alphas (premultiplied: every byte equals
// the alpha), rows from the top.
std::vector<std::uint8_t> whiteAt(const std::vector<int> &alphas) {
  // For alphas {100, 255} the bytes come out as 100,100,100,100,255,255,255,255, so one entry per
  // pixel yields a bitmap of exactly width × height four-byte pixels, with the alpha in the fourth
  // byte where alphasOf looks.
  std::vector<std::uint8_t> bytes;
  for (int alpha : alphas)
    bytes.insert(bytes.end(), 4, static_cast<std::uint8_t>(alpha));
  return bytes;
}

// Starts at index 3 and steps by 4, so it reads only each pixel's alpha; a trailing partial pixel
// would be skipped because the loop stops at the end of the buffer.
std::vector<int> alphasOf(const std::vector<std::uint8_t> &bytes) {
  std::vector<int> alphas;
  for (size_t i = 3; i < bytes.size(); i += 4)
    alphas.push_back(bytes[i]);
  return alphas;
}

} // namespace

TEST(StatusIconFill, RemapsTheRegionAroundTheCentre) {
  struct Case {
    const char *name;
    int width, height;
    std::vector<int> before, after;
  };
  // Only pixels joined to the centre through up, down, left or right neighbours change. From the
  // tables: 128 becomes 74, 77 becomes 1, and 76 and 50 become 0. A border at 250 is remapped to
  // 248 but stops the fill, while one at 242 becomes 236 and lets it reach the outer 128s. So the
  // limit at which the fill stops lies between 242 and 250.
  const Case cases[] = {
      {"an opaque centre leaves everything as it is",
       3,
       3, //
       {100, 100, 100, 100, 255, 100, 100, 100, 100},
       {100, 100, 100, 100, 255, 100, 100, 100, 100}},
      {"an opaque ring keeps the fill inside; faint pixels vanish",
       7,
       7,
       {100, 100, 100, 100, 100, 100, 100, //
        100, 255, 255, 255, 255, 255, 100, //
        100, 255, 50,  128, 76,  255, 100, //
        100, 255, 128, 128, 77,  255, 100, //
        100, 255, 50,  128, 128, 255, 100, //
        100, 255, 255, 255, 255, 255, 100, //
        100, 100, 100, 100, 100, 100, 100},
       {100, 100, 100, 100, 100, 100, 100, //
        100, 255, 255, 255, 255, 255, 100, //
        100, 255, 0,   74,  0,   255, 100, //
        100, 255, 74,  74,  1,   255, 100, //
        100, 255, 0,   74,  74,  255, 100, //
        100, 255, 255, 255, 255, 255, 100, //
        100, 100, 100, 100, 100, 100, 100}},
      {"the first nearly opaque border pixels met are remapped, not passed",
       5,
       5,
       {128, 128, 128, 128, 128, //
        128, 250, 250, 250, 128, //
        128, 250, 128, 250, 128, //
        128, 250, 250, 250, 128, //
        128, 128, 128, 128, 128},
       {128, 128, 128, 128, 128, //
        128, 250, 248, 250, 128, // the corners touch the centre only diagonally
        128, 248, 74,  248, 128, //
        128, 250, 248, 250, 128, //
        128, 128, 128, 128, 128}},
      {"a border just below the threshold lets the fill through",
       5,
       5,
       {128, 128, 128, 128, 128, //
        128, 242, 242, 242, 128, //
        128, 242, 128, 242, 128, //
        128, 242, 242, 242, 128, //
        128, 128, 128, 128, 128},
       {74, 74,  74,  74,  74, //
        74, 236, 236, 236, 74, //
        74, 236, 74,  236, 74, //
        74, 236, 236, 236, 74, //
        74, 74,  74,  74,  74}},
      {"a diagonal gap does not connect",
       5,
       5,
       {128, 100, 255, 100, 128, //
        100, 255, 128, 255, 100, //
        255, 128, 128, 128, 255, //
        100, 255, 128, 255, 100, //
        128, 100, 255, 100, 128},
       {128, 100, 255, 100, 128, //
        100, 255, 74,  255, 100, //
        255, 74,  74,  74,  255, //
        100, 255, 74,  255, 100, //
        128, 100, 255, 100, 128}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = whiteAt(c.before);
    // Works in place on the buffer, so the same bytes are then checked both for alpha and for
    // colour.
    StatusIcon::clearScreenFill(bytes.data(), c.width, c.height);
    // SCOPED_TRACE names the case in any failure, since all cases share these assertions.
    EXPECT_EQ(alphasOf(bytes), c.after);
    // The colour is scaled with the alpha: white stays premultiplied white.
    for (size_t i = 0; i < bytes.size(); i += 4)
      EXPECT_TRUE(bytes[i] == bytes[i + 3] && bytes[i + 1] == bytes[i + 3] && bytes[i + 2] == bytes[i + 3]);
  }
}

TEST(StatusIconFill, RoundsHalvesAwayFromZero) {
  // At alpha 108 the factor makes 6, 30 and 102 exactly 2.5, 12.5 and 42.5.
  std::vector<std::uint8_t> pixel = {6, 30, 102, 108};
  // The alpha goes from 108 to 45, so each colour byte is scaled by 45/108: 6 gives 2.5 and rounds
  // to 3, 30 gives 12.5 and rounds to 13, and 102 gives 42.5 and rounds to 43.
  StatusIcon::clearScreenFill(pixel.data(), 1, 1);
  EXPECT_EQ(pixel, (std::vector<std::uint8_t>{3, 13, 43, 45}));
}

TEST(StatusIconFill, NoPixelsNoChange) {
  // A null buffer with a non-zero size, and a real buffer with zero size, must both leave memory
  // untouched.
  StatusIcon::clearScreenFill(nullptr, 4, 4); // must not crash
  std::vector<std::uint8_t> bytes = whiteAt({128});
  StatusIcon::clearScreenFill(bytes.data(), 0, 0);
  EXPECT_EQ(alphasOf(bytes), std::vector<int>{128});
}

// Counts of zero or below give no badge and a description with no count. Counts 1 to 9 give the
// digit at 9.5. From 10 up the text is capped at "9+", drawn at the smaller size 6, while the
// description still carries the true count.
TEST(StatusIconBadge, TextSizeAndDescriptionFollowTheCount) {
  struct Case {
    int count;
    std::string text;
    double fontSize;
    std::string description;
  };
  const Case cases[] = {
      {-1, "", 9.5, "Pallimo"},
      {0, "", 9.5, "Pallimo"},
      {1, "1", 9.5, "Pallimo 起動中 1 台"},
      {9, "9", 9.5, "Pallimo 起動中 9 台"},
      {10, "9+", 6, "Pallimo 起動中 10 台"},
      {12, "9+", 6, "Pallimo 起動中 12 台"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    const std::string text = StatusIcon::badgeText(c.count);
    EXPECT_EQ(text, c.text);
    // The font size is asked for only when there is a badge text to draw.
    if (!text.empty()) {
      EXPECT_EQ(StatusIcon::badgeFontSize(text), c.fontSize);
    }
    EXPECT_EQ(StatusIcon::description(c.count), c.description);
  }
}

TEST(StatusIconBadge, SitsBelowAndLeftOfTheCentre) {
  // 12 x 18 points, text 5 wide with caps 7 high: centre (6, 9); the text
  // starts 0.375 left of centring and its caps are centred 1.5 lower.
  const auto origin = StatusIcon::badgeOrigin(12, 18, 5, 7);
  // 6 minus 2.5 (half the text width) would centre the text at 3.5; the extra 0.375 moves the
  // start to 3.125.
  EXPECT_DOUBLE_EQ(origin.x, 6 - 0.375 - 2.5);
  // 9 plus 3.5 (half the cap height) would centre the caps on 9; the extra 1.5 puts the baseline
  // at 14.
  EXPECT_DOUBLE_EQ(origin.baseline, 9 + 1.5 + 3.5);
}
