// Small fixtures shared by the host tests: a temporary folder that is removed afterwards, and
// platform folders that point at it.
#pragma once

#include "lib/platform_folders.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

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

}  // namespace velk::test
