#include "records/pipeline_spec.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

#include "records/fields.hpp"
#include "records/forms.hpp"
#include "records/read.hpp"

namespace kavro {

using json::ReadError;
using json::ReadResult;
using json::ReadStatus;
using json::Reader;
using json::read_error;

namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Refuses the value at the reader as "invalid type: {}, expected {}". A
// scalar is read to its end and the error lies just after it; an array or
// object is named by its bracket alone, which is not read, and the error lies
// just before it. Malformed text and the end of the text fail in the reader's
// own words instead.
ReadError invalid_type_here(Reader& r, std::string_view expected) {
    const int c = r.peek_ws();
    if (c == '[' || c == '{') {
        return r.error_here("invalid type: " + std::string(c == '[' ? "sequence" : "map") + ", expected " +
                            std::string(expected));
    }
    auto v = r.parse_value();
    if (!v) return std::move(v).error();
    return r.with_position_here(invalid_type(v.value(), expected));
}

// ---- Scalars ---------------------------------------------------------------

// Any JSON number, integer or not, as a 64-bit float.
ReadResult<double> read_f64_json(Reader& r) {
    if (!starts_number(r.peek_ws())) return err(invalid_type_here(r, "f64"));
    KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
    return v.number_as_f64();
}

// `true` or `false` only.
ReadResult<bool> read_bool_json(Reader& r) {
    const int c = r.peek_ws();
    if (c != 't' && c != 'f') return err(invalid_type_here(r, "a boolean"));
    KAVRO_ASSIGN_OR_RETURN(Value v, r.parse_value());
    return v.as_bool();
}

// `null` (absent) or a number.
ReadResult<std::optional<double>> read_optional_f64_json(Reader& r) {
    if (r.peek_ws() == 'n') {
        KAVRO_TRY(r.parse_value());
        return std::optional<double>{};
    }
    KAVRO_ASSIGN_OR_RETURN(double d, read_f64_json(r));
    return std::optional<double>{d};
}

// `null` only: the value of a format written as a one-key object.
ReadStatus read_json_null(Reader& r) {
    if (r.peek_ws() != 'n') return err(invalid_type_here(r, "unit"));
    KAVRO_TRY(r.parse_value());
    return {};
}

// ---- Formats ---------------------------------------------------------------

template <class E>
ReadResult<E> match_format_name(Reader& r, std::string_view name) {
    if (auto e = match_enum_name<E>(name)) return *e;
    const auto& names = EnumNames<E>::names;
    std::vector<std::string_view> listed(names.begin(), names.end());
    // Lies just after the name's closing quote.
    return err(r.error_here("unknown variant `" + std::string(name) + "`, expected " +
                            json::expected_names_text(listed)));
}

// A format name as a string, or as an object with the name as its one key and
// null as its value ({"coco": null}).
template <class E>
ReadResult<E> read_format_json(Reader& r) {
    int c = r.peek_ws();
    if (c == -1) return err(r.error_after_peek("EOF while parsing a value"));
    if (c == '"') {
        KAVRO_ASSIGN_OR_RETURN(std::string name, r.parse_string());
        return match_format_name<E>(r, name);
    }
    if (c != '{') return err(r.error_after_peek("expected value"));

    KAVRO_TRY(r.begin_container());
    c = r.peek_ws();
    if (c == -1) return err(r.error_after_peek("EOF while parsing a value"));
    if (c == '}') return err(r.error_after_peek("expected value"));
    if (c != '"') return err(r.error_after_peek("key must be a string"));
    KAVRO_ASSIGN_OR_RETURN(std::string name, r.parse_string());
    KAVRO_ASSIGN_OR_RETURN(E format, match_format_name<E>(r, name));
    KAVRO_TRY(r.parse_colon());
    KAVRO_TRY(read_json_null(r));
    c = r.peek_ws();
    if (c == -1) return err(r.error_after_peek("EOF while parsing an object"));
    // Exactly one key: a second entry is refused like any other character.
    if (c != '}') return err(r.error_after_peek("expected value"));
    r.eat();
    r.end_container();
    return format;
}

// ---- Records ---------------------------------------------------------------

// One field of a record read from text: its key, whether it must be given,
// and how its value is read into the record.
template <class Rec>
struct TextField {
    std::string_view name;
    bool required;
    ReadStatus (*read)(Reader&, Rec&);
};

template <class M>
struct member_owner;
template <class C, class T>
struct member_owner<T C::*> {
    using type = C;
};

template <auto Member, auto Read>
ReadStatus read_member(Reader& r, typename member_owner<decltype(Member)>::type& rec) {
    KAVRO_ASSIGN_OR_RETURN(rec.*Member, Read(r));
    return {};
}

// The entries of an object, the reader standing after its "{". Stops at the
// "}" without taking it.
template <class Rec, size_t N>
ReadStatus read_object_body(Reader& r, Rec& rec, const std::array<TextField<Rec>, N>& fields) {
    std::array<bool, N> given{};
    bool first = true;
    std::string key;
    for (;;) {
        KAVRO_ASSIGN_OR_RETURN(bool more, r.next_key(first, key));
        if (!more) break;
        size_t index = N;
        for (size_t i = 0; i < N; ++i) {
            if (fields[i].name == key) {
                index = i;
                break;
            }
        }
        if (index == N) {
            // An unknown key's value is dropped, but it must still be well-formed.
            KAVRO_TRY(r.parse_colon());
            KAVRO_TRY(r.parse_value());
            continue;
        }
        // Refused at the key, before its value is looked at; a first value of
        // null counts as given.
        if (given[index]) return err(read_error("duplicate field `" + std::string(fields[index].name) + "`"));
        given[index] = true;
        KAVRO_TRY(r.parse_colon());
        KAVRO_TRY(fields[index].read(r, rec));
    }
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].required && !given[i])
            return err(read_error("missing field `" + std::string(fields[i].name) + "`"));
    }
    return {};
}

