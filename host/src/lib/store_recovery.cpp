#include "lib/store_recovery.hpp"

#include "lib/atomic_file.hpp"
#include "lib/data_layout.hpp"
#include "lib/store_sql.hpp"
#include "lib/store_writes.hpp"
#include "lib/text_utils.hpp"

#include <chrono>
#include <cstdio>

namespace velk {

namespace fs = std::filesystem;

namespace {

// The side files SQLite keeps beside a store.
constexpr const char* k_sides[] = {"-wal", "-shm", "-journal"};

fs::path with_suffix(fs::path p, const char* suffix) {
    p += suffix;
    return p;
}

// "velk-danado-20250305-090731.sqlite" (UTC), numbered when that name is taken.
fs::path aside_name(const fs::path& folder, std::int64_t now_ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds(now_ms)};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(t - day)};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    std::error_code ec;
    for (int n = 0;; ++n) {
        std::string name = "velk-danado-";
        name += stamp;
        if (n) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".sqlite";
        if (!fs::exists(folder / name, ec)) return folder / name;
    }
}

void remove_with_sides(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    for (const char* side : k_sides) fs::remove(with_suffix(file, side), ec);
}

}  // namespace

outcome<std::string> replace_damaged_store(const fs::path& file, const nlohmann::ordered_json& texts, std::int64_t now_ms) {
    const auto folder = file.parent_path();
    const auto fresh = folder / "velk-nuevo.sqlite";
    remove_with_sides(fresh);
    {
        store_connection c(fresh);
        nlohmann::json ops = nlohmann::json::array();
        for (const auto& [key, text] : texts.items()) ops.push_back({{"op", "set"}, {"key", key}, {"text", text}});
        if (const auto written = write_batch(c, ops); !written) {
            c.close();
            remove_with_sides(fresh);
            return written.failure();
        }
        // One file, with no log beside it, to move in one step.
        if (auto r = c.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"); !r) {
            c.close();
            remove_with_sides(fresh);
            return r.failure();
        }
    }
    std::error_code ec;
    // No file at all (the shop's data were lost): there is nothing to keep aside.
    if (!fs::exists(file, ec)) {
        for (const char* side : k_sides) fs::remove(with_suffix(file, side), ec);
        if (const auto moved = move_file_over(fresh, file)) return refusal("no se pudo poner el almacén nuevo: " + os_error_text(moved));
        make_private_file(file);
        return std::string();
    }
    // The damaged file gets a second name first, so there is never a moment without a store file
    // (a start then would begin an empty shop); its log goes with it, or SQLite would apply it to
    // the new store.
    const auto aside = aside_name(folder, now_ms);
    fs::create_hard_link(file, aside, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(file, aside, ec);
        if (ec) {
            remove_with_sides(fresh);
            return refusal("no se pudo guardar aparte el archivo dañado: " + os_error_text(ec));
        }
    }
    make_private_file(aside);
    for (const char* side : k_sides) {
        const auto from = with_suffix(file, side);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, with_suffix(aside, side), ec);
        if (ec) return refusal("no se pudo guardar aparte el registro del archivo dañado: " + os_error_text(ec));
    }
    if (const auto moved = move_file_over(fresh, file)) return refusal("no se pudo poner el almacén nuevo: " + os_error_text(moved));
    make_private_file(file);
    return aside.filename().string();
}

}  // namespace velk
