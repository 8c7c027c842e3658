#pragma once
// The value forms of record fields: which buffered JSON values each accepts,
// what it stores, and the exact message for each wrong value. The record
// readers (object and array form alike) and the writer go through these.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "records/enum_names.hpp"
#include "records/transform.hpp"

namespace kavro {

using json::ReadResult;
using json::Value;

// A number: any JSON number as the nearest 64-bit float.
ReadResult<double> read_f64_buffered(const Value& v);
ReadResult<uint64_t> read_unsigned_buffered(const Value& v);
ReadResult<std::optional<uint64_t>> read_optional_unsigned_buffered(const Value& v);
ReadResult<bool> read_bool_buffered(const Value& v);
ReadResult<F64Pair> read_f64_pair_buffered(const Value& v);
ReadResult<U64Pair> read_unsigned_pair_buffered(const Value& v);
ReadResult<std::vector<double>> read_f64_list_buffered(const Value& v);
ReadResult<std::vector<Transform>> read_transform_list_buffered(const Value& v);
ReadResult<std::vector<double>> read_nv_floats(const Value& v);
ReadResult<std::vector<uint64_t>> read_nv_sizes(const Value& v);
ReadResult<std::optional<std::vector<double>>> read_optional_nv_floats(const Value& v);
ReadResult<DropoutFill> read_dropout_fill(const Value& v);

// Any of the parameter enums: a name as a string, or a one-entry object whose
// key is the name and whose value is null or an empty object.
template <class E>
ReadResult<E> read_enum_buffered(const Value& v);

json::ReadError invalid_type(const Value& v, std::string_view expected);
json::ReadError invalid_value(const Value& v, std::string_view expected);
json::ReadError invalid_length(size_t n, std::string_view expected);
// "invalid length {}, expected {} elements in sequence" ("1 element" for one).
json::ReadError invalid_length_in_sequence(size_t n, size_t expected);

// The unknown-name message of an enum: "unknown variant `{}`, expected {}".
template <class E>
std::string unknown_enum_name_message(std::string_view name);

}  // namespace kavro
