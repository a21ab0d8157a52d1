#include "lib/import_reader.hpp"

#include "lib/store_contract.hpp"
#include "lib/store_photos.hpp"
#include "lib/text_utils.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace velk {

namespace {

using ordered = nlohmann::ordered_json;

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Why a value could not be taken, as the walker found it. `unpaired`: half of a character written
// as an escape, which the page would read but no UTF-8 text can hold.
enum class fault { none, syntax, deep, unpaired, mismatch, too_long };

// A JSON text read once from the front, each value checked against its shape on the way and, when
// asked, copied without the whitespace between tokens (JSON.stringify's form of the same value).
// The text is known to be valid UTF-8.
class walker {
public:
    walker(std::string_view text, const import_rules& rules, bool bounded = true)
        : m_t(text), m_rules(rules), m_bounded(bounded) {}

    std::size_t pos() const { return m_i; }
    // Texts beyond their bounds fail only while bounded (the parts of a file that are not kept are
    // only read past).
    void set_bounded(bool bounded) { m_bounded = bounded; }
    std::string_view text() const { return m_t; }
    fault failure() const { return m_fault; }
    std::uint64_t failed_bound() const { return m_bound; }
    // Where the failure stood, from the value given to the outermost call ("variants[0].talla").
    std::string failed_path() const {
        std::string out;
        for (const auto& s : m_failed_path) {
            if (!out.empty() && s.front() != '[') out.push_back('.');
            out += s;
        }
        return out;
    }
    bool failed_at_top() const { return m_failed_path.empty(); }
    // The moment of the last record read (its number under the declared member), if it had one.
    std::optional<double> take_moment() { return std::exchange(m_moment, std::nullopt); }
    // The last record's "id" as it stands in the text (a number or a string), if it had one.
    std::string take_id() { return std::exchange(m_id, std::string()); }

    void skip_space() {
        while (m_i < m_t.size() && is_space(m_t[m_i])) ++m_i;
    }
    bool at(char c) {
        skip_space();
        return m_i < m_t.size() && m_t[m_i] == c;
    }
    bool expect(char c) {
        if (!at(c)) return syntax();
        ++m_i;
        return true;
    }
    bool only_space_left() {
        skip_space();
        return m_i == m_t.size();
    }

