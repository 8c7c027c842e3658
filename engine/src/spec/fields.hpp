/*
 * Declares, for each transform record, a compile-time table of its fields built from member
 * pointers, JSON keys and reader forms. Each form is a stateless struct whose static read forwards
 * to one reader function, so generic code picks the reader from the field's type alone.
 * for_each_field walks a record's table and passes each field with its index. field_count and
 * required_field_count summarise the table as constants. Records with identical fields share one
 * table through a common base struct.
 */
#pragma once
// The field table of every record: name, value form and whether it is
// required, in declaration order. The object reader, the array reader and the
// writer all walk these tables, so the three cannot drift apart.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "spec/forms.hpp"
#include "spec/transform.hpp"

namespace kavro {

namespace form {
// Each form wraps one reader behind a static read(const Value&), so a Field's form type alone
// selects how its value is parsed.
struct F64 {
    static ReadResult<double> read(const Value& v) { return read_f64_buffered(v); }
};
struct Unsigned {
    static ReadResult<uint64_t> read(const Value& v) { return read_unsigned_buffered(v); }
};
// Yields a std::optional<uint64_t>, the type of PadIfNeeded's divisors.
struct OptUnsigned {
    static ReadResult<std::optional<uint64_t>> read(const Value& v) { return read_optional_unsigned_buffered(v); }
};
struct Bool {
    static ReadResult<bool> read(const Value& v) { return read_bool_buffered(v); }
};
// Pair reads two doubles and UPair two unsigned integers; ranges such as scale use the first,
// blur_limit and tile_grid_size the second.
struct Pair {
    static ReadResult<F64Pair> read(const Value& v) { return read_f64_pair_buffered(v); }
};
struct UPair {
    static ReadResult<U64Pair> read(const Value& v) { return read_unsigned_pair_buffered(v); }
};
struct FloatList {
    static ReadResult<std::vector<double>> read(const Value& v) { return read_f64_list_buffered(v); }
};
// A composition's children are read through this form as a list of complete transforms.
struct Transforms {
    static ReadResult<std::vector<Transform>> read(const Value& v) { return read_transform_list_buffered(v); }
};
// NvFloats backs the fill lists and NvSizes the max_size list; OptNvFloats gives CoarseDropout's
// optional mask fill.
struct NvFloats {
    static ReadResult<std::vector<double>> read(const Value& v) { return read_nv_floats(v); }
};
struct NvSizes {
    static ReadResult<std::vector<uint64_t>> read(const Value& v) { return read_nv_sizes(v); }
};
struct OptNvFloats {
    static ReadResult<std::optional<std::vector<double>>> read(const Value& v) { return read_optional_nv_floats(v); }
};
// CoarseDropout's fill, which holds either numeric values or a mode name.
struct Fill {
    static ReadResult<DropoutFill> read(const Value& v) { return read_dropout_fill(v); }
};
// One template serves every enumeration; the enum type picks the reader instantiation.
template <class E>
struct Enum {
    static ReadResult<E> read(const Value& v) { return read_enum_buffered<E>(v); }
};
}  // namespace form

// The member pointer and form are template parameters, so each Field has its own type and users
// can apply record.*member with the correct value type at compile time.
template <auto Member, class Form>
struct Field {
    static constexpr auto member = Member;
    using form = Form;
    // JSON key of the field; KAVRO_FIELD makes it the C++ member name.
    std::string_view name;
    // False by default, so a field is optional unless kRequired is passed.
    bool required = false;
};

// Passed as the optional last KAVRO_FIELD argument to mark a field required.
inline constexpr bool kRequired = true;

// Declared but not defined: only types with a specialisation below have a table, and
// for_each_field on any other type fails to compile.
template <class R>
struct RecordFields;

// #name turns the member into the key, and __VA_OPT__ adds the comma only when a flag follows;
// KAVRO_FIELD(R, p, F64) gives Field<&R::p, form::F64>{"p"}.
#define KAVRO_FIELD(R, name, Form, ...) Field<&R::name, form::Form>{#name __VA_OPT__(, ) __VA_ARGS__}

// Shared by the three composition records: transforms is required, p is optional.
template <class R>
struct CompositionFields {
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(R, transforms, Transforms, kRequired), KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<Compose> : CompositionFields<Compose> {};
template <> struct RecordFields<OneOf> : CompositionFields<OneOf> {};
template <> struct RecordFields<Sequential> : CompositionFields<Sequential> {};
// SomeOf places n and replace between transforms and p, so its keys come in the order transforms,
// n, replace, p.
template <>
struct RecordFields<SomeOf> {
    static constexpr auto fields =
        std::tuple{KAVRO_FIELD(SomeOf, transforms, Transforms, kRequired), KAVRO_FIELD(SomeOf, n, Unsigned),
                   KAVRO_FIELD(SomeOf, replace, Bool), KAVRO_FIELD(SomeOf, p, F64)};
};

// Table for records whose only field is p.
template <class R>
struct OnlyP {
    static constexpr auto fields = std::tuple{KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<HorizontalFlip> : OnlyP<HorizontalFlip> {};
template <> struct RecordFields<VerticalFlip> : OnlyP<VerticalFlip> {};
template <> struct RecordFields<Transpose> : OnlyP<Transpose> {};
template <> struct RecordFields<RandomRotate90> : OnlyP<RandomRotate90> {};

// Shared by RandomCrop and CenterCrop; its member pointers name CropFields members, so both
// records use the same keys in the same order.
struct CropFieldTable {
    using R = CropFields;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
        KAVRO_FIELD(R, pad_if_needed, Bool),         KAVRO_FIELD(R, pad_position, Enum<PadPosition>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>), KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),         KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<RandomCrop> : CropFieldTable {};
template <> struct RecordFields<CenterCrop> : CropFieldTable {};

// height and width are required as in the crops; scale and ratio are optional ranges.
template <>
struct RecordFields<RandomResizedCrop> {
    using R = RandomResizedCrop;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
        KAVRO_FIELD(R, scale, Pair),                 KAVRO_FIELD(R, ratio, Pair),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>), KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<Resize> {
    using R = Resize;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, height, Unsigned, kRequired), KAVRO_FIELD(R, width, Unsigned, kRequired),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>), KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, p, F64)};
};

