/*
 * Pairs each record type with a compile-time table of its fields; each entry joins a member
 * pointer, a value form and a required flag. A form is a stateless struct: its static read turns a
 * buffered JSON value into the member's type, and its static write appends compact JSON text. The
 * two option-record forms only write. field_table builds each table from single fields and shared
 * fragments, in declaration order. for_each_field walks a table and calls a visitor with each
 * field and its index, and field_count and required_field_count give table sizes at compile time.
 */
#pragma once
// The field table of every record: name, value form and whether it is
// required, in declaration order. The object reader, the array reader, the
// specification's text reader and the writer all walk these tables, so they
// cannot drift apart.
//
// Each value form knows how to read its value from a buffered JSON value and
// how to write it back as compact JSON text.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/number_text.hpp"
#include "records/enum_names.hpp"
#include "records/forms.hpp"
#include "records/pipeline_spec.hpp"
#include "records/transform.hpp"
#include "records/write.hpp"

namespace kavro {

namespace form {

// A float as the writer's number text; JSON has no NaN or infinity, so those
// become null.
inline void write_f64(std::string& out, double v) {
    // Only finite values reach json::write_json_number. For example, a NaN end of a limit or an
    // infinite mean is written as null.
    if (std::isfinite(v))
        json::write_json_number(out, v);
    else
        out += "null";
}

// Twenty-four bytes hold the 20 decimal digits of the largest uint64_t, so to_chars cannot run out
// of room and res.ptr always marks the end of the digits. For example, 42 appends "42".
inline void write_u64(std::string& out, uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Writes a bracketed, comma-separated list with no spaces, and an empty span gives "[]". Callers
// name T explicitly because a vector argument does not deduce the element type of a span
// parameter.
template <class T, class WriteElem>
void write_list(std::string& out, std::span<const T> values, WriteElem write_elem) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        write_elem(out, values[i]);
    }
    out += ']';
}

// Accepts any JSON number and reads it through number_as_f64.
struct F64 {
    static ReadResult<double> read(const Value& v) { return read_f64_buffered(v); }
    static void write(std::string& out, double v) { write_f64(out, v); }
};
// An empty optional is written as null, and null reads back as empty, so an unset value survives a
// round trip. Any other non-number fails just as it does for F64.
struct OptF64 {
    // null stands for an absent value.
    static ReadResult<std::optional<double>> read(const Value& v) {
        if (v.kind() == Value::Kind::Null) return std::optional<double>{};
        KAVRO_ASSIGN_OR_RETURN(double d, read_f64_buffered(v));
        return std::optional<double>{d};
    }
    static void write(std::string& out, const std::optional<double>& v) {
        if (v)
            write_f64(out, *v);
        else
            out += "null";
    }
};
// Accepts only a UInt value. An Int fails as an invalid value, and a float or any other kind fails
// as an invalid type.
struct Unsigned {
    static ReadResult<uint64_t> read(const Value& v) { return read_unsigned_buffered(v); }
    static void write(std::string& out, uint64_t v) { write_u64(out, v); }
};
// null reads as, and is written from, an empty optional. Any other value follows the Unsigned
// rules.
struct OptUnsigned {
    static ReadResult<std::optional<uint64_t>> read(const Value& v) { return read_optional_unsigned_buffered(v); }
    static void write(std::string& out, const std::optional<uint64_t>& v) {
        if (v)
            write_u64(out, *v);
        else
            out += "null";
    }
};
// Accepts only a JSON boolean; the number 1 or the string "true" is an invalid type.
struct Bool {
    static ReadResult<bool> read(const Value& v) { return read_bool_buffered(v); }
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};
// A two-element array written as [lo,hi]; read_pair rejects any other length. Each end goes
// through write_f64, so a non-finite end is written as null.
struct Pair {
    static ReadResult<F64Pair> read(const Value& v) { return read_f64_pair_buffered(v); }
    static void write(std::string& out, const F64Pair& v) {
        out += '[';
        write_f64(out, v.lo);
        out += ',';
        write_f64(out, v.hi);
        out += ']';
    }
};
// Works like Pair, but both ends must be UInt values, as for Unsigned.
struct UPair {
    static ReadResult<U64Pair> read(const Value& v) { return read_unsigned_pair_buffered(v); }
    static void write(std::string& out, const U64Pair& v) {
        out += '[';
        write_u64(out, v.lo);
        out += ',';
        write_u64(out, v.hi);
        out += ']';
    }
};
// Accepts only an array, unlike NvFloats, which also takes a bare number.
struct FloatList {
    static ReadResult<std::vector<double>> read(const Value& v) { return read_f64_list_buffered(v); }
    static void write(std::string& out, const std::vector<double>& v) {
        write_list<double>(out, v, write_f64);
    }
};
// Each element is read as a whole transform by read_transform_buffered. The first element that
// fails stops the read, and its error is returned.
struct Transforms {
    static ReadResult<std::vector<Transform>> read(const Value& v) { return read_transform_list_buffered(v); }
    // Children are written recursively, so a whole tree comes out in one pass.
    static void write(std::string& out, const std::vector<Transform>& v) {
        write_list<Transform>(out, v, write_transform_json);
    }
};
// A number read as a one-element list is stored as that list, and so is
// always written back as a list.
struct NvFloats {
    static ReadResult<std::vector<double>> read(const Value& v) { return read_nv_floats(v); }
    static void write(std::string& out, const std::vector<double>& v) { FloatList::write(out, v); }
};
// Accepts one UInt or an array of them. For example, 512 reads as [512] and is written as "[512]".
// Signed or float entries fail with the NV mismatch message.
struct NvSizes {
    static ReadResult<std::vector<uint64_t>> read(const Value& v) { return read_nv_sizes(v); }
    static void write(std::string& out, const std::vector<uint64_t>& v) {
        write_list<uint64_t>(out, v, write_u64);
    }
};
// null reads as an absent list, and an absent list is written as null. Any other value goes
// through the NvFloats rules.
struct OptNvFloats {
    static ReadResult<std::optional<std::vector<double>>> read(const Value& v) { return read_optional_nv_floats(v); }
    static void write(std::string& out, const std::optional<std::vector<double>>& v) {
        if (v)
            FloatList::write(out, *v);
        else
            out += "null";
    }
};
// A dropout fill is either a mode name, written as a JSON string, or a list of numbers. A single
// number reads as a one-element list.
struct Fill {
    static ReadResult<DropoutFill> read(const Value& v) { return read_dropout_fill(v); }
    static void write(std::string& out, const DropoutFill& v) {
        if (v.is_mode())
            write_json_string(out, v.mode());
        else
            FloatList::write(out, v.values());
    }
};
// Reads either a bare name string or a single-key map whose value is null or an empty map.
template <class E>
struct Enum {
    static ReadResult<E> read(const Value& v) { return read_enum_buffered<E>(v); }
    // Always the canonical name, so an alias read in comes back under its main name.
    static void write(std::string& out, E v) { write_json_string(out, enum_name(v)); }
};

// The option records of a pipeline specification. They are read straight
// from the text, with positions, by the specification reader (which takes
// their fields from the tables below), so these forms only write.
struct OptBboxParams {
    static void write(std::string& out, const std::optional<BboxParams>& v) {
        if (v)
            write_bbox_params_json(out, *v);
        else
            out += "null";
    }
};
struct OptKeypointParams {
    static void write(std::string& out, const std::optional<KeypointParams>& v) {
        if (v)
            write_keypoint_params_json(out, *v);
        else
            out += "null";
    }
};

}  // namespace form