    // A string token at the cursor: its length in UTF-16 units (as the page counts), and, when
    // asked, its decoded text.
    bool string(std::uint64_t& units, std::string* decoded) {
        if (!at('"')) return syntax();
        ++m_i;
        units = 0;
        std::size_t run = m_i;  // start of the plain bytes not yet copied
        for (;;) {
            if (m_i >= m_t.size()) return syntax();
            const auto c = static_cast<unsigned char>(m_t[m_i]);
            if (c == '"') break;
            if (c < 0x20) return syntax();
            if (c != '\\') {
                // A lead byte starts a character; four-byte ones are two units in UTF-16.
                if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
                ++m_i;
                continue;
            }
            if (decoded) decoded->append(m_t.substr(run, m_i - run));
            if (++m_i >= m_t.size()) return syntax();
            const char e = m_t[m_i++];
            ++units;
            switch (e) {
                case '"': case '\\': case '/':
                    if (decoded) decoded->push_back(e);
                    break;
                case 'b': if (decoded) decoded->push_back('\b'); break;
                case 'f': if (decoded) decoded->push_back('\f'); break;
                case 'n': if (decoded) decoded->push_back('\n'); break;
                case 'r': if (decoded) decoded->push_back('\r'); break;
                case 't': if (decoded) decoded->push_back('\t'); break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return syntax();
                    // Half a character is refused where the text is kept or checked; a part of
                    // the file that is only read past may hold one, as the page reads it.
                    const bool kept = decoded || m_bounded;
                    if (*cp >= 0xDC00 && *cp <= 0xDFFF) {  // a trail without its lead
                        if (kept) return fail(fault::unpaired);
                        break;
                    }
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        // A lead must be followed by its trail: the store keeps only whole characters.
                        if (m_i + 1 >= m_t.size() || m_t[m_i] != '\\' || m_t[m_i + 1] != 'u') {
                            if (kept) return fail(fault::unpaired);
                            break;
                        }
                        m_i += 2;
                        const auto trail = hex4();
                        if (!trail) return syntax();
                        if (*trail < 0xDC00 || *trail > 0xDFFF) {
                            if (kept) return fail(fault::unpaired);
                            ++units;
                            break;
                        }
                        ++units;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*trail - 0xDC00);
                    }
                    if (decoded) append_utf8(*decoded, *cp);
                    break;
                }
                default: return syntax();
            }
            run = m_i;
        }
        if (decoded) decoded->append(m_t.substr(run, m_i - run));
        ++m_i;
        return true;
    }

    // A value checked against `s` (nothing: any value), held in a container `depth` levels deep;
    // its compact text appended to `out` when given.
    bool value(const shape* s, int depth, std::string* out) {
        skip_space();
        if (m_i >= m_t.size()) return syntax();
        if (s && s->k == shape::kind::any) s = nullptr;
        const std::size_t start = m_i;
        const char c = m_t[m_i];
        if (c == 'n') {
            if (!literal("null")) return false;
            if (s && !s->nullable) return mismatch();
        } else if (c == '{') {
            if (s && s->k != shape::kind::record) return mismatch();
            return object(s, depth + 1, out);
        } else if (c == '[') {
            if (s && s->k != shape::kind::list) return mismatch();
            return list(s, depth + 1, out);
        } else if (c == '"') {
            if (s && s->k != shape::kind::text) return mismatch();
            std::uint64_t units = 0;
            if (!string(units, nullptr)) return false;
            const std::uint64_t bound = s && s->max ? s->max : m_rules.text_max;
            if (m_bounded && units > bound) return too_long(bound);
        } else if (c == 't' || c == 'f') {
            if (!literal(c == 't' ? "true" : "false")) return false;
            if (s && s->k != shape::kind::boolean) return mismatch();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!number()) return false;
            if (s && s->k != shape::kind::number) return mismatch();
            // A number too large for a double reads as Infinity in the page: no amount can be one.
            if (s && !finite(m_t.substr(start, m_i - start))) return mismatch();
        } else {
            return syntax();
        }
        if (out) out->append(m_t.substr(start, m_i - start));
        return true;
    }

