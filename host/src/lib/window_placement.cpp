/*
 * Turns logical sizes into physical pixels, adds the frame, and places the result: place_window
 * starts from the same outer size as minimum_outer_size, cuts it to the work area and centres it
 * there.
 */
#include "lib/window_placement.hpp"

#include <algorithm>

namespace velk {

long scaled(int logical, unsigned dpi) {
    if (dpi == 0) dpi = 96;
    // Adding half of 96 rounds to nearest: 101 at 144 dpi is (14544 + 48) / 96 = 152, for 151.5.
    return (static_cast<long long>(logical) * dpi + 48) / 96;
}

screen_rect minimum_outer_size(int width, int height, unsigned dpi, frame_insets frame) {
    return {0, 0, scaled(width, dpi) + frame.left + frame.right, scaled(height, dpi) + frame.top + frame.bottom};
}

screen_rect place_window(int width, int height, unsigned dpi, frame_insets frame, screen_rect work_area) {
    const screen_rect wanted = minimum_outer_size(width, height, dpi, frame);
    const long w = std::min(wanted.width(), std::max(0L, work_area.width()));
    const long h = std::min(wanted.height(), std::max(0L, work_area.height()));
    // A second monitor's area need not start at 0: left 1920, 1920 wide, a 1200 window gives x =
    // 1920 + 360 = 2280.
    const long x = work_area.left + (work_area.width() - w) / 2;
    const long y = work_area.top + (work_area.height() - h) / 2;
    return {x, y, x + w, y + h};
}

}  // namespace velk
