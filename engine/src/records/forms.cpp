/*
 * Turns buffered JSON values into record field values and reports each failure as a ReadError
 * whose text names what was found and what was expected. Four helpers build those messages. Pair
 * and list readers call an element reader per entry and stop at the first error. Number-or-list
 * values go through try_nv_floats. Enum readers match the name through match_enum_name before
 * checking the entry's value, and the enum reader is instantiated here for each parameter enum.
 */
#include "records/forms.hpp"

#include "records/read.hpp"

namespace kavro {

using json::ReadError;
using json::read_error;
using Kind = Value::Kind;

ReadError invalid_type(const Value& v, std::string_view expected) {
    return read_error("invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected));
}

ReadError invalid_value(const Value& v, std::string_view expected) {
    return read_error("invalid value: " + json::describe_unexpected(v) + ", expected " + std::string(expected));
}

ReadError invalid_length(size_t n, std::string_view expected) {
    return read_error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// For example, n 3 with expected 2 gives "invalid length 3, expected 2 elements in sequence"; an
// expected count of 1 takes the singular.
ReadError invalid_length_in_sequence(size_t n, size_t expected) {
    return invalid_length(n, std::to_string(expected) + (expected == 1 ? " element in sequence" : " elements in sequence"));
}

ReadResult<double> read_f64_buffered(const Value& v) {
    if (!v.is_number()) return err(invalid_type(v, "f64"));
    return v.number_as_f64();
}

ReadResult<uint64_t> read_unsigned_buffered(const Value& v) {
    switch (v.kind()) {
        case Kind::UInt: return v.as_uint();
        // An Int gets an invalid-value message rather than an invalid-type one. A float or any
        // other kind falls through to the type message.
        case Kind::Int: return err(invalid_value(v, "usize"));
        default: return err(invalid_type(v, "usize"));
    }
}

ReadResult<std::optional<uint64_t>> read_optional_unsigned_buffered(const Value& v) {
    if (v.is_null()) return std::optional<uint64_t>{};
    KAVRO_ASSIGN_OR_RETURN(uint64_t n, read_unsigned_buffered(v));
    return std::optional<uint64_t>{n};
}

ReadResult<bool> read_bool_buffered(const Value& v) {
    if (v.kind() != Kind::Bool) return err(invalid_type(v, "a boolean"));
    return v.as_bool();
}

namespace {

constexpr std::string_view kTuple2 = "a tuple of size 2";

// The order of checks decides which error is reported. [1] fails on length 1 only after its first
// element reads, while ["a"] fails on the element first. [1,2,3] reads both elements and then
// fails with length 3.
template <class Pair, class ReadElem>
ReadResult<Pair> read_pair(const Value& v, ReadElem read_elem) {
    if (v.kind() != Kind::Array) return err(invalid_type(v, kTuple2));
    const auto& a = v.as_array();
    if (a.empty()) return err(invalid_length(0, kTuple2));
    Pair out;
    KAVRO_ASSIGN_OR_RETURN(out.lo, read_elem(a[0]));
    if (a.size() == 1) return err(invalid_length(1, kTuple2));
    KAVRO_ASSIGN_OR_RETURN(out.hi, read_elem(a[1]));
    if (a.size() > 2) return err(invalid_length_in_sequence(a.size(), 2));
    return out;
}

constexpr std::string_view kNvMismatch = "data did not match any variant of untagged enum NV";

// Returns nullopt rather than an error so callers can try another variant. A bare number becomes a
// one-element list, and any non-number entry rejects the whole array.
std::optional<std::vector<double>> try_nv_floats(const Value& v) {
    if (v.is_number()) return std::vector<double>{v.number_as_f64()};
    if (v.kind() != Kind::Array) return std::nullopt;
    std::vector<double> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.number_as_f64());
    }
    return out;
}

}  // namespace

ReadResult<F64Pair> read_f64_pair_buffered(const Value& v) { return read_pair<F64Pair>(v, read_f64_buffered); }

ReadResult<U64Pair> read_unsigned_pair_buffered(const Value& v) {
    return read_pair<U64Pair>(v, read_unsigned_buffered);
}

ReadResult<std::vector<double>> read_f64_list_buffered(const Value& v) {
    if (v.kind() != Kind::Array) return err(invalid_type(v, "a sequence"));
    std::vector<double> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
        KAVRO_ASSIGN_OR_RETURN(double d, read_f64_buffered(e));
        out.push_back(d);
    }
    return out;
}

