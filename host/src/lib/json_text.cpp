#include "lib/json_text.hpp"

#include "lib/text_utils.hpp"

#include <nlohmann/json.hpp>

namespace velk::json_text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string token that starts at `i` (on its opening quote): one past the closing
// quote. The text is known to be valid JSON.
std::size_t string_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

// Counts nesting without building anything; nlohmann's own limit is far above what a record
// may have.
bool depth_ok(std::string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i) - 1;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool is_valid(std::string_view text) {
    // A string token could hide brackets; depth_ok is only trusted after accept() says the text
    // is well formed, and accept() checks UTF-8 inside strings.
    return is_valid_utf8(text) && nlohmann::json::accept(text) && depth_ok(text);
}

std::optional<std::vector<std::string_view>> split_list(std::string_view text) {
    if (!is_valid(text)) return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '[') return std::nullopt;
    std::vector<std::string_view> items;
    int depth = 0;
    std::size_t start = std::string_view::npos;  // start of the element being read
    std::size_t last = 0;                        // one past its last non-space character
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (is_space(c)) continue;
        if (depth == 0 && (c == ',' || c == ']')) {
            if (start != std::string_view::npos) items.push_back(text.substr(start, last - start));
            start = std::string_view::npos;
            if (c == ']') break;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        if (c == '"') {
            i = string_end(text, i) - 1;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        last = i + 1;
    }
    return items;
}

void append_line(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void append_indented(std::string& out, std::string_view text, int indent, int depth) {
    // Each open list or record remembers whether it has had a member yet, so the first one
    // opens a line and an empty one closes on the same line.
    std::vector<bool> has_member;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_space(c)) continue;
        // A value (or a key) opens the first line of its container.
        const bool starts_item = c != ']' && c != '}' && c != ',' && c != ':';
        if (starts_item && !has_member.empty() && !has_member.back()) {
            has_member.back() = true;
            append_line(out, indent, depth + static_cast<int>(has_member.size()));
        }
        switch (c) {
            case '"': {
                const std::size_t end = string_end(text, i);
                out.append(text.substr(i, end - i));
                i = end - 1;
                break;
            }
            case '[':
            case '{':
                out.push_back(c);
                has_member.push_back(false);
                break;
            case ']':
            case '}':
                if (!has_member.empty()) {
                    if (has_member.back()) append_line(out, indent, depth + static_cast<int>(has_member.size()) - 1);
                    has_member.pop_back();
                }
                out.push_back(c);
                break;
            case ',':
                out.push_back(',');
                append_line(out, indent, depth + static_cast<int>(has_member.size()));
                break;
            case ':':
                out += ": ";
                break;
            default:  // a number or a literal, up to the next structural character
                out.push_back(c);
                break;
        }
    }
}

std::optional<span> member_value(std::string_view text, std::string_view name) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '{') return std::nullopt;
    std::optional<span> found;
    int depth = 0;
    bool expect_key = true;  // at the object's own level: the next string is a member's name
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = string_end(text, i);
            if (depth == 1 && expect_key) {
                const bool match = text.substr(i + 1, end - i - 2) == name;
                std::size_t v = end;
                while (v < text.size() && (is_space(text[v]) || text[v] == ':')) ++v;
                if (match && v < text.size()) {
                    // The value runs to the next comma or closing brace at this level.
                    std::size_t e = v;
                    int inner = 0;
                    for (; e < text.size(); ++e) {
                        const char d = text[e];
                        if (d == '"') e = string_end(text, e) - 1;
                        else if (d == '[' || d == '{') ++inner;
                        else if (d == ']' || d == '}') {
                            if (inner == 0) break;
                            --inner;
                        } else if (d == ',' && inner == 0) break;
                    }
                    std::size_t last = e;
                    while (last > v && is_space(text[last - 1])) --last;
                    found = span{v, last};
                }
                expect_key = false;
            }
            i = end - 1;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth == 1) expect_key = true;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return found;
}

}  // namespace velk::json_text
