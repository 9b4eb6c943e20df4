// The recording pill's size as its page asks for it: two numbers from the page (what the
// argument reader makes of the body's JSON numbers, any double). Beyond not crashing: a
// size that is no number changes nothing, and every other size gives a window within the
// pill's bounds, monotone in what was asked.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "insertion/overlay_size.h"

using namespace quillora;
using insertion::overlay_fit_size;

namespace {

double read_double(const uint8_t* data) {
  double value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

void check_within(const std::pair<int, int>& size) {
  FUZZ_CHECK(size.first >= insertion::kOverlayWidth && size.first <= insertion::kOverlayMaxWidth,
             std::to_string(size.first));
  FUZZ_CHECK(size.second >= insertion::kOverlayHeight && size.second <= insertion::kOverlayMaxHeight,
             std::to_string(size.second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 2 * sizeof(double)) return -1;
  const double width = read_double(data), height = read_double(data + sizeof(double));
  const auto fit = overlay_fit_size(width, height);
  FUZZ_CHECK(fit.has_value() == (std::isfinite(width) && std::isfinite(height)), "a size was refused or taken wrongly");
  if (!fit) return 0;
  check_within(*fit);
  // A pill that fits is never cut: the window holds at least what was asked, within bounds.
  if (width <= insertion::kOverlayMaxWidth) FUZZ_CHECK(fit->first >= width, std::to_string(width));
  if (height <= insertion::kOverlayMaxHeight) FUZZ_CHECK(fit->second >= height, std::to_string(height));
  // Asking for more never gives less.
  if (size >= 4 * sizeof(double)) {
    const double more_w = read_double(data + 2 * sizeof(double)), more_h = read_double(data + 3 * sizeof(double));
    if (std::isfinite(more_w) && std::isfinite(more_h) && more_w >= width && more_h >= height) {
      const auto larger = overlay_fit_size(more_w, more_h);
      FUZZ_CHECK(larger && larger->first >= fit->first && larger->second >= fit->second, "a larger ask got less");
    }
  }
  return 0;
}
