#pragma once
// A JSON value held in memory after parsing, so that it can be read later or
// more than once (the rest of a transform until its variant is known).
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kavro::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // entries in order, repeated keys included

struct Null {};

struct Value {
    enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    // Index order matches Kind.
    std::variant<Null, bool, uint64_t, int64_t, double, std::string, Array, Object> v;

    Value() = default;
    template <class T>
    explicit Value(T&& x) : v(std::forward<T>(x)) {}

    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
    bool as_bool() const { return std::get<bool>(v); }
    uint64_t as_uint() const { return std::get<uint64_t>(v); }
    int64_t as_int() const { return std::get<int64_t>(v); }
    double as_float() const { return std::get<double>(v); }
    // Any number as the nearest 64-bit float.
    double number_as_f64() const;
    const std::string& as_string() const { return std::get<std::string>(v); }
    const Array& as_array() const { return std::get<Array>(v); }
    const Object& as_object() const { return std::get<Object>(v); }
    Array& as_array() { return std::get<Array>(v); }
    Object& as_object() { return std::get<Object>(v); }
};

// How a wrong value is named in "invalid type: {}, expected {}":
// null, boolean `true`, integer `-7`, floating point `2.0`, string "x", sequence, map.
std::string describe_unexpected(const Value& v);
std::string describe_float(double f);
std::string describe_string(std::string_view s);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names_text(const std::vector<std::string_view>& names);

}  // namespace kavro::json