private:
    bool syntax() { return fail(fault::syntax); }
    bool mismatch() { return fail(fault::mismatch); }
    bool too_long(std::uint64_t bound) {
        m_bound = bound;
        return fail(fault::too_long);
    }
    bool fail(fault f) {
        if (m_fault == fault::none) {
            m_fault = f;
            m_failed_path = m_path;
        }
        return false;
    }

    std::optional<std::uint32_t> hex4() {
        if (m_i + 4 > m_t.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(m_t[m_i++]);
            if (h < 0) return std::nullopt;
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    }

    bool literal(std::string_view word) {
        if (m_t.substr(m_i, word.size()) != word) return syntax();
        m_i += word.size();
        return true;
    }

    bool number() {
        const auto digit = [&] { return m_i < m_t.size() && m_t[m_i] >= '0' && m_t[m_i] <= '9'; };
        if (m_t[m_i] == '-') ++m_i;
        if (!digit()) return syntax();
        if (m_t[m_i] == '0') {
            ++m_i;
        } else {
            while (digit()) ++m_i;
        }
        if (m_i < m_t.size() && m_t[m_i] == '.') {
            ++m_i;
            if (!digit()) return syntax();
            while (digit()) ++m_i;
        }
        if (m_i < m_t.size() && (m_t[m_i] == 'e' || m_t[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_t.size() && (m_t[m_i] == '+' || m_t[m_i] == '-')) ++m_i;
            if (!digit()) return syntax();
            while (digit()) ++m_i;
        }
        return true;
    }

    static std::optional<double> to_double(std::string_view token) {
        double d = 0;
        const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Out of range both ways: far too large is Infinity, far too small is a zero.
            const auto e = token.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
            return tiny ? std::optional<double>(0.0) : std::nullopt;
        }
        if (r.ec != std::errc()) return std::nullopt;
        return d;
    }
    static bool finite(std::string_view token) {
        const auto d = to_double(token);
        return d && std::isfinite(*d);
    }

    // The members of an object or the items of a list, separated by commas, up to and past the
    // closing bracket (copied to out as they pass). One member is read by `each`.
    template <typename Each>
    bool sequence(char close, std::string* out, Each&& each) {
        if (at(close)) {
            ++m_i;
        } else {
            for (;;) {
                if (!each()) return false;
                if (!at(',')) break;
                ++m_i;
                if (out) out->push_back(',');
            }
            if (!expect(close)) return false;
        }
        if (out) out->push_back(close);
        return true;
    }

    bool object(const shape* s, int depth, std::string* out) {
        if (depth > m_rules.depth) return fail(fault::deep);
        ++m_i;
        if (out) out->push_back('{');
        std::vector<bool> seen(s ? s->fields.size() : 0, false);
        std::string name;
        const bool whole = sequence('}', out, [&] {
            skip_space();
            const std::size_t key_start = m_i;
            std::uint64_t units = 0;
            name.clear();
            if (!string(units, &name)) return false;
            if (m_bounded && units > m_rules.text_max) return too_long(m_rules.text_max);
            if (out) out->append(m_t.substr(key_start, m_i - key_start));
            if (!expect(':')) return false;
            if (out) out->push_back(':');
            const shape* field = nullptr;
            if (s) {
                for (std::size_t f = 0; f < s->fields.size(); ++f) {
                    if (s->fields[f].first == name) {
                        field = &s->fields[f].second;
                        seen[f] = true;
                    }
                }
            }
            // The moment of a list's record: a number under the declared member.
            const bool moment = depth == 2 && !m_rules.moment.empty() && name == m_rules.moment;
            const bool id = depth == 2 && name == "id";
            skip_space();
            const std::size_t value_start = m_i;
            m_path.push_back(name);
            if (!value(field, depth, out)) return false;
            m_path.pop_back();
            if (id) {
                // 7 and 7.0 are one id to the page; a text is another id than the number.
                const auto token = m_t.substr(value_start, m_i - value_start);
                const auto d = !token.empty() && token[0] != '"' ? to_double(token) : std::nullopt;
                if (d && std::isfinite(*d)) {
                    char canonical[32];
                    std::snprintf(canonical, sizeof canonical, "%.17g", *d);
                    m_id = canonical;
                } else {
                    m_id.assign(token);
                }
            }
            if (moment) {
                const auto token = m_t.substr(value_start, m_i - value_start);
                if (!token.empty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9'))) {
                    if (const auto d = to_double(token); d && std::isfinite(*d)) m_moment = d;
                }
            }
            return true;
        });
        if (!whole) return false;
        for (std::size_t f = 0; f < seen.size(); ++f) {
            if (!seen[f] && !s->fields[f].second.optional) {
                m_path.push_back(s->fields[f].first);
                mismatch();
                m_path.pop_back();
                return false;
            }
        }
        return true;
    }

    bool list(const shape* s, int depth, std::string* out) {
        if (depth > m_rules.depth) return fail(fault::deep);
        ++m_i;
        if (out) out->push_back('[');
        const shape* item = s && !s->item.empty() ? &s->item.front() : nullptr;
        std::uint64_t n = 0;
        const bool whole = sequence(']', out, [&] {
            m_path.push_back("[" + std::to_string(n) + "]");
            if (!value(item, depth, out)) return false;
            m_path.pop_back();
            ++n;
            return true;
        });
        if (!whole) return false;
        if (s && ((s->max && n > s->max) || n < s->min)) return mismatch();
        return true;
    }

    std::string_view m_t;
    const import_rules& m_rules;
    bool m_bounded;
    std::size_t m_i = 0;
    fault m_fault = fault::none;
    std::uint64_t m_bound = 0;
    std::vector<std::string> m_path;
    std::vector<std::string> m_failed_path;
    std::optional<double> m_moment;
    std::string m_id;
};

