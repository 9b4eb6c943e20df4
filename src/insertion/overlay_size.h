#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

// The recording pill's window size: its size until its page says what the pill needs (also
// the least it takes), and the most the pill may ask for, within which its page wraps
// longer texts. Logical pixels.
namespace quillora::insertion {

inline constexpr double kOverlayWidth = 100, kOverlayHeight = 34;
inline constexpr double kOverlayMaxWidth = 480, kOverlayMaxHeight = 160;

// The window size for the size the pill's page measured: whole pixels, at least the
// pill's own size and at most its largest; none for a size that is not a number.
inline std::optional<std::pair<int, int>> overlay_fit_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  const auto within = [](double v, double low, double high) {
    return static_cast<int>(std::ceil(std::clamp(v, low, high)));
  };
  return std::pair{within(width, kOverlayWidth, kOverlayMaxWidth), within(height, kOverlayHeight, kOverlayMaxHeight)};
}

}  // namespace quillora::insertion
