/*
 * Checks JSON objects against lists of arg_spec and translates kinds to and from their written
 * ids. The public overloads for json and ordered_json forward to shared templates, so both types
 * follow the same rules. first_misfit stops at the first bad field and builds its message, while
 * describe_fields writes the same specs out as JSON.
 */
#include "lib/json_fields.hpp"

#include <cmath>

namespace velk {

namespace {

// Ends the message built in misfit, as in "ancho" falta o no es un numero.
const char* kind_phrase(arg_kind k) {
    switch (k) {
        case arg_kind::text: return "un texto";
        case arg_kind::count: return "un entero no negativo";
        case arg_kind::number: return "un numero";
        case arg_kind::object: return "un objeto";
        case arg_kind::list: return "una lista";
        case arg_kind::bytes: return "un archivo";
    }
    return "";
}

template <typename Json>
bool fits_kind(arg_kind k, const Json& v) {
    switch (k) {
        case arg_kind::text: return v.is_string();
        case arg_kind::count: return is_count(v);
        // The JSON reader never makes an infinite or NaN number; checked all the same.
        case arg_kind::number: return v.is_number() && std::isfinite(v.template get<double>());
        case arg_kind::object: return v.is_object();
        case arg_kind::list: return v.is_array();
        // No JSON value can be a file, so fits answers false for this kind whatever it is given.
        case arg_kind::bytes: return false;
    }
    return false;
}

template <typename Json>
std::optional<std::string> misfit(const std::vector<arg_spec>& specs, const Json& object) {
    for (const auto& a : specs) {
        // Even a required file is not reported here when it is missing.
        if (a.kind == arg_kind::bytes) continue;
        const bool present = object.is_object() && object.contains(a.name);
        // Optional excuses only absence: a field that is present with the wrong kind, null
        // included, is still a misfit.
        if (!present && a.optional) continue;
        // The order of the tests protects at(), which throws on a missing member or on a value
        // that is not an object.
        if (!present || !fits_kind(a.kind, object.at(a.name))) {
            std::string why = "\"";
            why += a.name;
            why += "\" falta o no es ";
            return why + kind_phrase(a.kind);
        }
    }
    return std::nullopt;
}

}  // namespace

// These ids are also what kind_of_id compares against, so each must stay distinct for the two to
// remain inverses.
std::string_view kind_id(arg_kind kind) {
    switch (kind) {
        case arg_kind::text: return "text";
        case arg_kind::count: return "count";
        case arg_kind::number: return "number";
        case arg_kind::object: return "object";
        case arg_kind::list: return "list";
        case arg_kind::bytes: return "bytes";
    }
    return "";
}

bool fits(arg_kind kind, const nlohmann::json& v) { return fits_kind(kind, v); }
bool fits(arg_kind kind, const nlohmann::ordered_json& v) { return fits_kind(kind, v); }

std::optional<arg_kind> kind_of_id(std::string_view id) {
    // The kinds are listed by hand: one added to the enum but not here would have an id that is
    // never recognised.
    for (const auto k : {arg_kind::text, arg_kind::count, arg_kind::number, arg_kind::object, arg_kind::list, arg_kind::bytes}) {
        if (kind_id(k) == id) return k;
    }
    return std::nullopt;
}

std::optional<std::string> first_misfit(const std::vector<arg_spec>& specs, const nlohmann::json& object) {
    return misfit(specs, object);
}

std::optional<std::string> first_misfit(const std::vector<arg_spec>& specs, const nlohmann::ordered_json& object) {
    return misfit(specs, object);
}

nlohmann::ordered_json describe_fields(const std::vector<arg_spec>& specs) {
    auto out = nlohmann::ordered_json::array();
    // The nested braces make each entry an object, since each inner pair starts with a string.
    for (const auto& a : specs) out.push_back({{"name", a.name}, {"kind", kind_id(a.kind)}, {"optional", a.optional}});
    return out;
}

}  // namespace velk
