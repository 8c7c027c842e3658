/*
 * Builds the parameter trees recorded for applied transforms and writes them as compact JSON.
 * Object members are kept sorted by key in plain byte order, so set can replace an existing key
 * and find can use a binary search. Only set keeps that order, so every member must be added
 * through it. AppliedList keeps records only while recording is on; the writers then emit each
 * record's name and params in stored member order.
 */
#include "records/applied.hpp"

#include <algorithm>
#include <charconv>

#include "core/error.hpp"
#include "json/number_text.hpp"
#include "records/write.hpp"

namespace kavro {

namespace {

// The first member whose key is not below `key`. std::string compares through
// char_traits<char>, which orders bytes as unsigned values: plain byte order.
template <class Members>
auto lower_bound_key(Members& members, std::string_view key) {
    // The members must already be sorted by key, which set ensures by inserting at this position.
    // For example, with keys "a" and "c", the bound for "b" is at "c", so "b" goes in between.
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const ParamMember& m, std::string_view k) { return std::string_view(m.key) < k; });
}

template <class Int>
void write_integer(std::string& out, Int n) {
    // 24 bytes hold any 64-bit integer: at most 20 digits, or 19 digits and a sign. to_chars
    // therefore cannot run out of room, and res.ptr marks the end of the digits.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

}  // namespace

ParamValue ParamValue::object(std::initializer_list<std::pair<std::string_view, ParamValue>> members) {
    ParamValue out;
    out.v_.emplace<Object>();
    // Each member goes through set, so a repeated key keeps its last value and the order in the
    // list does not matter.
    for (const auto& [key, value] : members) out.set(key, value);
    return out;
}

ParamValue ParamValue::f64_array(std::span<const double> values) {
    Array a;
    a.reserve(values.size());
    for (double x : values) a.emplace_back(x);
    return ParamValue(std::move(a));
}

ParamValue ParamValue::u64_array(std::span<const uint64_t> values) {
    Array a;
    a.reserve(values.size());
    for (uint64_t n : values) a.emplace_back(n);
    return ParamValue(std::move(a));
}

// Returns the object itself so that calls can be chained. On anything other than an object it
// reports an internal error rather than changing the kind.
ParamValue& ParamValue::set(std::string_view key, ParamValue value) {
    auto* members = std::get_if<Object>(&v_);
    if (members == nullptr) internal_error("parameter members are set on objects only");
    auto it = lower_bound_key(*members, key);
    // The lower bound is either the existing key, which is replaced, or the place where the new
    // key keeps the members sorted.
    if (it != members->end() && it->key == key)
        it->value = std::move(value);
    else
        members->insert(it, ParamMember{std::string(key), std::move(value)});
    return *this;
}

ParamValue& ParamValue::push_back(ParamValue value) {
    auto* elements = std::get_if<Array>(&v_);
    if (elements == nullptr) internal_error("parameter elements are appended to arrays only");
    elements->push_back(std::move(value));
    return *this;
}

// Returns nullptr both for a missing key and for a value that is not an object, so callers need no
// separate kind check.
const ParamValue* ParamValue::find(std::string_view key) const {
    const auto* members = std::get_if<Object>(&v_);
    if (members == nullptr) return nullptr;
    auto it = lower_bound_key(*members, key);
    if (it == members->end() || it->key != key) return nullptr;
    return &it->value;
}

bool ParamValue::operator==(const ParamValue& other) const { return v_ == other.v_; }

void AppliedList::push(std::string_view name, ParamValue params) {
    if (!records_) return;  // recording off: params are released here
    records_->push_back(AppliedRecord{std::string(name), std::move(params)});
}

void push_applied_record(AppliedList& list, std::string_view name, ParamValue params) {
    list.push(name, std::move(params));
}

void write_param_value_json(std::string& out, const ParamValue& value) {
    using Kind = ParamValue::Kind;
    switch (value.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
        // UInt and Int are written separately so that values above INT64_MAX and negative values
        // both print exactly.
        case Kind::UInt: write_integer(out, value.as_u64()); return;
        case Kind::Int: write_integer(out, value.as_i64()); return;
        case Kind::Float: json::write_json_number(out, value.as_f64()); return;  // non-finite as null
        case Kind::String: write_json_string(out, value.as_string()); return;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : value.as_array()) {
                if (!first) out += ',';
                first = false;
                write_param_value_json(out, e);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& m : value.as_object()) {
                if (!first) out += ',';
                first = false;
                write_json_string(out, m.key);
                out += ':';
                write_param_value_json(out, m.value);
            }
            out += '}';
            return;
        }
    }
}

// Appends one array of {"name":…,"params":…} objects; an empty list writes []. For example, a
// record named "Flip" with params {"p":1} becomes [{"name":"Flip","params":{"p":1}}].
void write_applied_records_json(std::string& out, const std::vector<AppliedRecord>& records) {
    out += '[';
    bool first = true;
    for (const auto& r : records) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        write_json_string(out, r.name);
        out += ",\"params\":";
        write_param_value_json(out, r.params);
        out += '}';
    }
    out += ']';
}

std::string write_applied_records_json(const std::vector<AppliedRecord>& records) {
    std::string out;
    // Only an initial capacity; longer output grows the string as usual.
    out.reserve(128);
    write_applied_records_json(out, records);
    return out;
}

}  // namespace kavro