// One table entry. The member pointer and the form are template arguments, so each entry has its
// own type and tables have to be tuples. Only the JSON name and the required flag are runtime
// values.
template <auto Member, class Form>
struct Field {
    static constexpr auto member = Member;
    using form = Form;
    std::string_view name;
    bool required = false;
};

// Passed as the last argument of KAVRO_FIELD to mark a field required; leaving it out keeps the
// default of false.
inline constexpr bool kRequired = true;

// The primary template is only declared, so naming a record that has no specialization below fails
// to compile.
template <class R>
struct RecordFields;

// Stringizes the member name, so the JSON key always equals the C++ member name. __VA_OPT__ adds
// the comma only when a required flag follows. For example, KAVRO_FIELD(R, p, F64) gives
// Field<&R::p, form::F64>{"p"}.
#define KAVRO_FIELD(R, name, Form, ...) Field<&R::name, form::Form>{#name __VA_OPT__(, ) __VA_ARGS__}

// A table from fields and fragments (tuples of fields), in declaration order.
template <class F>
constexpr auto as_fields(const F& field) {
    // A lone field becomes a one-element tuple, so tuple_cat can splice it together with
    // fragments.
    return std::tuple{field};
}
template <class... Fs>
constexpr auto as_fields(const std::tuple<Fs...>& fragment) {
    return fragment;
}
// For example, field_table(a, std::tuple{b, c}, d) yields tuple{a, b, c, d}, keeping argument
// order.
template <class... Parts>
constexpr auto field_table(const Parts&... parts) {
    return std::tuple_cat(as_fields(parts)...);
}

