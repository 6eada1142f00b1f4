#include "app/StatusIcon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace korvel::app::StatusIcon {

void clearScreenFill(std::uint8_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0)
    return;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t start = w * (h / 2) + w / 2;
  if (pixels[start * 4 + 3] / 255.0 >= opaqueAlpha)
    return;

  std::vector<bool> visited(w * h, false);
  std::vector<std::size_t> stack{start};
  while (!stack.empty()) {
    const std::size_t index = stack.back();
    stack.pop_back();
    if (visited[index])
      continue;
    visited[index] = true;

    std::uint8_t *pixel = pixels + index * 4;
    const double t = pixel[3] / 255.0;
    const double u = t > 0 ? std::max((t - 0.3) / 0.7, 0.0) / t : 0.0;
    for (int i = 0; i < 4; ++i)
      pixel[i] = static_cast<std::uint8_t>(std::lround(pixel[i] * u));
    if (t >= opaqueAlpha)
      continue; // the border: remapped, but the fill does not pass it

    const std::size_t column = index % w;
    const std::size_t row = index / w;
    if (column > 0)
      stack.push_back(index - 1);
    if (column + 1 < w)
      stack.push_back(index + 1);
    if (row > 0)
      stack.push_back(index - w);
    if (row + 1 < h)
      stack.push_back(index + w);
  }
}

std::string badgeText(int count) {
  if (count <= 0)
    return {};
  if (count >= 10)
    return "9+";
  return std::to_string(count);
}

double badgeFontSize(const std::string &text) { return text.size() < 2 ? 9.5 : 6.0; }

std::string description(int count) {
  if (count <= 0)
    return "Pallimo";
  return "Pallimo 起動中 " + std::to_string(count) + " 台";
}

BadgeOrigin badgeOrigin(double width, double height, double textWidth, double capHeight) {
  // Drawn bottom-up, the text's origin is 1.5 points below the centre less
  // half the cap height, plus the (negative) descender; the baseline is the
  // descender above that origin, so in top-down terms it lies half the cap
  // height below a point 1.5 points under the centre.
  return {width / 2 - 0.375 - textWidth / 2, height / 2 + 1.5 + capHeight / 2};
}

} // namespace korvel::app::StatusIcon
