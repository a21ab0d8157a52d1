// Where the window opens and how large: its size is given in logical pixels (96 per inch) and
// scaled by the dots per inch of the monitor it opens on, so it looks the same on a laptop's
// 150 % screen and on the shop's 100 % monitor beside it. The system's frame around the page is
// added, the whole is kept inside the monitor's work area (without the task bar) and centred.
#pragma once

namespace velk {

struct screen_rect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
    long width() const { return right - left; }
    long height() const { return bottom - top; }
    bool operator==(const screen_rect&) const = default;
};

// The frame's thickness on each side at that DPI, as positive numbers.
struct frame_insets {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};

// A logical length at `dpi`, rounded to the nearest pixel.
long scaled(int logical, unsigned dpi);

// The outer rectangle of a window whose page area is `width` × `height` logical pixels.
screen_rect place_window(int width, int height, unsigned dpi, frame_insets frame, screen_rect work_area);

// The smallest outer size the user may drag the window to.
screen_rect minimum_outer_size(int width, int height, unsigned dpi, frame_insets frame);

}  // namespace velk