// The elements of an array, the reader standing after its "[": the fields in
// declaration order, as many as are given. Stops after the last field read,
// before the "]".
template <class Rec, size_t N>
ReadStatus read_array_body(Reader& r, Rec& rec, const std::array<TextField<Rec>, N>& fields,
                           std::string_view struct_name) {
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
        KAVRO_ASSIGN_OR_RETURN(bool more, r.next_element(first));
        if (!more) {
            if (fields[i].required) {
                return err(invalid_length(i, "struct " + std::string(struct_name) + " with " + std::to_string(N) +
                                                 " elements"));
            }
            break;  // the tail takes its defaults
        }
        KAVRO_TRY(fields[i].read(r, rec));
    }
    return {};
}

// A record in object or array form. An error without a position gets the one
// where the reader stands after trying to close the container, so a missing
// field lies just after the closing brace.
template <class Rec, size_t N>
ReadResult<Rec> read_record_json(Reader& r, const std::array<TextField<Rec>, N>& fields,
                                 std::string_view struct_name) {
    const int c = r.peek_ws();
    if (c != '{' && c != '[') return err(invalid_type_here(r, "struct " + std::string(struct_name)));
    KAVRO_TRY(r.begin_container());
    Rec rec{};
    if (c == '{') {
        if (auto body = read_object_body(r, rec, fields); !body) {
            r.settle_object_after_error();
            return err(r.with_position_here(std::move(body).error()));
        }
        KAVRO_TRY(r.end_object());
    } else {
        if (auto body = read_array_body(r, rec, fields, struct_name); !body) {
            r.settle_array_after_error();
            return err(r.with_position_here(std::move(body).error()));
        }
        // More elements than fields fail here, as trailing text in the array.
        KAVRO_TRY(r.end_array());
    }
    r.end_container();
    return rec;
}

