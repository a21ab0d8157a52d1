// libFuzzer target: one command message (JSON text {"command", "args"}) into the host's
// commands, working on a real data folder in a temporary directory. Besides crashes and
// sanitizer findings, it stops on any file appearing outside the identifier folder, on any
// entry in "copias" whose name is not a cleaned name, and on an answer that is not JSON.
#include "lib/host_commands.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr const char* k_app = "com.example.fuzz";

// One folder for the whole run, on tmpfs when there is one: every write is flushed to disk.
fs::path make_root() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "velk-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

const fs::path& root() {
    static const fs::path dir = [] {
        auto d = make_root();
        std::atexit([] { std::error_code ec; fs::remove_all(root(), ec); });
        return d;
    }();
    return dir;
}

bool clean_name(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;  // a leftover temporary file is a leak
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

void check_folder() {
    for (const auto& entry : fs::directory_iterator(root())) {
        if (entry.path().filename() != k_app) {
            std::fprintf(stderr, "written outside the identifier folder: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    const auto copias = root() / k_app / "copias";
    if (!fs::exists(copias)) return;
    for (const auto& entry : fs::directory_iterator(copias)) {
        const auto name = entry.path().filename().string();
        if (entry.path().parent_path() == copias && !clean_name(name)) {
            std::fprintf(stderr, "a name in copias that cleaning cannot give: %s\n", name.c_str());
            std::abort();
        }
        std::error_code ec;
        fs::remove_all(entry.path(), ec);  // keeps the folder small from one input to the next
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velk::host_commands handler{velk::data_layout(root() / k_app), {}};
    const auto result = handler.handle_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result.ok() && !nlohmann::json::accept(result.text())) {
        std::fprintf(stderr, "a successful answer that is not JSON\n");
        std::abort();
    }
    check_folder();
    return 0;
}
