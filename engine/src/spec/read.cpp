/*
 * Reads a Transform, a tagged union picked by its "type" tag, either straight from JSON text
 * through a Reader or from an already parsed Value. In object form the tag may be any member and
 * the other members become named fields. In array form the first element is the tag and the rest
 * fill fields by position. Both paths reduce the input to a TransformRest and call read_record.
 * read_record indexes a table holding one read_record_of instance per TransformVariant
 * alternative. The text path leaves the tag out of the collected members, while the buffered path
 * keeps every member and passes the tag member's position so it can be skipped.
 */
#include "spec/read.hpp"

#include <array>

#include "spec/fields.hpp"

namespace kavro {

using json::ReadError;
using json::read_error;
using json::Reader;
using Kind = Value::Kind;

namespace {

constexpr std::string_view kExpectedTransform = "internally tagged enum Transform";
constexpr std::string_view kExpectedIdentifier = "variant identifier";

template <class R>
std::string struct_variant_text() {
    return "struct variant Transform::" + std::string(record_name<R>);
}

template <class R, class F>
json::ReadStatus read_field_into(R& rec, const F& /*field*/, const Value& v) {
    // Reads the value with the field's form and assigns it through the member pointer F::member; a
    // read error returns at once.
    KAVRO_ASSIGN_OR_RETURN(rec.*(F::member), F::form::read(v));
    return {};
}

// Reads field `index` of R from v.
template <class R>
json::ReadStatus read_field_at(R& rec, size_t index, const Value& v) {
    // An index at or past the field count matches no field, so the default-constructed status is
    // returned.
    json::ReadStatus status;
    for_each_field<R>([&](const auto& f, size_t i) {
        if (i == index) status = read_field_into(rec, f, v);
    });
    return status;
}

template <class R>
json::ReadResult<Transform> read_record_of(const TransformRest& rest) {
    constexpr size_t n_fields = field_count<R>;
    R rec{};
    if (rest.is_object) {
        std::array<bool, n_fields> set{};
        for (size_t m = 0; m < rest.members.size(); ++m) {
            if (m == rest.skip_member) continue;
            const auto& [key, value] = rest.members[m];
            // n_fields marks "no field has this name"; the check inside the lambda keeps the first
            // field whose name matches.
            size_t index = n_fields;
            std::string_view name;
            for_each_field<R>([&](const auto& f, size_t i) {
                if (index == n_fields && f.name == key) {
                    index = i;
                    name = f.name;
                }
            });
            if (index == n_fields) continue;  // unknown keys are skipped unread
            // Only known keys are checked for duplicates, since unknown ones were already skipped.
            if (set[index]) return err(read_error("duplicate field `" + std::string(name) + "`"));
            set[index] = true;
            KAVRO_TRY(read_field_at(rec, index, value));
        }
        std::string missing;
        // Only the first missing required field in declaration order is reported.
        for_each_field<R>([&](const auto& f, size_t i) {
            if (missing.empty() && f.required && !set[i]) missing = f.name;
        });
        if (!missing.empty()) return err(read_error("missing field `" + missing + "`"));
        return Transform{std::move(rec)};
    }

    const size_t n = rest.elements.size();
    // Fields are read in order before the length checks, so a bad element's error comes before a
    // length error. For example, with 3 fields of which 2 are required, 4 elements read three
    // fields and then fail as too long, while 1 element reads one field and then fails as too
    // short.
    for (size_t i = 0; i < n && i < n_fields; ++i) KAVRO_TRY(read_field_at(rec, i, rest.elements[i]));
    constexpr size_t n_required = required_field_count<R>();
    if (n < n_required) {
        return err(invalid_length(
            n, struct_variant_text<R>() + " with " + std::to_string(n_fields) + " elements"));
    }
    if (n > n_fields) return err(invalid_length_in_sequence(n, n_fields));
    return Transform{std::move(rec)};
}

using RecordReader = json::ReadResult<Transform> (*)(const TransformRest&);

template <size_t... I>
constexpr std::array<RecordReader, sizeof...(I)> make_record_readers(std::index_sequence<I...>) {
    return {&read_record_of<std::variant_alternative_t<I, TransformVariant>>...};
}
// One reader per variant, in TransformVariant's alternative order, so a tag index selects its
// alternative's reader.
constexpr auto kRecordReaders = make_record_readers(std::make_index_sequence<kTransformVariantCount>{});

std::string unknown_transform_message(std::string_view name) {
    std::vector<std::string_view> names(kTransformNames.begin(), kTransformNames.end());
    return "unknown variant `" + std::string(name) + "`, expected " + json::expected_names_text(names);
}

// The tag value in text: a name, or an error placed just after a scalar and
// just before an array or object (whose bracket is not read).
json::ReadResult<size_t> read_tag_from_text(Reader& r) {
    // The tag's kind is decided from its first character.
    const int c = r.peek_ws();
    if (c == '"') {
        KAVRO_ASSIGN_OR_RETURN(std::string name, r.parse_string());
        auto index = match_transform_name(name);
        if (!index) return err(r.with_position_here(std::move(index).error()));
        return index.value();
    }
    if (c == '[' || c == '{') {
        return err(r.error_here(std::string("invalid type: ") + (c == '[' ? "sequence" : "map") + ", expected " +
                                std::string(kExpectedIdentifier)));
    }
    KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
    return err(r.with_position_here(invalid_type(v, kExpectedIdentifier)));
}

json::ReadResult<size_t> read_tag_buffered(const Value& v) {
    // Unlike the text path, a buffered tag may also be an unsigned variant index, which is
    // range-checked.
    if (v.kind() == Kind::String) return match_transform_name(v.as_string());
    if (v.kind() == Kind::UInt) return check_transform_index(v.as_uint());
    return err(invalid_type(v, kExpectedIdentifier));
}

}  // namespace

json::ReadResult<size_t> match_transform_name(std::string_view name) {
    for (size_t i = 0; i < kTransformNames.size(); ++i)
        if (kTransformNames[i] == name) return i;
    return err(read_error(unknown_transform_message(name)));
}

json::ReadResult<size_t> check_transform_index(uint64_t index) {
    if (index < kTransformVariantCount) return static_cast<size_t>(index);
    return err(read_error("invalid value: integer `" + std::to_string(index) +
                          "`, expected variant index 0 <= i < " + std::to_string(kTransformVariantCount)));
}

json::ReadResult<Transform> read_record(size_t variant_index, const TransformRest& rest) {
    // variant_index must be below kTransformVariantCount; both tag readers only return such
    // values.
    return kRecordReaders[variant_index](rest);
}

json::ReadResult<Transform> read_transform_json(Reader& r) {
    const int c = r.peek_ws();
    if (c == '{') {
        KAVRO_TRY(r.begin_container());
        json::Object rest;
        std::optional<size_t> tag;
        bool first = true;
        std::string key;
        for (;;) {
            KAVRO_ASSIGN_OR_RETURN(bool more, r.next_key(first, key));
            if (!more) break;
            // The tag may come before or after the fields. It is parsed in place and never stored
            // in rest.
            if (key == "type") {
                if (tag) {
                    // Called before the duplicate-tag error is returned, as is done for the empty
                    // array.
                    r.settle_object_after_error();
                    return err(r.with_position_here(read_error("duplicate field `type`")));
                }
                KAVRO_TRY(r.parse_colon());
                KAVRO_ASSIGN_OR_RETURN(tag, read_tag_from_text(r));
                continue;
            }
            KAVRO_TRY(r.parse_colon());
            KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
            rest.emplace_back(std::move(key), std::move(v));
        }
        KAVRO_TRY(r.end_object());
        r.end_container();
        if (!tag) return err(r.with_position_here(read_error("missing field `type`")));
        // The skip index is -1 because the tag never entered rest.
        return read_record(*tag, TransformRest{true, rest, static_cast<size_t>(-1), {}});
    }
    if (c == '[') {
        KAVRO_TRY(r.begin_container());
        bool first = true;
        KAVRO_ASSIGN_OR_RETURN(bool any, r.next_element(first));
        if (!any) {
            r.settle_array_after_error();
            return err(r.with_position_here(read_error("missing field `type`")));
        }
        // A non-string tag fails here, before any later element is read.
        KAVRO_ASSIGN_OR_RETURN(size_t tag, read_tag_from_text(r));
        json::Array rest;
        for (;;) {
            KAVRO_ASSIGN_OR_RETURN(bool more, r.next_element(first));
            if (!more) break;
            KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
            rest.push_back(std::move(v));
        }
        KAVRO_TRY(r.end_array());
        r.end_container();
        return read_record(tag, TransformRest{false, {}, static_cast<size_t>(-1), rest});
    }
    // Any other value is read to its end (syntax errors first), then refused.
    KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
    return err(r.with_position_here(invalid_type(v, kExpectedTransform)));
}

json::ReadResult<Transform> read_transform_buffered(const Value& v) {
    if (v.kind() == Kind::Object) {
        const auto& members = v.as_object();
        std::optional<size_t> tag;
        // Records which member held the tag, so that read_record_of skips it in the unchanged
        // member list.
        size_t tag_member = static_cast<size_t>(-1);
        for (size_t m = 0; m < members.size(); ++m) {
            if (members[m].first != "type") continue;
            // A second "type" member fails even when both tags name the same variant.
            if (tag) return err(read_error("duplicate field `type`"));
            KAVRO_ASSIGN_OR_RETURN(tag, read_tag_buffered(members[m].second));
            tag_member = m;
        }
        if (!tag) return err(read_error("missing field `type`"));
        return read_record(*tag, TransformRest{true, members, tag_member, {}});
    }
    if (v.kind() == Kind::Array) {
        const auto& elements = v.as_array();
        if (elements.empty()) return err(read_error("missing field `type`"));
        KAVRO_ASSIGN_OR_RETURN(size_t tag, read_tag_buffered(elements[0]));
        // subspan(1) drops the tag element, so the remaining elements line up with the fields from
        // index 0.
        return read_record(tag, TransformRest{false, {}, static_cast<size_t>(-1),
                                              std::span<const Value>(elements).subspan(1)});
    }
    return err(invalid_type(v, kExpectedTransform));
}

json::ReadResult<Transform> read_transform_text(std::string_view text) {
    Reader r(text);
    KAVRO_ASSIGN_OR_RETURN(Transform t, read_transform_json(r));
    // Once the transform is read, finish checks the rest of the text; a failure there discards the
    // transform.
    KAVRO_TRY(r.finish());
    return t;
}

}  // namespace kavro
