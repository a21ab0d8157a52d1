/*
 * Checks the files packed into the program against the built UI folder on disk, and how they are
 * looked up. Paths are compared as exact text beginning with "/", with "/" alone standing for the
 * entry document. The content type comes from the extension, and the icon has a table of its own.
 */
#include "lib/asset_table.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velk {
namespace {

namespace fs = std::filesystem;

TEST(DocumentAssets, EveryBuiltFileRoundTripsThroughCompressionByteForByte) {
    const fs::path dist = VELK_UI_DIST;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        // generic_string() gives forward slashes on Windows too, so the names match the table's.
        if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
    }
    // Without these an empty build folder and an empty table would agree and pass.
    ASSERT_TRUE(on_disk.count("/index.html"));
    ASSERT_TRUE(on_disk.count("/app.js"));
    ASSERT_TRUE(on_disk.count("/app.css"));

    std::set<std::string> packed;
    for (const auto& e : document_assets().entries()) packed.insert(e.path);
    // Comparing whole sets catches a file left out of the table as well as a stale one still in
    // it.
    EXPECT_EQ(packed, on_disk);

    for (const auto& path : on_disk) {
        const auto found = document_assets().find(path);
        ASSERT_TRUE(found) << path;
        // substr(1) drops the leading slash; dist / "/app.js" would be an absolute path and lose
        // dist.
        EXPECT_EQ(found->content, test::read_file(dist / path.substr(1))) << path;
    }
}

TEST(DocumentAssets, PathsOutsideTheTableAreNotFound) {
    // The query, as in "?x=1", has to be split off before the lookup.
    for (const char* path : {"/x", "/../etc/passwd", "//index.html", "index.html", "/index.html?x=1",
                             "/INDEX.HTML", "/fonts", "/fonts/", "", "/./index.html", "/index.html/"}) {
        EXPECT_FALSE(document_assets().find(path)) << path;
    }
    EXPECT_TRUE(document_assets().find("/"));  // the entry document
}

TEST(DocumentAssets, ContentTypesFollowTheExtension) {
    EXPECT_EQ(document_assets().find("/index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(document_assets().find("/app.js")->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(document_assets().find("/app.css")->content_type, "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/fonts/a.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/fonts/a.woff"), "font/woff");
    EXPECT_EQ(content_type_for("/sin-extension"), "application/octet-stream");
}

TEST(IconAssets, TheApplicationIconIsAPng) {
    const auto icon = icon_assets().find("/velk-icon.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->content.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace velk