// How the value of each field form is read from the text. Only the forms used
// by the specification and its option records have a text reader; any other
// form in their tables fails to compile here.
template <class Form>
struct TextRead;
template <>
struct TextRead<form::F64> {
    static constexpr auto read = &read_f64_json;
};
template <>
struct TextRead<form::Bool> {
    static constexpr auto read = &read_bool_json;
};
template <>
struct TextRead<form::OptF64> {
    static constexpr auto read = &read_optional_f64_json;
};
template <>
struct TextRead<form::Enum<BboxFormat>> {
    static constexpr auto read = &read_format_json<BboxFormat>;
};
template <>
struct TextRead<form::Enum<KeypointFormat>> {
    static constexpr auto read = &read_format_json<KeypointFormat>;
};

// The text fields of a record, with names, order and required flags taken
// from its field table.
template <class Rec>
constexpr std::array<TextField<Rec>, field_count<Rec>> text_fields() {
    std::array<TextField<Rec>, field_count<Rec>> out{};
    for_each_field<Rec>([&](const auto& f, size_t i) {
        using F = std::decay_t<decltype(f)>;
        out[i] = {f.name, f.required, &read_member<F::member, TextRead<typename F::form>::read>};
    });
    return out;
}

constexpr auto kBboxParamsFields = text_fields<BboxParams>();
constexpr auto kKeypointParamsFields = text_fields<KeypointParams>();

// `null` gives absent; anything else is the record.
template <class Rec, size_t N>
ReadResult<std::optional<Rec>> read_optional_record_json(Reader& r, const std::array<TextField<Rec>, N>& fields,
                                                         std::string_view struct_name) {
    if (r.peek_ws() == 'n') {
        KAVRO_TRY(r.parse_value());
        return std::optional<Rec>{};
    }
    KAVRO_ASSIGN_OR_RETURN(Rec rec, read_record_json(r, fields, struct_name));
    return std::optional<Rec>{std::move(rec)};
}

ReadResult<std::optional<BboxParams>> read_bbox_params_opt(Reader& r) {
    return read_optional_record_json(r, kBboxParamsFields, "BboxParams");
}

ReadResult<std::optional<KeypointParams>> read_keypoint_params_opt(Reader& r) {
    return read_optional_record_json(r, kKeypointParamsFields, "KeypointParams");
}

// The elements of the specification's list, the reader standing after "[".
ReadStatus read_transform_list_body(Reader& r, std::vector<Transform>& out) {
    bool first = true;
    for (;;) {
        KAVRO_ASSIGN_OR_RETURN(bool more, r.next_element(first));
        if (!more) return {};
        KAVRO_ASSIGN_OR_RETURN(Transform t, read_transform_json(r));
        out.push_back(std::move(t));
    }
}

// The value of "transforms": an array of transforms, each read from the text.
// A transform's record errors carry no position of their own; they get the
// one where the list stands after trying to close: just after the "]" when
// the failed element was the last, just before the next element otherwise.
ReadResult<std::vector<Transform>> read_transform_list_json(Reader& r) {
    if (r.peek_ws() != '[') return err(invalid_type_here(r, "a sequence"));
    KAVRO_TRY(r.begin_container());
    std::vector<Transform> list;
    if (auto body = read_transform_list_body(r, list); !body) {
        r.settle_array_after_error();
        return err(r.with_position_here(std::move(body).error()));
    }
    KAVRO_TRY(r.end_array());
    r.end_container();
    return list;
}

// The specification's own forms, whose readers are defined just above.
template <>
struct TextRead<form::Transforms> {
    static constexpr auto read = &read_transform_list_json;
};
template <>
struct TextRead<form::OptBboxParams> {
    static constexpr auto read = &read_bbox_params_opt;
};
template <>
struct TextRead<form::OptKeypointParams> {
    static constexpr auto read = &read_keypoint_params_opt;
};

constexpr auto kPipelineSpecFields = text_fields<PipelineSpec>();

}  // namespace

ReadResult<PipelineSpec> read_pipeline_spec(std::string_view text) {
    Reader r(text);
    KAVRO_ASSIGN_OR_RETURN(PipelineSpec spec, read_record_json(r, kPipelineSpecFields, "PipelineSpec"));
    KAVRO_TRY(r.finish());
    return spec;
}

}  // namespace kavro