ReadResult<std::vector<Transform>> read_transform_list_buffered(const Value& v) {
    if (v.kind() != Kind::Array) return err(invalid_type(v, "a sequence"));
    std::vector<Transform> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
        KAVRO_ASSIGN_OR_RETURN(Transform t, read_transform_buffered(e));
        out.push_back(std::move(t));
    }
    return out;
}

ReadResult<std::vector<double>> read_nv_floats(const Value& v) {
    auto list = try_nv_floats(v);
    if (!list) return err(read_error(std::string(kNvMismatch)));
    return std::move(*list);
}

// Only UInt values qualify. For example, 512 gives [512], while [-1] or [1.5] fails with the NV
// mismatch text.
ReadResult<std::vector<uint64_t>> read_nv_sizes(const Value& v) {
    if (v.kind() == Kind::UInt) return std::vector<uint64_t>{v.as_uint()};
    if (v.kind() == Kind::Array) {
        std::vector<uint64_t> out;
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) {
            if (e.kind() != Kind::UInt) return err(read_error(std::string(kNvMismatch)));
            out.push_back(e.as_uint());
        }
        return out;
    }
    return err(read_error(std::string(kNvMismatch)));
}

ReadResult<std::optional<std::vector<double>>> read_optional_nv_floats(const Value& v) {
    if (v.is_null()) return std::optional<std::vector<double>>{};
    KAVRO_ASSIGN_OR_RETURN(std::vector<double> list, read_nv_floats(v));
    return std::optional<std::vector<double>>{std::move(list)};
}

// The number forms are tried first, so a string is taken as a mode name only when it is not a
// number or a list; the mode text itself is not checked here.
ReadResult<DropoutFill> read_dropout_fill(const Value& v) {
    if (auto list = try_nv_floats(v)) return DropoutFill{std::move(*list)};
    if (v.kind() == Kind::String) return DropoutFill{v.as_string()};
    return err(read_error("data did not match any variant of untagged enum DropoutFill"));
}

template <class E>
std::string unknown_enum_name_message(std::string_view name) {
    // The alias is appended after the main names, so the message lists it last.
    std::vector<std::string_view> names(EnumNames<E>::names.begin(), EnumNames<E>::names.end());
    if constexpr (std::is_same_v<E, BorderMode>) names.push_back("reflect_101");
    return "unknown variant `" + std::string(name) + "`, expected " + json::expected_names_text(names);
}

template <class E>
ReadResult<E> read_enum_buffered(const Value& v) {
    const std::string* name = nullptr;
    const Value* unit = nullptr;
    if (v.kind() == Kind::String) {
        name = &v.as_string();
    } else if (v.kind() == Kind::Object) {
        const auto& obj = v.as_object();
        // For example, {"reflect": null} names reflect, while {} or a two-key map fails here.
        if (obj.size() != 1) return err(read_error("invalid value: map, expected map with a single key"));
        name = &obj[0].first;
        unit = &obj[0].second;
    } else {
        return err(invalid_type(v, "string or map"));
    }
    // The name is matched before the entry's value is looked at.
    auto e = match_enum_name<E>(*name);
    if (!e) return err(read_error(unknown_enum_name_message<E>(*name)));
    // After the name matches, the entry's value must be null or an empty map. For example,
    // {"linear": 1} fails as an invalid type, expected unit.
    if (unit && !unit->is_null() && !(unit->kind() == Kind::Object && unit->as_object().empty()))
        return err(invalid_type(*unit, "unit"));
    return *e;
}

// The template bodies are in this source file, so only these explicit instantiations of the reader
// and the message builder exist for other files to link against.
#define KAVRO_INSTANTIATE_ENUM(E)                                   \
    template ReadResult<E> read_enum_buffered<E>(const Value&);     \
    template std::string unknown_enum_name_message<E>(std::string_view);
KAVRO_INSTANTIATE_ENUM(BorderMode)
KAVRO_INSTANTIATE_ENUM(PadPosition)
KAVRO_INSTANTIATE_ENUM(Interpolation)
KAVRO_INSTANTIATE_ENUM(RotateMethod)
KAVRO_INSTANTIATE_ENUM(GrayMethod)
KAVRO_INSTANTIATE_ENUM(NormalizationMode)
KAVRO_INSTANTIATE_ENUM(NoiseDistribution)
KAVRO_INSTANTIATE_ENUM(BboxHandling)
KAVRO_INSTANTIATE_ENUM(KeypointHandling)
KAVRO_INSTANTIATE_ENUM(BboxFormat)
KAVRO_INSTANTIATE_ENUM(KeypointFormat)
#undef KAVRO_INSTANTIATE_ENUM

}  // namespace kavro
