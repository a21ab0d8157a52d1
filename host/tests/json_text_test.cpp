/*
 * Runs JSON texts through a validity check, a list splitter and an indenter, comparing each result
 * with a fixed answer. Split elements keep the spaces and escapes of the source text. Input that
 * is not a complete list gives an empty optional, a different result from an empty list.
 */
#include "lib/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velk {
namespace {

TEST(JsonText, TellsOneJsonValueFromAnythingElse) {
    // Nesting is accepted at 64 levels and refused at 65, so the two bracket cases fix the limit
    // from both sides. A byte that is not UTF-8 and a raw control character each spoil a string.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{}", true}, {"[]", true}, {" [1, {\"a\": [null, true]}] ", true}, {"\"texto\"", true}, {"-1.5e-7", true},
        {"", false}, {"[1,]", false}, {"{\"a\"}", false}, {"[1] [2]", false}, {"{roto", false}, {"'a'", false},
        {"\"a\xff\"", false}, {"\"\x01\"", false},
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(65, '[') + std::string(65, ']'), false},
        // Brackets inside a text are not nesting.
        {"\"" + std::string(200, '[') + "\"", true},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(json_text::is_valid(text), valid) << text.substr(0, 80);
    }
}

TEST(JsonText, CutsAListIntoTheExactTextsOfItsElements) {
    const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> cases = {
        {"[]", std::vector<std::string>{}},
        {" [ ] ", std::vector<std::string>{}},
        {"[1,\"a,]\",{\"b\":[2,3]},[],null]", std::vector<std::string>{"1", "\"a,]\"", "{\"b\":[2,3]}", "[]", "null"}},
        {"[ {\"x\" : \"\\\"]\"} ,\n 2 ]", std::vector<std::string>{"{\"x\" : \"\\\"]\"}", "2"}},
        {"{\"a\":1}", std::nullopt},
        {"\"[1]\"", std::nullopt},
        {"[1,", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto got = json_text::split_list(text);
        // Both sides must agree on having a value before either is dereferenced, so a mismatch
        // ends the test here.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (!got) continue;
        EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), *expected);
    }
}

TEST(JsonText, LaysAValueOutAsJsonStringifyDoes) {
    // Expected texts are what JSON.stringify(JSON.parse(input), null, n) gives, at depth 0.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"1", 2, "1"},
        {"{}", 1, "{}"},
        {"[]", 2, "[]"},
        {"{\"a\":[],\"b\":{}}", 1, "{\n \"a\": [],\n \"b\": {}\n}"},
        {"[1,[2,{\"c\":\"d:e,f\"}]]", 2, "[\n  1,\n  [\n    2,\n    {\n      \"c\": \"d:e,f\"\n    }\n  ]\n]"},
        {" { \"a\" : 1 } ", 1, "{\n \"a\": 1\n}"},
    };
    for (const auto& [input, indent, expected] : cases) {
        std::string out;
        json_text::append_indented(out, input, indent, 0);
        EXPECT_EQ(out, expected) << input;
    }
    // Deeper in a file, the lines carry the indentation of that depth.
    std::string out;
    // An element sits at (depth + 1) * indent, here 3 * 2 = 6 spaces, and the closing bracket at 2
    // * 2 = 4; the opening bracket gets none.
    json_text::append_indented(out, "[1]", 2, 2);
    EXPECT_EQ(out, "[\n      1\n    ]");
}

}  // namespace
}  // namespace velk
