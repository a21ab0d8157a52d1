// Structural work on JSON texts that the host stores for the document: checking that a text is
// one JSON value, cutting a list into the texts of its elements and laying a value out the way
// JSON.stringify(value, null, n) does. Every piece of text (strings, numbers) is copied as it
// is; the host never decodes or interprets what a record holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::json_text {

// Deepest nesting accepted; the document's records nest four levels, and a value nested much
// deeper could not be encoded again by the page.
inline constexpr int k_max_depth = 64;

// Whether `text` is exactly one JSON value (whitespace around it allowed), in valid UTF-8 and
// nested no deeper than k_max_depth.
bool is_valid(std::string_view text);

// The texts of the elements of a JSON list, as slices of `text` without the whitespace around
// them; nothing when `text` is not a valid JSON list.
std::optional<std::vector<std::string_view>> split_list(std::string_view text);

// Appends the valid JSON value `text`, standing `depth` levels deep, laid out as
// JSON.stringify(value, null, indent) lays it out: one member or element per line, `indent`
// spaces per level, ": " after keys, "{}" and "[]" when empty.
void append_indented(std::string& out, std::string_view text, int indent, int depth);

// The line break and indentation that open a line `depth` levels deep.
void append_line(std::string& out, int indent, int depth);

// Where the value of the member `name` of a valid JSON object text stands, as [begin, end) in
// the text: its last occurrence at the object's own level (the one JSON.parse keeps), with the
// name written without escapes. Nothing when the text is not an object or has no such member.
struct span {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<span> member_value(std::string_view object_text, std::string_view name);

}  // namespace velk::json_text
