#include "lib/sale_stock.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace velk::sale_stock {

namespace {

using json = nlohmann::json;

// The stored records are valid JSON (every record is checked when it is written), so the scanner
// below only has to find where each piece starts and ends.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// One past the closing quote of the string that opens at `i`.
std::size_t string_end(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return t.size();
}

// One past the end of the value that starts at `i`.
std::size_t value_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) return t.size();
    if (t[i] == '"') return string_end(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '"') i = string_end(t, i) - 1;
            else if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        }
        return t.size();
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
    return i;
}

struct piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view of(std::string_view t) const { return t.substr(begin, end - begin); }
};

struct object_member {
    piece key;  // with its quotes
    piece value;
};

// The members of the object that opens at `open`, and where its closing brace is.
struct object_layout {
    std::vector<object_member> members;
    std::size_t close = 0;
};

std::optional<object_layout> object_at(std::string_view t, std::size_t open) {
    if (open >= t.size() || t[open] != '{') return std::nullopt;
    object_layout out;
    std::size_t i = skip_space(t, open + 1);
    while (i < t.size() && t[i] != '}') {
        object_member m;
        m.key = {i, string_end(t, i)};
        i = skip_space(t, m.key.end);
        i = skip_space(t, i + 1);  // the colon
        m.value = {i, value_end(t, i)};
        out.members.push_back(m);
        i = skip_space(t, m.value.end);
        if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    }
    out.close = i;
    return out;
}

// The elements of the list that opens at `open`.
std::vector<piece> list_at(std::string_view t, std::size_t open) {
    std::vector<piece> out;
    std::size_t i = skip_space(t, open + 1);
    while (i < t.size() && t[i] != ']') {
        const piece p{i, value_end(t, i)};
        out.push_back(p);
        i = skip_space(t, p.end);
        if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    }
    return out;
}

// A member key is written plainly almost always; one with escapes is decoded to compare.
bool key_is(std::string_view token, std::string_view name) {
    if (token.size() == name.size() + 2 && token.substr(1, name.size()) == name) return true;
    if (token.find('\\') == std::string_view::npos) return false;
    try {
        return json::parse(token).get_ref<const std::string&>() == name;
    } catch (const std::exception&) {
        return false;
    }
}

// The last member named `name`, as JSON.parse keeps it.
const object_member* last_member(std::string_view t, const object_layout& o, std::string_view name) {
    const object_member* found = nullptr;
    for (const auto& m : o.members) {
        if (key_is(m.key.of(t), name)) found = &m;
    }
    return found;
}

member parse_value(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        // A text JSON.parse reads but this parser does not (a lone surrogate escape) compares
        // equal to nothing.
        return json::object();
    }
}

// JavaScript's white space and line terminators, which Number() trims from a text.
std::size_t space_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && i + 1 < s.size() && b(i + 1) == 0xA0) return 2;  // no-break space
    if (i + 2 >= s.size()) return 0;
    const unsigned c1 = b(i + 1);
    const unsigned c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;  // U+2000–200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
    if (c == 0xEF && c1 == 0xBB && c2 == 0xBF) return 3;                 // U+FEFF
    return 0;
}

std::string_view trim_js_space(std::string_view s) {
    std::size_t from = 0;
    while (from < s.size()) {
        const auto n = space_length(s, from);
        if (n == 0) break;
        from += n;
    }
    std::size_t to = s.size();
    // From the end: try each width a space can have.
    for (bool trimmed = true; trimmed && to > from;) {
        trimmed = false;
        for (const std::size_t w : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            if (to - from >= w && space_length(s, to - w) == w) {
                to -= w;
                trimmed = true;
                break;
            }
        }
    }
    return s.substr(from, to - from);
}

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

bool all_of(std::string_view s, bool (*ok)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Number(text): a decimal literal (sign, digits, point, exponent), "Infinity", or a 0x/0o/0b
// whole number; an empty text is 0; anything else NaN.
double text_number(std::string_view raw) {
    const auto s = trim_js_space(raw);
    if (s.empty()) return 0;
    if (s.size() > 2 && s[0] == '0') {
        int base = 0;
        bool (*ok)(char) = nullptr;
        switch (s[1]) {
            case 'x': case 'X': base = 16; ok = [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }; break;
            case 'o': case 'O': base = 8; ok = [](char c) { return c >= '0' && c <= '7'; }; break;
            case 'b': case 'B': base = 2; ok = [](char c) { return c == '0' || c == '1'; }; break;
            default: break;
        }
        if (base != 0) {
            const auto digits = s.substr(2);
            if (!all_of(digits, ok)) return k_nan;
            double v = 0;
            for (const char c : digits) {
                const int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
                v = v * base + d;
            }
            return v;
        }
    }
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    // The decimal literal's own shape, which from_chars is looser about ("1e", "inf", "nan").
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return k_nan;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return k_nan;
    }
    if (i != body.size()) return k_nan;
    double v = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too large becomes Infinity, too small 0, as JavaScript rounds them.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return k_nan;
    }
    return negative ? -v : v;
}