// Fragments shared by several records. The sampling pair and the border
// triple make up the warp field group; ElasticTransform declares fields of
// its own between the two.
template <class R>
inline constexpr auto kSamplingFields = std::tuple{KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
                                                   KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>)};
// The border triple. fill and fill_mask also accept a bare number and store it as a one-element
// list.
template <class R>
inline constexpr auto kBorderFields = std::tuple{KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
                                                 KAVRO_FIELD(R, fill, NvFloats), KAVRO_FIELD(R, fill_mask, NvFloats)};
// Five fields in this order: interpolation, mask_interpolation, border_mode, fill, fill_mask.
template <class R>
inline constexpr auto kWarpFields = std::tuple_cat(kSamplingFields<R>, kBorderFields<R>);

// Shared by the three plain compositions, where the child list is the only required field.
template <class R>
struct CompositionFields {
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, transforms, Transforms, kRequired), KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<Compose> : CompositionFields<Compose> {};
template <> struct RecordFields<OneOf> : CompositionFields<OneOf> {};
template <> struct RecordFields<Sequential> : CompositionFields<Sequential> {};
// SomeOf places n and replace between transforms and p, so it needs a table of its own.
template <>
struct RecordFields<SomeOf> {
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(SomeOf, transforms, Transforms, kRequired), KAVRO_FIELD(SomeOf, n, Unsigned),
                   KAVRO_FIELD(SomeOf, replace, Bool), KAVRO_FIELD(SomeOf, p, F64)};
};

// For records whose only field is the probability p.
template <class R>
struct OnlyP {
    static constexpr auto fields = std::tuple{KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<HorizontalFlip> : OnlyP<HorizontalFlip> {};
template <> struct RecordFields<VerticalFlip> : OnlyP<VerticalFlip> {};
template <> struct RecordFields<Transpose> : OnlyP<Transpose> {};
template <> struct RecordFields<RandomRotate90> : OnlyP<RandomRotate90> {};

// Both crops name their members through CropFields, so one table serves both. height and width are
// required.
struct CropFieldTable {
    using R = CropFields;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
        KAVRO_FIELD(R, pad_if_needed, Bool), KAVRO_FIELD(R, pad_position, Enum<PadPosition>), kBorderFields<R>,
        KAVRO_FIELD(R, p, F64));
};
template <> struct RecordFields<RandomCrop> : CropFieldTable {};
template <> struct RecordFields<CenterCrop> : CropFieldTable {};

// Has no border fields; the sampling pair sits between ratio and p.
template <>
struct RecordFields<RandomResizedCrop> {
    using R = RandomResizedCrop;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
        KAVRO_FIELD(R, scale, Pair), KAVRO_FIELD(R, ratio, Pair), kSamplingFields<R>, KAVRO_FIELD(R, p, F64));
};

template <>
struct RecordFields<Resize> {
    using R = Resize;
    static constexpr auto fields =
        field_table(KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
                    kSamplingFields<R>, KAVRO_FIELD(R, p, F64));
};

// max_size accepts one size or a list, so 512 is stored and written as [512].
struct MaxSizeFieldTable {
    using R = MaxSizeFields;
    static constexpr auto fields =
        field_table(KAVRO_FIELD(R, max_size, NvSizes, kRequired), kSamplingFields<R>, KAVRO_FIELD(R, p, F64));
};
template <> struct RecordFields<LongestMaxSize> : MaxSizeFieldTable {};
template <> struct RecordFields<SmallestMaxSize> : MaxSizeFieldTable {};