// The lists whose records are told apart by their "id": a product or a sale repeated under one id
// would be two things the screens and the host take for one (a sale's stock, a product's edits).
bool ids_must_differ(std::string_view key) { return key == "raruzu_productos" || key == "raruzu_ventas"; }

import_refusal refusal_of(std::string reason, std::string key = {}) {
    import_refusal r;
    r.reason = std::move(reason);
    r.key = std::move(key);
    return r;
}

// What a walker's failure inside a key's value means for the file.
import_refusal key_refusal(const walker& w, const std::string& key, std::optional<std::uint64_t> record) {
    import_refusal r;
    r.key = key;
    switch (w.failure()) {
        case fault::syntax:
        case fault::deep:
        case fault::unpaired:
        case fault::none:
            r.reason = "danada";
            return r;
        case fault::mismatch:
            // The value itself of the wrong kind is a damaged key; a record or a field, named.
            if (!record && w.failed_at_top()) {
                r.reason = "danada";
                return r;
            }
            r.reason = "registro";
            break;
        case fault::too_long:
            r.reason = "largo";
            r.max = w.failed_bound();
            break;
    }
    r.record = record;
    r.field = w.failed_path();
    return r;
}

// A refusal for what a value holds (rather than for a file or a text that cannot be read).
bool of_shape(const import_refusal& r) {
    return r.reason == "registro" || r.reason == "largo" || r.reason == "demasiados" || r.reason == "claves" ||
           r.reason == "repetido";
}

// Whether a JSON text reads as one value at all (within the nesting allowed, from `depth`).
bool readable(std::string_view text, const import_rules& rules, int depth) {
    walker plain(text, rules, false);
    return plain.value(nullptr, depth, nullptr) && plain.only_space_left();
}

// Reads one file; every step answers false with `m_refusal` set when the file cannot be taken.
class file_reader {
public:
    file_reader(std::string_view file, import_format format, const import_rules& rules, const import_progress& progress)
        : m_file(file),
          m_format(format),
          m_rules(rules),
          m_progress(progress),
          // A byte-order mark is not part of the text (the page's own reading drops it too).
          m_offset(file.starts_with(k_bom) ? k_bom.size() : 0),
          m_outer(file.substr(m_offset), rules, false) {}

    std::variant<prepared_import, import_refusal> read() {
        if (m_file.size() > k_max_import_bytes) {
            auto r = refusal_of("grande");
            r.count = m_file.size();
            r.max = k_max_import_bytes;
            return r;
        }
        if (!is_valid_utf8(m_file)) return refusal_of("utf8");
        m_result.bytes = m_file.size();
        if (!document()) {
            // What the file is comes before what a key or a record holds: the reading stops at the
            // first bad value, and a file cut short after it, or a record export of another
            // program, is no file of this kind.
            if (m_refusal.reason != "formato" && !of_this_kind()) return refusal_of("formato");
            return std::move(m_refusal);
        }
        return std::move(m_result);
    }

private:
    // The whole file read past without shapes: whether it is one JSON value and, for a record
    // export, one of this program's.
    bool of_this_kind() {
        walker w(m_file.substr(m_offset), m_rules, false);
        if (!w.at('{')) return false;
        w.expect('{');
        bool mine = m_format != import_format::records;
        if (w.at('}')) return w.expect('}') && w.only_space_left() && mine;
        std::string name;
        for (;;) {
            std::uint64_t units = 0;
            name.clear();
            if (!w.string(units, &name) || !w.expect(':')) return false;
            if (name == "app" && w.at('"')) {
                std::string text;
                if (!w.string(units, &text)) return false;
                if (m_format == import_format::records) mine = text == "velk-tienda";
            } else {
                // Too deep is a damaged key, not another kind of file.
                if (!w.value(nullptr, 0, nullptr) && w.failure() == fault::syntax) return false;
                if (w.failure() != fault::none) return mine;
                if (name == "app" && m_format == import_format::records) mine = false;
            }
            if (w.at(',')) {
                w.expect(',');
                continue;
            }
            return w.expect('}') && w.only_space_left() && mine;
        }
    }

