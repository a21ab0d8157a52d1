/*
 * Checks how a suggested download name is cut down to a bare file name, how a clash is numbered
 * through a caller's predicate, and which folder receives the file.
 */
#include "lib/download_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace velk {
namespace {

TEST(CleanDownloadName, KeepsTheExactNameWithoutAnyFolderPart) {
    // A name that ends in a separator, is just two dots or is empty leaves nothing usable, so the
    // fallback descarga is expected.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"VELK-tienda-respaldo-2024-01-05.json", "VELK-tienda-respaldo-2024-01-05.json"},
        {"VELK-tienda-reportes-6meses.csv", "VELK-tienda-reportes-6meses.csv"},
        {"../../.bashrc", ".bashrc"},
        {"C:\\Users\\x\\informe ñ.csv", "informe ñ.csv"},
        {"/etc/passwd", "passwd"},
        {"carpeta/", "descarga"},
        {"..", "descarga"},
        {"", "descarga"},
        {"a\nb.csv", "ab.csv"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(clean_download_name(suggested), expected) << suggested;
}

TEST(UniqueDownloadName, NumbersBeforeTheExtensionInsteadOfOverwriting) {
    std::set<std::string> existing = {"r.json", "r (1).json", "notas", ".env"};
    const auto taken = [&](const std::string& n) { return existing.count(n) > 0; };
    EXPECT_EQ(unique_download_name("nuevo.csv", taken), "nuevo.csv");
    // Both r.json and r (1).json are taken, so counting goes on to 2.
    EXPECT_EQ(unique_download_name("r.json", taken), "r (2).json");
    EXPECT_EQ(unique_download_name("notas", taken), "notas (1)");
    // The leading dot of .env starts no extension, so the number goes at the end.
    EXPECT_EQ(unique_download_name(".env", taken), ".env (1)");
}

#ifndef _WIN32  // the Windows window asks the shell for its Downloads known folder
TEST(DownloadsFolder, UsesTheSystemFolderElseDownloadsInHome) {
    EXPECT_EQ(downloads_folder("/home/u/Descargas"), std::filesystem::path("/home/u/Descargas"));
    // Copied into a string first, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/prueba", 1);
    EXPECT_EQ(downloads_folder(nullptr), std::filesystem::path("/home/prueba/Downloads"));
    ::setenv("HOME", saved.c_str(), 1);
}
#endif

}  // namespace
}  // namespace velk