// Nothing is required. Both min sizes may be left out, and the divisors also accept null.
template <>
struct RecordFields<PadIfNeeded> {
    using R = PadIfNeeded;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, min_height, Unsigned), KAVRO_FIELD(R, min_width, Unsigned),
        KAVRO_FIELD(R, pad_height_divisor, OptUnsigned), KAVRO_FIELD(R, pad_width_divisor, OptUnsigned),
        KAVRO_FIELD(R, position, Enum<PadPosition>), kBorderFields<R>, KAVRO_FIELD(R, p, F64));
};

// The written order is limit, then the five warp fields, then rotate_method, fit_output,
// crop_border and p.
template <>
struct RecordFields<Rotate> {
    using R = Rotate;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, limit, Pair),
        kWarpFields<R>,
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, fit_output, Bool),
        KAVRO_FIELD(R, crop_border, Bool),
        KAVRO_FIELD(R, p, F64));
};

template <>
struct RecordFields<Affine> {
    using R = Affine;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, scale_x, Pair),
        KAVRO_FIELD(R, scale_y, Pair),
        KAVRO_FIELD(R, keep_ratio, Bool),
        KAVRO_FIELD(R, balanced_scale, Bool),
        KAVRO_FIELD(R, translate_x, Pair),
        KAVRO_FIELD(R, translate_y, Pair),
        KAVRO_FIELD(R, translate_px, Bool),
        KAVRO_FIELD(R, rotate, Pair),
        KAVRO_FIELD(R, shear_x, Pair),
        KAVRO_FIELD(R, shear_y, Pair),
        kWarpFields<R>,
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, fit_output, Bool),
        KAVRO_FIELD(R, p, F64));
};

template <>
struct RecordFields<ShiftScaleRotate> {
    using R = ShiftScaleRotate;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, shift_limit_x, Pair),
        KAVRO_FIELD(R, shift_limit_y, Pair),
        KAVRO_FIELD(R, scale_limit, Pair),
        KAVRO_FIELD(R, rotate_limit, Pair),
        kWarpFields<R>,
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, p, F64));
};

template <>
struct RecordFields<Perspective> {
    using R = Perspective;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, scale, Pair),
        KAVRO_FIELD(R, keep_size, Bool),
        KAVRO_FIELD(R, fit_output, Bool),
        kWarpFields<R>,
        KAVRO_FIELD(R, p, F64));
};

// Splits the warp group: the sampling pair comes right after sigma, and the border triple follows
// three fields of the record's own. The two fragments are kept separate so that this ordering is
// possible.
template <>
struct RecordFields<ElasticTransform> {
    using R = ElasticTransform;
    static constexpr auto fields = field_table(
        KAVRO_FIELD(R, alpha, F64),
        KAVRO_FIELD(R, sigma, F64),
        kSamplingFields<R>,
        KAVRO_FIELD(R, approximate, Bool),
        KAVRO_FIELD(R, same_dxdy, Bool),
        KAVRO_FIELD(R, noise_distribution, Enum<NoiseDistribution>),
        kBorderFields<R>,
        KAVRO_FIELD(R, p, F64));
};

// None of these fields comes from a shared fragment, so the table is a plain tuple.
template <>
struct RecordFields<ColorJitter> {
    using R = ColorJitter;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, brightness, Pair), KAVRO_FIELD(R, contrast, Pair),
                   KAVRO_FIELD(R, saturation, Pair), KAVRO_FIELD(R, hue, Pair), KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<RandomBrightnessContrast> {
    using R = RandomBrightnessContrast;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, brightness_limit, Pair), KAVRO_FIELD(R, contrast_limit, Pair),
                   KAVRO_FIELD(R, brightness_by_max, Bool), KAVRO_FIELD(R, ensure_safe_range, Bool),
                   KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<HueSaturationValue> {
    using R = HueSaturationValue;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, hue_shift_limit, Pair), KAVRO_FIELD(R, sat_shift_limit, Pair),
                   KAVRO_FIELD(R, val_shift_limit, Pair), KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<RandomGamma> {
    using R = RandomGamma;
    static constexpr auto fields = std::tuple{KAVRO_FIELD(R, gamma_limit, Pair), KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<CLAHE> {
    using R = CLAHE;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, clip_limit, Pair), KAVRO_FIELD(R, tile_grid_size, UPair), KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<GaussNoise> {
    using R = GaussNoise;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, std_range, Pair), KAVRO_FIELD(R, mean_range, Pair),
                   KAVRO_FIELD(R, per_channel, Bool), KAVRO_FIELD(R, noise_scale_factor, F64),
                   KAVRO_FIELD(R, p, F64)};
};