    bool refuse(import_refusal r) {
        m_refusal = std::move(r);
        return false;
    }
    bool not_this_kind() { return refuse(refusal_of("formato")); }

    void report(std::size_t at) {
        if (m_progress) m_progress(std::min<std::uint64_t>(m_offset + at, m_file.size()), m_file.size());
    }

    bool document() {
        auto& w = m_outer;
        if (!w.at('{')) return not_this_kind();
        w.expect('{');
        std::optional<std::string> app;
        bool data = false;
        std::string name;
        if (w.at('}')) {
            w.expect('}');
        } else {
            for (;;) {
                std::uint64_t units = 0;
                name.clear();
                if (!w.string(units, &name) || !w.expect(':')) return not_this_kind();
                if (name == "data") {
                    if (!w.at('{')) {
                        // Read past it: a later "data" may still make the file one of this kind.
                        if (!w.value(nullptr, 0, nullptr)) return not_this_kind();
                        data = false;
                    } else {
                        if (!data_members()) return false;
                        data = true;
                    }
                } else if (name == "app" && w.at('"')) {
                    std::string text;
                    if (!w.string(units, &text)) return not_this_kind();
                    app = std::move(text);
                } else if (name == "fecha") {
                    w.skip_space();
                    const std::size_t start = w.pos();
                    if (!w.value(nullptr, 0, nullptr)) return not_this_kind();
                    m_result.date = ordered::parse(w.text().substr(start, w.pos() - start), nullptr, false);
                    if (m_result.date.is_discarded()) m_result.date = nullptr;
                } else {
                    if (name == "app") app.reset();
                    if (!w.value(nullptr, 0, nullptr)) return not_this_kind();
                }
                if (w.at(',')) {
                    w.expect(',');
                    continue;
                }
                if (!w.expect('}')) return not_this_kind();
                break;
            }
        }
        if (!w.only_space_left() || !data) return not_this_kind();
        if (m_format == import_format::records && app != "velk-tienda") return not_this_kind();
        report(w.pos());
        return true;
    }

    // The members of "data": the keys to write. A later "data" member replaces an earlier one,
    // as it does when the page reads the file.
    bool data_members() {
        auto& w = m_outer;
        w.expect('{');
        m_result.keys.clear();
        m_result.photos.clear();
        m_result.records = 0;
        m_index.clear();
        if (w.at('}')) {
            w.expect('}');
            return true;
        }
        std::string key;
        for (;;) {
            std::uint64_t units = 0;
            key.clear();
            if (!w.string(units, &key) || !w.expect(':')) return not_this_kind();
            w.skip_space();
            const std::size_t start = w.pos();
            if (!key.starts_with(k_store_key_prefix)) {
                if (!w.value(nullptr, 0, nullptr)) return not_this_kind();
            } else if (!member(key)) {
                return false;
            }
            report(start);
            if (w.at(',')) {
                w.expect(',');
                continue;
            }
            if (!w.expect('}')) return not_this_kind();
            return true;
        }
    }

