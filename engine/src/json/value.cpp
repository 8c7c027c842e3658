/*
 * Converts a buffered number to a double and builds the wording of "invalid type" messages: how a
 * wrong value is described and how the accepted names are joined.
 */
#include "json/value.hpp"

#include "json/number_text.hpp"

namespace kavro::json {

double Value::number_as_f64() const {
    switch (kind()) {
        // Integers beyond 2^53 in magnitude may not convert to a double exactly.
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Int: return static_cast<double>(as_int());
        // Covers Float; for any non-number kind, std::get throws std::bad_variant_access.
        default: return as_float();
    }
}

std::string describe_float(double f) { return "floating point `" + json_number_text(f) + "`"; }

std::string describe_string(std::string_view s) { return "string " + format_debug_string(s); }

std::string describe_unexpected(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case Value::Kind::Float: return describe_float(v.as_float());
        case Value::Kind::String: return describe_string(v.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    // Reached only if kind() gives a value outside the eight enumerators, which all return above.
    return "null";
}

std::string expected_names_text(const std::vector<std::string_view>& names) {
    std::string out;
    if (names.size() == 1) {
        out += '`';
        out += names[0];
        out += '`';
    } else if (names.size() == 2) {
        out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        out = "one of ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            out += '`';
            out += names[i];
            out += '`';
        }
    }
    return out;
}

}  // namespace kavro::json