// num_output_channels accepts only a UInt.
template <>
struct RecordFields<ToGray> {
    using R = ToGray;
    static constexpr auto fields = std::tuple{KAVRO_FIELD(R, num_output_channels, Unsigned),
                                              KAVRO_FIELD(R, method, Enum<GrayMethod>), KAVRO_FIELD(R, p, F64)};
};

// fill uses the Fill form, which also takes a mode name, while fill_mask uses OptNvFloats and also
// accepts null.
template <>
struct RecordFields<CoarseDropout> {
    using R = CoarseDropout;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, num_holes_range, UPair),
        KAVRO_FIELD(R, hole_height_range, Pair),
        KAVRO_FIELD(R, hole_width_range, Pair),
        KAVRO_FIELD(R, fill, Fill),
        KAVRO_FIELD(R, fill_mask, OptNvFloats),
        KAVRO_FIELD(R, bbox_handling, Enum<BboxHandling>),
        KAVRO_FIELD(R, keypoint_handling, Enum<KeypointHandling>),
        KAVRO_FIELD(R, p, F64)};
};

// mean and std must be arrays, since a bare number fails FloatList.
template <>
struct RecordFields<Normalize> {
    using R = Normalize;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, mean, FloatList), KAVRO_FIELD(R, std, FloatList),
                   KAVRO_FIELD(R, max_pixel_value, F64), KAVRO_FIELD(R, normalization, Enum<NormalizationMode>),
                   KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<GaussianBlur> {
    using R = GaussianBlur;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, blur_limit, UPair), KAVRO_FIELD(R, sigma_limit, Pair), KAVRO_FIELD(R, p, F64)};
};

// ---- The pipeline specification and its option records --------------------

template <>
struct RecordFields<PipelineSpec> {
    using R = PipelineSpec;
    // Only transforms is required. The option records are written through their own writers, or as
    // null when absent.
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, transforms, Transforms, kRequired), KAVRO_FIELD(R, p, F64),
                   KAVRO_FIELD(R, bbox_params, OptBboxParams), KAVRO_FIELD(R, keypoint_params, OptKeypointParams)};
};

// format is the only required field, and max_accept_ratio also accepts null.
template <>
struct RecordFields<BboxParams> {
    using R = BboxParams;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, format, Enum<BboxFormat>, kRequired),
        KAVRO_FIELD(R, min_area, F64),
        KAVRO_FIELD(R, min_visibility, F64),
        KAVRO_FIELD(R, min_width, F64),
        KAVRO_FIELD(R, min_height, F64),
        KAVRO_FIELD(R, clip, Bool),
        KAVRO_FIELD(R, max_accept_ratio, OptF64)};
};

template <>
struct RecordFields<KeypointParams> {
    using R = KeypointParams;
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, format, Enum<KeypointFormat>, kRequired), KAVRO_FIELD(R, remove_invisible, Bool),
                   KAVRO_FIELD(R, angle_in_degrees, Bool), KAVRO_FIELD(R, pixel_index_coords, Bool)};
};

#undef KAVRO_FIELD

// Calls f(field, index) for every field of R, in declaration order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
    // The reference avoids copying the static table. The lambda expands f over each tuple element
    // with a comma fold, which runs left to right, so fields are visited in declaration order.
    constexpr auto& fields = RecordFields<R>::fields;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(fields), I), ...);
    }(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fields)>>>{});
}

template <class R>
inline constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(RecordFields<R>::fields)>>;

// For example, RandomCrop's table has two required fields, height and width, so this returns 2.
template <class R>
constexpr size_t required_field_count() {
    size_t n = 0;
    for_each_field<R>([&](const auto& f, size_t) { n += f.required ? 1 : 0; });
    return n;
}

}  // namespace kavro
