// Receipts printed straight to the printer the owner chose, without the system's dialog. The
// commands know only this small interface; each window installs its own (GTK: WebKit's print
// operation; Windows: WebView2's Print). Serve mode installs none: there the browser's
// dialog prints.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velk {

struct printer_entry {
    std::string name;  // as the system names it: what a page print takes back
    bool is_default = false;
};

// The page as it is now, on paper of the roll's width and the receipt's own height, with no
// margins of its own (the page lays the receipt out within the roll's printable width).
struct page_print {
    std::string printer;
    double width_mm = 0;
    double height_mm = 0;
};

// Rolls from 20 to 120 mm wide; a receipt from 10 mm to 5 m long.
inline constexpr double k_min_roll_mm = 20, k_max_roll_mm = 120;
inline constexpr double k_min_page_height_mm = 10, k_max_page_height_mm = 5000;
// Longest printer name taken (CUPS allows 127 bytes; other systems a little more).
inline constexpr std::size_t k_max_printer_name = 256;

// Why the host will not send this page to a printer; nothing when it will.
std::optional<std::string> check_page_print(const page_print& job);

// The order every window lists printers in: by name, byte by byte.
void sort_printers(std::vector<printer_entry>& printers);

class silent_printer {
public:
    virtual ~silent_printer() = default;

    using list_reply = std::function<void(std::vector<printer_entry>)>;
    // Empty when the page went to the printer; else what went wrong, in words for the owner.
    using print_reply = std::function<void(std::string error)>;

    // Both are called on the thread that runs the `immediate` commands (the window's main
    // thread) and answer on that thread, exactly once, usually later.
    virtual void list_printers(list_reply done) = 0;
    virtual void print_page(const page_print& job, print_reply done) = 0;
};

}  // namespace velk
