/*
 * Checks how an address is judged against the window's own origin: stay in the window, go to the
 * browser, or be refused. The same origin then serves to turn an address into the path of an
 * asset. Both functions take the origin as an argument and keep to the one they are given.
 */
#include "lib/app_description.hpp"
#include "lib/navigation_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velk {
namespace {

struct navigation_case {
    const char* uri;
    navigation_decision expected;
};

TEST(NavigationRules, TheWindowStaysOnItsOriginAndSendsWebLinksToTheBrowser) {
    for (const auto origin : {app::origin, app::webview2_origin}) {
        const std::string o(origin);
        const std::vector<std::pair<std::string, navigation_decision>> cases = {
            {o + "/index.html", navigation_decision::allow},
            {o + "/", navigation_decision::allow},
            {o + "/index.html?x=1#y", navigation_decision::allow},
            {"https://wa.me/584121234567?text=hola", navigation_decision::open_in_browser},
            {"HTTP://Example.com/", navigation_decision::open_in_browser},
            {"file:///C:/Windows/win.ini", navigation_decision::refuse},
            {"javascript:alert(1)", navigation_decision::refuse},
            {"about:blank", navigation_decision::refuse},
            {"blob:" + o + "/0d1e", navigation_decision::refuse},
            {"", navigation_decision::refuse},
        };
        for (const auto& [uri, expected] : cases) {
            EXPECT_EQ(decide_navigation(uri, origin), expected) << uri;
        }
        // Look-alikes of the origin are never the document (an https one goes to the browser).
        for (const auto& uri : {o, o + ".example.com/index.html", o + "@evil.example/", o + ":8080/index.html"}) {
            // The match has to reach the slash after the host. A plain prefix test would let
            // ".example.com" and ":8080" through, and with "@evil.example" the origin is mere user
            // information in front of another host.
            EXPECT_NE(decide_navigation(uri, origin), navigation_decision::allow) << uri;
        }
    }
}

TEST(NavigationRules, AnAddressOfTheOriginNamesItsAssetWithoutQueryOrFragment) {
    const std::string o(app::webview2_origin);
    EXPECT_EQ(document_asset_path(o + "/index.html", o), "/index.html");
    EXPECT_EQ(document_asset_path(o + "/", o), "/");
    EXPECT_EQ(document_asset_path(o + "/app.js?v=3#top", o), "/app.js");
    EXPECT_EQ(document_asset_path(o + "/fonts/a.woff2#x", o), "/fonts/a.woff2");
    EXPECT_FALSE(document_asset_path("https://otro.example/index.html", o));
    // This address starts with the origin's characters but goes on with its host name, so it must
    // give no path at all rather than ".example/index.html".
    EXPECT_FALSE(document_asset_path(o + ".example/index.html", o));
}

}  // namespace
}  // namespace velk
