// Small fixtures shared by the host tests: a temporary folder that is removed afterwards, and
// platform folders that point at it.
#pragma once

#include "lib/app_description.hpp"
#include "lib/data_layout.hpp"
#include "lib/host_commands.hpp"
#include "lib/platform_folders.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace velk::test {

class temp_dir {
public:
    // A new folder under the system's temporary folder (created, never reused: the name is
    // random and create_directory fails on an existing one).
    temp_dir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("velk-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be made");
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class fixed_folders final : public platform_folders {
public:
    explicit fixed_folders(std::optional<std::filesystem::path> dir) : m_dir(std::move(dir)) {}
    std::optional<std::filesystem::path> roaming_data_dir() const override { return m_dir; }

private:
    std::optional<std::filesystem::path> m_dir;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// One call as a page makes it (the test page holds the store).
inline command_result call(host_commands& h, std::string_view command,
                           const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    return h.handle_message(nlohmann::ordered_json{{"command", command}, {"args", args}}.dump());
}

// The test page proves `pin` as the owner does, and holds the owner's session.
inline bool as_owner(host_commands& h, std::string_view pin = app::initial_pin) {
    const auto r = call(h, "pin_check", {{"pin", pin}});
    return r.ok() && nlohmann::json::parse(r.text()).value("ok", false);
}

// The page `page` takes the store (as a page does when it loads) and proves `pin`.
inline bool owner_page(host_commands& h, std::string_view page, std::string_view pin = app::initial_pin) {
    if (!h.run(page, "store_load", "{}").ok()) return false;
    const auto r = h.run(page, "pin_check", nlohmann::json{{"pin", pin}}.dump());
    return r.ok() && nlohmann::json::parse(r.text()).value("ok", false);
}

// The host's commands over a data folder `root/app`, as the window has them. Where the initial
// PIN is still in force (a new store) the test page proves it, as the owner's first start does:
// most tests act as the owner; those of the owner's rights speak as other pages, or lock first.
inline std::unique_ptr<host_commands> host_at(const std::filesystem::path& root, std::string_view app,
                                              host_commands::options opts = {}) {
    auto h = std::make_unique<host_commands>(data_layout(root / std::string(app)), opts);
    if (opts.window) {
        const auto state = call(*h, "pin_state");
        if (state.ok() && nlohmann::json::parse(state.text()).value("inicial", false)) as_owner(*h);
    }
    return h;
}

// Stores texts as they are, in one transaction.
inline command_result set_texts(host_commands& h, const nlohmann::ordered_json& texts) {
    nlohmann::ordered_json ops = nlohmann::ordered_json::array();
    for (const auto& [k, v] : texts.items()) ops.push_back({{"op", "set"}, {"key", k}, {"text", v}});
    return call(h, "store_write", {{"ops", ops}});
}

// What a load answers, as key → text; a list's records are encoded again (test records are
// plain enough for nlohmann to write them as the page did).
inline nlohmann::ordered_json texts_of(const command_result& load) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!load.ok()) return out;
    const auto answer = nlohmann::ordered_json::parse(load.text());
    for (const auto& c : answer["claves"]) {
        const auto key = c["k"].get<std::string>();
        if (c.contains("t")) {
            out[key] = c["t"];
        } else {
            std::string text = "[";
            for (const auto& r : c["f"]) text += (text.size() > 1 ? "," : "") + r.dump();
            out[key] = text + "]";
        }
    }
    return out;
}

inline nlohmann::ordered_json load_texts(host_commands& h) { return texts_of(call(h, "store_load")); }

}  // namespace velk::test
