#pragma once
// The record of what a sample went through: one entry per applied transform,
// its type name and the parameters it drew, and the JSON text of the list.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavro {

struct ParamMember;

// A JSON value of drawn parameters. Numbers keep their kind (unsigned, signed
// or float) so that a count is written 2 and a float 2.0. Object members are
// kept in ascending byte order of their keys whatever the order of insertion,
// so the written text does not depend on the order a dispatcher sets them.
class ParamValue {
public:
    enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    using Array = std::vector<ParamValue>;
    using Object = std::vector<ParamMember>;

    ParamValue() = default;  // null
    ParamValue(std::nullptr_t) {}
    ParamValue(bool b) : v_(b) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    ParamValue(T n) : v_(static_cast<uint64_t>(n)) {}
    template <std::signed_integral T>
    ParamValue(T n) : v_(static_cast<int64_t>(n)) {}
    // NaN and the infinities have no JSON number; they are held as null.
    template <std::floating_point T>
    ParamValue(T x) {
        if (std::isfinite(x)) v_ = static_cast<double>(x);
    }
    ParamValue(std::string s) : v_(std::move(s)) {}
    ParamValue(std::string_view s) : v_(std::string(s)) {}
    ParamValue(const char* s) : v_(std::string(s)) {}
    ParamValue(Array a) : v_(std::move(a)) {}

    // An object holding the given members (a later duplicate key replaces an
    // earlier one); object() is the empty object.
    static ParamValue object(std::initializer_list<std::pair<std::string_view, ParamValue>> members = {});
    // Arrays of numbers, as floats (non-finite ones as null) or unsigned integers.
    static ParamValue f64_array(std::span<const double> values);
    static ParamValue u64_array(std::span<const uint64_t> values);

    // Sets member `key` of an object, keeping the keys sorted; a key already
    // present gets the new value. Returns *this for chaining. Only objects
    // have members: on any other kind this is a broken invariant.
    ParamValue& set(std::string_view key, ParamValue value);
    // Appends an element to an array (a broken invariant on any other kind).
    ParamValue& push_back(ParamValue value);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool as_bool() const { return std::get<bool>(v_); }
    uint64_t as_u64() const { return std::get<uint64_t>(v_); }
    int64_t as_i64() const { return std::get<int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    // The member of an object under `key`, or nullptr (also for non-objects).
    const ParamValue* find(std::string_view key) const;

    bool operator==(const ParamValue& other) const;

private:
    std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

struct ParamMember {
    std::string key;
    ParamValue value;
    bool operator==(const ParamMember&) const = default;
};

struct AppliedRecord {
    std::string name;   // the transform's "type" name
    ParamValue params;  // as a rule an object of the drawn parameters
};

// The applied-record list of one sample: on (a list in push order) or off.
// It is set once when a run starts; with recording off a push only drops its
// params, so the dispatcher builds them the same way either way.
class AppliedList {
public:
    AppliedList() = default;  // off
    static AppliedList on() { return AppliedList(true); }
    static AppliedList off() { return AppliedList(false); }

    bool is_on() const { return records_.has_value(); }
    // The records when on, else nullptr.
    const std::vector<AppliedRecord>* records() const { return records_ ? &*records_ : nullptr; }
    // Hands the list over (to the sample's output); nullopt when off.
    std::optional<std::vector<AppliedRecord>> take() && { return std::move(records_); }

    void push(std::string_view name, ParamValue params);

private:
    explicit AppliedList(bool on) {
        if (on) records_.emplace();
    }
    std::optional<std::vector<AppliedRecord>> records_;
};

// Appends a record when the list is on; otherwise the params are released.
void push_applied_record(AppliedList& list, std::string_view name, ParamValue params);

// Appends the compact JSON text of a value: object members in key order,
// non-finite floats as null.
void write_param_value_json(std::string& out, const ParamValue& value);

// Appends the list as [{"name":...,"params":...},...]; "[]" when empty.
void write_applied_records_json(std::string& out, const std::vector<AppliedRecord>& records);
// The same text in a new buffer.
std::string write_applied_records_json(const std::vector<AppliedRecord>& records);

}  // namespace kavro
