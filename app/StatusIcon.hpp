#pragma once
// The status item's picture, minus the drawing: the phone outline is drawn by
// the desktop (qt/) into a premultiplied RGBA bitmap, which this code then
// cleans and labels. Plain code, so it is tested without a display.
#include <cstdint>
#include <string>

namespace korvel::app::StatusIcon {

inline constexpr int pixelsPerPoint = 3;
// Pixels at or above this alpha stop the screen fill.
inline constexpr double opaqueAlpha = 0.95;

// Remaps the alpha of the phone's screen in place: every pixel connected to
// the centre through pixels below opaqueAlpha, and the first opaque ones met,
// get alpha max((a - 0.3) / 0.7, 0) with the colour scaled alike (rounded,
// halves away from zero). Faint pixels inside the screen vanish and its
// anti-aliased inner edge sharpens. pixels holds width * height pixels of
// 4 bytes (R, G, B, A; colour premultiplied), rows from the top. Nothing
// happens when pixels is null or the centre pixel is opaque.
void clearScreenFill(std::uint8_t *pixels, int width, int height);

// "1" to "9", "9+" from 10 on; empty (no badge) for 0 or less.
std::string badgeText(int count);
// 9.5 points for a one-character text, 6 for a longer one.
double badgeFontSize(const std::string &text);
// "Pallimo", or "Pallimo 起動中 N 台" with the real count when count >= 1.
std::string description(int count);

// Where the badge text goes in an image of width x height points, given the
// text's width and the font's cap height, in top-down point coordinates:
// the left end of the text and its baseline. The caps sit 1.5 points below
// and 0.375 points left of the image's centre.
struct BadgeOrigin {
  double x = 0;
  double baseline = 0;
  bool operator==(const BadgeOrigin &) const = default;
};
BadgeOrigin badgeOrigin(double width, double height, double textWidth, double capHeight);

} // namespace korvel::app::StatusIcon