// String(value) for what Number() of a list reads: its elements joined by commas.
void append_js_string(std::string& out, const json& v) {
    switch (v.type()) {
        case json::value_t::null: break;  // null and undefined join as nothing
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case json::value_t::string: out += v.get_ref<const std::string&>(); break;
        case json::value_t::array: {
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append_js_string(out, e);
            }
            break;
        }
        case json::value_t::object: out += "[object Object]"; break;
        default: out += js_number_text(v.get<double>()); break;
    }
}

// n0(): a stock read as a number, 0 when it is not a finite one.
double finite_or_zero(const member& stock) {
    const double v = js_number(stock);
    return std::isfinite(v) ? v : 0;
}

}  // namespace

member record_member(std::string_view record, std::string_view name) {
    const auto o = object_at(record, skip_space(record, 0));
    if (!o) return std::nullopt;
    const auto* m = last_member(record, *o, name);
    if (!m) return std::nullopt;
    return parse_value(m->value.of(record));
}

bool same(const member& a, const member& b) {
    if (!a || !b) return !a && !b;
    if (a->is_structured() || b->is_structured()) return false;
    if (a->is_number() && b->is_number()) return a->get<double>() == b->get<double>();
    return *a == *b;
}

double js_number(const member& value) {
    if (!value) return k_nan;
    const auto& v = *value;
    switch (v.type()) {
        case json::value_t::null: return 0;
        case json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case json::value_t::string: return text_number(v.get_ref<const std::string&>());
        case json::value_t::array: {
            std::string joined;
            append_js_string(joined, v);
            return text_number(joined);
        }
        case json::value_t::object: return k_nan;
        default: return v.get<double>();
    }
}

std::string js_number_text(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0";
    // The shortest digits that read back as the value, then laid out as JavaScript does: plain
    // from 1e-6 up to 1e21, with an exponent outside that.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const auto e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e)) if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

record_sale sell_from(std::string_view record, const std::vector<line>& lines, bool rewrite) {
    record_sale out;
    const auto product = object_at(record, skip_space(record, 0));
    if (!product) return out;
    const auto* id_member = last_member(record, *product, "id");
    const member id = id_member ? parse_value(id_member->value.of(record)) : std::nullopt;
    std::vector<const line*> own;
    for (const auto& l : lines) {
        if (same(l.product_id, id)) own.push_back(&l);
    }
    const auto* variants = last_member(record, *product, "variants");
    if (own.empty() || !variants || record[variants->value.begin] != '[') return out;

    struct edit {
        piece at;
        std::string text;
    };
    std::vector<edit> edits;
    const auto elements = list_at(record, variants->value.begin);
    for (std::size_t j = 0; j < elements.size(); ++j) {
        // Only a variant that is a record has a size and a colour to match.
        const auto v = object_at(record, elements[j].begin);
        if (!v) continue;
        const auto value_of = [&](std::string_view name) -> member {
            const auto* m = last_member(record, *v, name);
            return m ? parse_value(m->value.of(record)) : std::nullopt;
        };
        const member talla = value_of("talla");
        const member color = value_of("color");
        const auto l = std::find_if(own.begin(), own.end(),
                                    [&](const line* x) { return same(x->talla, talla) && same(x->color, color); });
        if (l == own.end()) continue;
        const auto* stock = last_member(record, *v, "stock");
        member before = stock ? parse_value(stock->value.of(record)) : std::nullopt;
        // Math.max(0, n0(stock) - units): never below 0, and +0 rather than -0.
        const double after = std::max(0.0, finite_or_zero(before) - (*l)->units) + 0.0;
        out.variants.push_back({j, std::move(before), after});
        if (!rewrite) continue;
        const auto number = js_number_text(after);
        if (stock) {
            edits.push_back({stock->value, number});
        } else {
            // The page's { ...variant, stock } puts a new member last.
            const std::string add = std::string(v->members.empty() ? "" : ",") + "\"stock\":" + number;
            edits.push_back({{v->close, v->close}, add});
        }
    }
    if (!rewrite) return out;
    out.text = std::string(record);
    // From the end, so the places of the earlier edits stay where they were.
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) out.text.replace(e->at.begin, e->at.end - e->at.begin, e->text);
    return out;
}

}  // namespace velk::sale_stock
