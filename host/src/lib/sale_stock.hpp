// What a sale does to the catalogue, worked on the stored text of a product: each variant a sold
// line names loses the line's units, never going below 0. The page keeps the same rule for its
// own copy of the catalogue, so both sides must read a record exactly as JavaScript does: the
// product by its "id" and the variant by its "talla" and "color", each compared as `===` compares
// them, a stock that is not a number read as Number() reads it (0 when that is not finite), and
// the last of repeated members winning. Only the stock's value is rewritten (or added at the end
// of a variant that had none); every other byte of the record stays as the page wrote it, so the
// text is what JSON.stringify would write for the page's record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::sale_stock {

// A member of a record or line: its value, or nothing when the member is absent (JavaScript's
// undefined, which is equal only to another absent member).
using member = std::optional<nlohmann::json>;

// One sold line: which product and variant, and how many units left the store.
struct line {
    member product_id;
    member talla;
    member color;
    double units = 0;
};

// A variant a line names: its index among the record's variants, its stock as stored (nothing
// when it has none) and the stock the sale leaves.
struct variant_stock {
    std::size_t variant = 0;
    member before;
    double after = 0;
};

// The record's own member `name` (the last one when repeated), parsed; nothing when absent or when
// the text is not a JSON object.
member record_member(std::string_view record, std::string_view name);

// Whether two members are equal as JavaScript's `===` finds them: absent equals absent, texts,
// numbers, booleans and null by value; a list or an object is never equal to another.
bool same(const member& a, const member& b);

// JavaScript's Number(value) for a JSON value (absent is NaN).
double js_number(const member& value);

// A number as JSON.stringify writes it ("4", "2.5", "1e+21", "null" when not finite).
std::string js_number_text(double value);

// The variants of the product record that `lines` change, read from the record as it is; with
// `rewrite`, the record's text after the change. A line belongs to the record when its product id
// is the record's id; each variant takes the first of those lines with exactly its size and
// colour. A record without a list of variants is not changed.
struct record_sale {
    std::vector<variant_stock> variants;
    std::string text;
};
record_sale sell_from(std::string_view record, const std::vector<line>& lines, bool rewrite);

}  // namespace velk::sale_stock