    // A key kept as the text it holds, within the bound of a text no shape declares.
    bool keep_text(const std::string& key, std::string text, std::uint64_t units) {
        if (units > m_rules.other_max) {
            auto r = refusal_of("largo", key);
            r.max = m_rules.other_max;
            return refuse(std::move(r));
        }
        imported_key* k = slot(key);
        if (!k) return false;
        k->text = std::move(text);
        return true;
    }

    // Where a key's content goes: its own place, or, for a key named again, the first one's.
    imported_key* slot(const std::string& key) {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            auto& k = m_result.keys[it->second];
            m_result.records -= k.records.size();
            k = imported_key{};
            k.key = key;
            return &k;
        }
        if (m_index.size() >= m_rules.keys_max) {
            auto r = refusal_of("claves");
            r.max = m_rules.keys_max;
            refuse(std::move(r));
            return nullptr;
        }
        m_index.emplace(key, m_result.keys.size());
        auto& k = m_result.keys.emplace_back();
        k.key = key;
        return &k;
    }

    bool member(const std::string& key) {
        auto& w = m_outer;
        const shape* s = m_rules.shape_of(key);
        if (m_format == import_format::raw) {
            // Every key's stored text, as a JSON string.
            if (!w.at('"')) return not_this_kind();
            const std::size_t token_start = w.pos();
            std::string text;
            std::uint64_t units = 0;
            if (!w.string(units, &text)) {
                return w.failure() == fault::unpaired ? refuse(refusal_of("danada", key)) : not_this_kind();
            }
            if (!s) return keep_text(key, std::move(text), units);
            walker inner(text, m_rules);
            if (s->k == shape::kind::list) {
                imported_key* k = slot(key);
                if (!k) return false;
                // Where a place in the text stands in the file, for the progress shown.
                const std::size_t begin = token_start, end = w.pos();
                const double scale = text.empty() ? 0.0 : static_cast<double>(end - begin) / static_cast<double>(text.size());
                const auto in_file = [&](std::size_t at) { return begin + static_cast<std::size_t>(static_cast<double>(at) * scale); };
                if (!records_of(inner, key, *s, *k, false, in_file) || !inner.only_space_left()) {
                    // A text that does not read whole is damaged, whatever its first record holds.
                    if (m_refusal.reason.empty() || (of_shape(m_refusal) && !readable(text, m_rules, 0))) {
                        return refuse(refusal_of("danada", key));
                    }
                    return false;
                }
                return true;
            }
            if (!inner.value(s, 0, nullptr) || !inner.only_space_left()) {
                auto r = inner.failure() == fault::none ? refusal_of("danada", key) : key_refusal(inner, key, std::nullopt);
                if (of_shape(r) && !readable(text, m_rules, 0)) r = refusal_of("danada", key);
                return refuse(std::move(r));
            }
            imported_key* k = slot(key);
            if (!k) return false;
            k->text = std::move(text);
            return true;
        }

        // The record export: every key's value, its texts kept as their text where declared.
        if (w.at('n')) return w.value(nullptr, 0, nullptr) || not_this_kind();  // null: left out
        if (m_rules.kept_as_text(key)) {
            if (!w.at('"')) return w.value(nullptr, 0, nullptr) || not_this_kind();  // not a text: left out
            std::string text;
            std::uint64_t units = 0;
            if (!w.string(units, &text)) {
                return w.failure() == fault::unpaired ? refuse(refusal_of("danada", key)) : not_this_kind();
            }
            return keep_text(key, std::move(text), units);
        }
        imported_key* k = slot(key);
        if (!k) return false;
        w.set_bounded(true);
        bool ok;
        if (s && s->k == shape::kind::list) {
            ok = records_of(w, key, *s, *k, true, [](std::size_t at) { return at; });
        } else {
            ok = w.value(s, 0, &k->text);
            if (!ok) m_refusal = key_refusal(w, key, std::nullopt);
        }
        w.set_bounded(false);
        // A value the file cannot even be read past makes it no file of this kind.
        if (!ok && w.failure() == fault::syntax) return not_this_kind();
        if (!ok && m_refusal.reason.empty()) m_refusal = refusal_of("danada", key);
        return ok;
    }

    // A list's records, each checked against the list's item shape: copied as they stand in the
    // text (the raw form), or without the whitespace between tokens (`compact`, from values).
    bool records_of(walker& w, const std::string& key, const shape& s, imported_key& k, bool compact,
                    const std::function<std::size_t(std::size_t)>& in_file) {
        if (!w.at('[')) {
            // The key's value is not a list at all: the key is damaged.
            if (compact && !w.value(nullptr, 0, nullptr)) return false;
            return refuse(refusal_of("danada", key));
        }
        w.expect('[');
        k.list = true;
        const shape* item = s.item.empty() ? nullptr : &s.item.front();
        const bool photos = key == k_photo_list_key;
        const bool unique = ids_must_differ(key);
        std::unordered_set<std::string> ids;
        const std::uint64_t max = s.max;
        std::uint64_t n = 0;
        if (w.at(']')) {
            w.expect(']');
        } else {
            for (;;) {
                // Past the bound, the rest is only counted, for the message.
                const bool keep = !max || n < max;
                if (!keep) w.set_bounded(false);
                w.skip_space();
                const std::size_t start = w.pos();
                std::string record;
                w.take_moment();
                w.take_id();
                if (!w.value(keep ? item : nullptr, 1, keep && compact ? &record : nullptr)) {
                    if (w.failure() == fault::syntax || w.failure() == fault::deep || w.failure() == fault::unpaired) return false;
                    // A record that does not even read (nested too deep, half a character) makes
                    // the key damaged, whatever its shape.
                    walker plain(w.text().substr(start), m_rules, false);
                    if (!plain.value(nullptr, 1, nullptr) && plain.failure() != fault::syntax) return refuse(refusal_of("danada", key));
                    return refuse(key_refusal(w, key, n));
                }
                if (keep && unique) {
                    auto id = w.take_id();
                    if (!id.empty() && !ids.insert(std::move(id)).second) {
                        auto r = refusal_of("repetido", key);
                        r.record = n;
                        r.field = "id";
                        return refuse(std::move(r));
                    }
                }
                if (keep) {
                    if (!compact) record.assign(w.text().substr(start, w.pos() - start));
                    if (photos) {
                        if (auto split = split_record_photo(record)) {
                            m_result.photos.emplace(split->hash, std::string(split->data_url));
                            record = std::move(split->record);
                        }
                    }
                    k.records.push_back(std::move(record));
                    k.hints.push_back(w.take_moment());
                }
                ++n;
                if ((n & 4095) == 0) report(in_file(w.pos()));
                if (w.at(',')) {
                    w.expect(',');
                    continue;
                }
                if (!w.expect(']')) return false;
                break;
            }
        }
        if ((max && n > max) || n < s.min) {
            auto r = refusal_of("demasiados", key);
            r.count = n;
            r.max = max;
            if (n < s.min) r.reason = "danada";
            return refuse(std::move(r));
        }
        m_result.records += k.records.size();
        return true;
    }

    std::string_view m_file;
    import_format m_format;
    const import_rules& m_rules;
    const import_progress& m_progress;
    std::size_t m_offset;
    walker m_outer;
    prepared_import m_result;
    import_refusal m_refusal;
    std::map<std::string, std::size_t, std::less<>> m_index;
};

}  // namespace

ordered import_refusal::to_json() const {
    ordered out = {{"motivo", reason}};
    if (!key.empty()) out["clave"] = key;
    if (record) out["registro"] = *record;
    if (!field.empty()) out["campo"] = field;
    if (count) out["n"] = count;
    if (max) out["max"] = max;
    return out;
}

std::variant<prepared_import, import_refusal> read_import(std::string_view file, import_format format,
                                                         const import_rules& rules, const import_progress& progress) {
    return file_reader(file, format, rules, progress).read();
}

}  // namespace velk