// Shared by LongestMaxSize and SmallestMaxSize; max_size is required and read as a size list.
struct MaxSizeFieldTable {
    using R = MaxSizeFields;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, max_size, NvSizes, kRequired), KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>), KAVRO_FIELD(R, p, F64)};
};
template <> struct RecordFields<LongestMaxSize> : MaxSizeFieldTable {};
template <> struct RecordFields<SmallestMaxSize> : MaxSizeFieldTable {};

// No field of PadIfNeeded is required, so every key may be omitted.
template <>
struct RecordFields<PadIfNeeded> {
    using R = PadIfNeeded;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, min_height, Unsigned),           KAVRO_FIELD(R, min_width, Unsigned),
        KAVRO_FIELD(R, pad_height_divisor, OptUnsigned), KAVRO_FIELD(R, pad_width_divisor, OptUnsigned),
        KAVRO_FIELD(R, position, Enum<PadPosition>),    KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),                 KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, p, F64)};
};

// Every field of Rotate is optional; the order here fixes the key order the writer emits.
template <>
struct RecordFields<Rotate> {
    using R = Rotate;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, limit, Pair),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, fit_output, Bool),
        KAVRO_FIELD(R, crop_border, Bool),
        KAVRO_FIELD(R, p, F64)};
};

// Every field is optional; scale, translate, rotate and shear each come as an x and y pair,
// translate_px and keep_ratio as flags.
template <>
struct RecordFields<Affine> {
    using R = Affine;
    static constexpr auto fields = std::tuple{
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
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, fit_output, Bool),
        KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<ShiftScaleRotate> {
    using R = ShiftScaleRotate;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, shift_limit_x, Pair),
        KAVRO_FIELD(R, shift_limit_y, Pair),
        KAVRO_FIELD(R, scale_limit, Pair),
        KAVRO_FIELD(R, rotate_limit, Pair),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, rotate_method, Enum<RotateMethod>),
        KAVRO_FIELD(R, p, F64)};
};

template <>
struct RecordFields<Perspective> {
    using R = Perspective;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, scale, Pair),
        KAVRO_FIELD(R, keep_size, Bool),
        KAVRO_FIELD(R, fit_output, Bool),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, p, F64)};
};

// alpha and sigma are read as plain doubles; their finiteness and sign are checked later, in
// validation.
template <>
struct RecordFields<ElasticTransform> {
    using R = ElasticTransform;
    static constexpr auto fields = std::tuple{
        KAVRO_FIELD(R, alpha, F64),
        KAVRO_FIELD(R, sigma, F64),
        KAVRO_FIELD(R, interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, mask_interpolation, Enum<Interpolation>),
        KAVRO_FIELD(R, approximate, Bool),
        KAVRO_FIELD(R, same_dxdy, Bool),
        KAVRO_FIELD(R, noise_distribution, Enum<NoiseDistribution>),
        KAVRO_FIELD(R, border_mode, Enum<BorderMode>),
        KAVRO_FIELD(R, fill, NvFloats),
        KAVRO_FIELD(R, fill_mask, NvFloats),
        KAVRO_FIELD(R, p, F64)};
};

// All four ColorJitter ranges use the plain pair form; the bounds on them are applied in
// validation.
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

template <>
struct RecordFields<ToGray> {
    using R = ToGray;
    static constexpr auto fields = std::tuple{KAVRO_FIELD(R, num_output_channels, Unsigned),
                                              KAVRO_FIELD(R, method, Enum<GrayMethod>), KAVRO_FIELD(R, p, F64)};
};

// fill uses the Fill form, which takes either values or a mode, and fill_mask uses the optional
// list form.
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

// mean and std use the plain float list form, not the Nv forms used by the fills.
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

#undef KAVRO_FIELD

// Calls f(field, index) for every field of R, in declaration order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
    // A reference to the static constexpr tuple; the lambda below expands over its indices.
    constexpr auto& fields = RecordFields<R>::fields;
    // The comma fold calls f once per element in index order, passing the compile-time index as a
    // plain size_t; for SomeOf, f sees transforms at 0, n at 1, replace at 2 and p at 3.
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(fields), I), ...);
    }(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fields)>>>{});
}

// Number of entries in R's table, e.g. 8 for RandomCrop and 4 for SomeOf.
template <class R>
inline constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(RecordFields<R>::fields)>>;

// Counted by walking the table, and usable in constant expressions: 2 for RandomCrop (height,
// width) and 0 for PadIfNeeded.
template <class R>
constexpr size_t required_field_count() {
    size_t n = 0;
    for_each_field<R>([&](const auto& f, size_t) { n += f.required ? 1 : 0; });
    return n;
}

}  // namespace kavro
