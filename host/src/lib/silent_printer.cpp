/*
 * Screens a print job and gives printer lists a fixed order. The checks run name, width, height,
 * and the first to fail supplies the Spanish text returned.
 */
#include "lib/silent_printer.hpp"

#include <algorithm>
#include <cmath>

namespace velk {

std::optional<std::string> check_page_print(const page_print& job) {
    if (job.printer.empty()) return std::string("falta la impresora");
    if (job.printer.size() > k_max_printer_name) return std::string("nombre de impresora invalido");
    for (const char c : job.printer) {
        // Where char is signed, the bytes of accented UTF-8 letters are negative and would look
        // like control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::string("nombre de impresora invalido");
    }
    // NaN is false in both range comparisons, so it needs its own test.
    if (!std::isfinite(job.width_mm) || job.width_mm < k_min_roll_mm || job.width_mm > k_max_roll_mm) {
        return std::string("ancho de papel fuera de rango (20 a 120 mm)");
    }
    if (!std::isfinite(job.height_mm) || job.height_mm < k_min_page_height_mm || job.height_mm > k_max_page_height_mm) {
        return std::string("largo de papel fuera de rango (10 a 5000 mm)");
    }
    return std::nullopt;
}

void sort_printers(std::vector<printer_entry>& printers) {
    std::sort(printers.begin(), printers.end(), [](const printer_entry& a, const printer_entry& b) { return a.name < b.name; });
}

}  // namespace velk
