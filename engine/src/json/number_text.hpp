#pragma once
// The three texts of a 64-bit float. Every place that shows a float to a user
// goes through one of these, so that a number reads the same wherever it
// appears:
//
//   - the JSON writer's text (to_json, the applied-record list, and the
//     "floating point `{}`" description of the reader's messages);
//   - the single value of a message ("got 0.5", "sigma=0");
//   - the debug form of the floats inside a pair, list or row of a message.
//
// All three start from the same shortest round-trip digits; they differ only
// in notation.
#include <span>
#include <string>
#include <string_view>

namespace kavro::json {

// ---- JSON writer ---------------------------------------------------------

// Appends the JSON text of v: "-" when the sign bit is set, "0.0" for zero,
// otherwise the shortest round-trip digits in fixed notation when the decimal
// exponent of the first digit lies in -5..15 (integral values end in ".0"),
// else scientific with a signed exponent (1e+16, 1.5e-7, 5e-324).
// Callers write null for NaN and the infinities themselves; should one slip
// through anyway it is written as null, so the output stays valid JSON.
void write_json_number(std::string& out, double v);

// The same text as a string.
std::string json_float_text(double v);
inline std::string json_number_text(double v) { return json_float_text(v); }

// ---- Messages ------------------------------------------------------------

// A lone float in a message: the shortest round-trip text, never in exponent
// notation and with no fraction digit on integral values: 0.5, 2, -1, 0.0001,
// 100000000000000000000, 0.0000001, NaN, inf, -inf. Negative zero keeps its
// sign ("-0"), since "0" would read back as a different float.
std::string format_single_f64(double v);

// The debug form of a float inside a pair, list or row: shortest round-trip
// digits, ".0" kept on integral values (2.0), exponent notation without a
// plus sign for magnitudes of 1e16 and above and non-zero magnitudes below
// 1e-4 (1e16, 2.5e-5); NaN, inf, -inf.
std::string format_debug_f64(double v);
void append_debug_f64(std::string& out, double v);

// A range pair in messages: "(lo, hi)", each in the debug form, e.g. (1.0, 0.5).
std::string format_debug_pair(double lo, double hi);

// A fill list or an annotation row in messages: "[a, b, c]", each in the debug
// form, e.g. [0.0, 255.0] or [NaN, 1.0]; "[]" when empty.
std::string format_debug_list(std::span<const double> values);

// The debug form of a text in messages (a fill-mode name, say): in double
// quotes, with a backslash before a double quote or a backslash; tab, line
// feed, carriage return and NUL as \t, \n, \r and \0; every other control
// character (U+0001..U+001F, U+007F, U+0080..U+009F) as \u{hex} in lower-case
// hex without leading zeros. All other characters, non-ASCII ones included,
// stay as they are: Random reads "Random", a"b reads "a\"b".
std::string format_debug_string(std::string_view text);

}  // namespace kavro::json
