#pragma once
// Reading one transform, from JSON text or from a buffered value: the "type"
// tag selects the variant and the rest goes to that variant's record reader.
#include <span>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "records/transform.hpp"

namespace kavro {

// Reads one transform with the reader standing at the start of a value and
// leaves it just after the transform.
json::ReadResult<Transform> read_transform_json(json::Reader& reader);

// Reads one transform from a buffered value (an element of a composition's
// "transforms"); here the tag may also be the unsigned variant index.
json::ReadResult<Transform> read_transform_buffered(const json::Value& value);

// Reads a whole text that holds exactly one transform.
json::ReadResult<Transform> read_transform_text(std::string_view text);

// The variant index of a "type" name, or the unknown-variant error.
json::ReadResult<size_t> match_transform_name(std::string_view name);
// The variant of a numeric "type", or the index error.
json::ReadResult<size_t> check_transform_index(uint64_t index);

// A transform without its tag: the object's other entries, or the array's
// elements after the tag.
struct TransformRest {
    bool is_object = true;
    std::span<const json::Member> members;
    size_t skip_member = static_cast<size_t>(-1);  // the tag entry, left out of the object form
    std::span<const json::Value> elements;
};

// The record reader of a variant.
json::ReadResult<Transform> read_record(size_t variant_index, const TransformRest& rest);

}  // namespace kavro
