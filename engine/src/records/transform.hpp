/*
 * Each record is a plain struct whose member initialisers give its defaults, and `Transform` wraps
 * one of them in a `std::variant`. The single list macro `KAVRO_TRANSFORMS` is expanded several
 * times to build the variant's alternatives, the name table and the kind table, so position i in
 * all three refers to the same record. `variant_index_of` works in the other direction, turning a
 * record type back into that position at compile time. From that position come `record_name` and
 * `is_composition`. Composition records hold vectors of `Transform`, so the tree can nest to any
 * depth.
 */
#pragma once
// `Transform`: the tagged union of the 30 transform records. Each record holds
// its fields in declaration order (its array form, and the writer's key order),
// `p` last; member initialisers are the defaults.
#include <array>
#include <cstddef>
#include <type_traits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/modes.hpp"

namespace kavro {

// This declaration must come first because the composition records hold `std::vector<Transform>`
// before `Transform` is complete, which `std::vector` allows for a member declaration.
struct Transform;

// Both ends default to zero, and the defaulted `==` compares `lo` first, then `hi`.
struct F64Pair {
    double lo = 0.0;
    double hi = 0.0;
    bool operator==(const F64Pair&) const = default;
};

struct U64Pair {
    uint64_t lo = 0;
    uint64_t hi = 0;
    bool operator==(const U64Pair&) const = default;
};

// A fill list: a single number N is read as [N]. Every record gets its own list.
inline std::vector<double> make_default_fill() { return {0.0}; }

// The fill of CoarseDropout: a value list, or the name of a fill mode.
struct DropoutFill {
    // A default-constructed fill holds alternative 0, the list [0.0]. Alternative 1 is a mode
    // name. `values()` and `mode()` use `std::get`, which throws `std::bad_variant_access` on the
    // other alternative, so callers check `is_mode()` first.
    std::variant<std::vector<double>, std::string> v = make_default_fill();
    bool is_mode() const { return v.index() == 1; }
    const std::vector<double>& values() const { return std::get<0>(v); }
    const std::string& mode() const { return std::get<1>(v); }
    bool operator==(const DropoutFill&) const = default;
};

// ---- Compositions ---------------------------------------------------------

struct Compose {
    // The children are owned by value. Each child is itself a `Transform`, so a composition can
    // contain further compositions.
    std::vector<Transform> transforms;
    double p = 1.0;
};
struct OneOf {
    std::vector<Transform> transforms;
    double p = 0.5;
};
struct SomeOf {
    std::vector<Transform> transforms;
    // `n` and `replace` sit between `transforms` and `p`, and the array form reads elements in
    // exactly this order.
    uint64_t n = 1;
    bool replace = false;
    double p = 1.0;
};
struct Sequential {
    std::vector<Transform> transforms;
    double p = 0.5;
};

// ---- Flips and quarter turns ----------------------------------------------

struct HorizontalFlip {
    double p = 0.5;
};
struct VerticalFlip {
    double p = 0.5;
};
struct Transpose {
    double p = 0.5;
};
struct RandomRotate90 {
    double p = 1.0;
};

// ---- Crops and resizes ----------------------------------------------------

struct CropFields {
    // `RandomCrop` and `CenterCrop` share these fields. `height` and `width` default to 0.
    uint64_t height = 0;
    uint64_t width = 0;
    bool pad_if_needed = false;
    PadPosition pad_position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    double p = 1.0;
};
// Each empty subclass is a distinct type, so the two crops get separate variant indices (8 and 9)
// and names. `variant_index_of` matches by exact type, so `CropFields` itself has no index.
struct RandomCrop : CropFields {};
struct CenterCrop : CropFields {};

struct RandomResizedCrop {
    uint64_t height = 0;
    uint64_t width = 0;
    F64Pair scale{0.08, 1.0};
    // The upper bound is the double nearest to 4/3.
    F64Pair ratio{0.75, 1.3333333333333333};
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    double p = 1.0;
};

struct Resize {
    uint64_t height = 0;
    uint64_t width = 0;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    double p = 1.0;
};

struct MaxSizeFields {
    // This list is empty by default, unlike the fill lists, which start as [0.0].
    std::vector<uint64_t> max_size;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    double p = 1.0;
};
struct LongestMaxSize : MaxSizeFields {};
struct SmallestMaxSize : MaxSizeFields {};

struct PadIfNeeded {
    uint64_t min_height = 0;
    uint64_t min_width = 0;
    // Both divisors are absent by default.
    std::optional<uint64_t> pad_height_divisor;
    std::optional<uint64_t> pad_width_divisor;
    PadPosition position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    double p = 1.0;
};

// ---- Warps ----------------------------------------------------------------

struct Rotate {
    F64Pair limit{-90.0, 90.0};
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    RotateMethod rotate_method = RotateMethod::LargestBox;
    bool fit_output = false;
    bool crop_border = false;
    double p = 0.5;
};

struct Affine {
    F64Pair scale_x{1.0, 1.0};
    F64Pair scale_y{1.0, 1.0};
    bool keep_ratio = false;
    bool balanced_scale = false;
    F64Pair translate_x{0.0, 0.0};
    F64Pair translate_y{0.0, 0.0};
    bool translate_px = false;
    F64Pair rotate{0.0, 0.0};
    F64Pair shear_x{0.0, 0.0};
    F64Pair shear_y{0.0, 0.0};
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    RotateMethod rotate_method = RotateMethod::LargestBox;
    bool fit_output = false;
    double p = 0.5;
};

struct ShiftScaleRotate {
    F64Pair shift_limit_x{-0.0625, 0.0625};
    F64Pair shift_limit_y{-0.0625, 0.0625};
    F64Pair scale_limit{0.9, 1.1};
    F64Pair rotate_limit{-45.0, 45.0};
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    RotateMethod rotate_method = RotateMethod::LargestBox;
    double p = 0.5;
};

struct Perspective {
    F64Pair scale{0.05, 0.1};
    bool keep_size = true;
    bool fit_output = false;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    double p = 0.5;
};

struct ElasticTransform {
    double alpha = 1.0;
    double sigma = 50.0;
    Interpolation interpolation = Interpolation::Linear;
    Interpolation mask_interpolation = Interpolation::Nearest;
    bool approximate = false;
    bool same_dxdy = false;
    NoiseDistribution noise_distribution = NoiseDistribution::Gaussian;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill = make_default_fill();
    std::vector<double> fill_mask = make_default_fill();
    double p = 0.5;
};

// ---- Photometric ----------------------------------------------------------

struct ColorJitter {
    F64Pair brightness{0.8, 1.2};
    F64Pair contrast{0.8, 1.2};
    F64Pair saturation{0.8, 1.2};
    F64Pair hue{-0.5, 0.5};
    double p = 0.5;
};

struct RandomBrightnessContrast {
    F64Pair brightness_limit{-0.2, 0.2};
    F64Pair contrast_limit{-0.2, 0.2};
    bool brightness_by_max = true;
    bool ensure_safe_range = false;
    double p = 0.5;
};

struct HueSaturationValue {
    F64Pair hue_shift_limit{-20.0, 20.0};
    F64Pair sat_shift_limit{-30.0, 30.0};
    F64Pair val_shift_limit{-20.0, 20.0};
    double p = 0.5;
};

struct RandomGamma {
    F64Pair gamma_limit{80.0, 120.0};
    double p = 0.5;
};

struct CLAHE {
    F64Pair clip_limit{1.0, 4.0};
    U64Pair tile_grid_size{8, 8};  // tiles across the width, then down the height
    double p = 0.5;
};

struct GaussNoise {
    F64Pair std_range{0.2, 0.44};
    F64Pair mean_range{0.0, 0.0};
    bool per_channel = true;
    double noise_scale_factor = 1.0;
    double p = 0.5;
};

struct ToGray {
    uint64_t num_output_channels = 3;
    GrayMethod method = GrayMethod::WeightedAverage;
    double p = 0.5;
};

struct CoarseDropout {
    U64Pair num_holes_range{1, 2};
    F64Pair hole_height_range{0.1, 0.2};
    F64Pair hole_width_range{0.1, 0.2};
    DropoutFill fill;
    // Unlike the `fill_mask` of the other records, which defaults to [0.0], this one is absent by
    // default.
    std::optional<std::vector<double>> fill_mask;
    BboxHandling bbox_handling = BboxHandling::Shrink;
    KeypointHandling keypoint_handling = KeypointHandling::Auto;
    double p = 0.5;
};

struct Normalize {
    std::vector<double> mean{0.485, 0.456, 0.406};
    std::vector<double> std{0.229, 0.224, 0.225};
    double max_pixel_value = 255.0;
    NormalizationMode normalization = NormalizationMode::Standard;
    double p = 1.0;
};

struct GaussianBlur {
    U64Pair blur_limit{0, 0};  // [0, 0]: the kernel size follows from sigma
    F64Pair sigma_limit{0.5, 3.0};
    double p = 0.5;
};

// ---- The list ------------------------------------------------------------

// Every transform, in the order of its JSON "type" index (0 Compose .. 29
// GaussianBlur), with its kind. This is the one place the order is written:
// the variant, the names and the dispatcher's case declarations are generated
// from it. A new transform takes the next index, at the end.
#define KAVRO_TRANSFORMS(X)                                                                                \
    X(Compose, Composition) X(OneOf, Composition) X(SomeOf, Composition) X(Sequential, Composition)        \
    X(HorizontalFlip, Leaf) X(VerticalFlip, Leaf) X(Transpose, Leaf) X(RandomRotate90, Leaf)               \
    X(RandomCrop, Leaf) X(CenterCrop, Leaf) X(RandomResizedCrop, Leaf) X(Resize, Leaf)                     \
    X(LongestMaxSize, Leaf) X(SmallestMaxSize, Leaf) X(PadIfNeeded, Leaf) X(Rotate, Leaf) X(Affine, Leaf)  \
    X(ShiftScaleRotate, Leaf) X(Perspective, Leaf) X(ElasticTransform, Leaf) X(ColorJitter, Leaf)          \
    X(RandomBrightnessContrast, Leaf) X(HueSaturationValue, Leaf) X(RandomGamma, Leaf) X(CLAHE, Leaf)      \
    X(GaussNoise, Leaf) X(ToGray, Leaf) X(CoarseDropout, Leaf) X(Normalize, Leaf) X(GaussianBlur, Leaf)

// KAVRO_IF_LEAF(kind, text): the text for a leaf, nothing for a composition.
#define KAVRO_IF_LEAF(kind, ...) KAVRO_IF_LEAF_##kind(__VA_ARGS__)
// The kind token is pasted onto `KAVRO_IF_LEAF_`, so it must be exactly `Leaf` or `Composition`.
// Any other spelling names an undefined macro.
#define KAVRO_IF_LEAF_Leaf(...) __VA_ARGS__
// A composition swallows the text, so `KAVRO_IF_LEAF(Composition, case X:)` expands to nothing.
#define KAVRO_IF_LEAF_Composition(...)

// A composition chooses and orders its children; a leaf changes the sample.
enum class TransformKind : uint8_t { Composition, Leaf };

namespace detail {
// This drops the first type argument. The list expands to `void , Compose , OneOf ...`, so the
// leading `void` absorbs the first comma and the variant becomes `std::variant<Compose, OneOf,
// ...>`.
template <class First, class... Records>
struct VariantOfRest {
    using type = std::variant<Records...>;
};
}  // namespace detail

// This emits ", name" for each entry, which is why a placeholder type has to come before the first
// comma.
#define KAVRO_AFTER_COMMA(name, kind) , name
using TransformVariant = detail::VariantOfRest<void KAVRO_TRANSFORMS(KAVRO_AFTER_COMMA)>::type;
#undef KAVRO_AFTER_COMMA

inline constexpr size_t kTransformVariantCount = std::variant_size_v<TransformVariant>;
// Adding a transform to the list breaks this assertion until the count and the message are updated
// together.
static_assert(kTransformVariantCount == 30, "the JSON \"type\" index runs from 0 to 29");

// `#name` stringizes each entry, so `Compose` becomes "Compose". The trailing comma is allowed in
// a braced initializer.
#define KAVRO_NAME_TEXT(name, kind) #name,
inline constexpr std::array<std::string_view, kTransformVariantCount> kTransformNames{
    KAVRO_TRANSFORMS(KAVRO_NAME_TEXT)};
#undef KAVRO_NAME_TEXT

// The kinds are generated from the same expansion order, so `kTransformKinds[i]` belongs to
// `kTransformNames[i]`.
#define KAVRO_KIND_OF(name, kind) TransformKind::kind,
inline constexpr std::array<TransformKind, kTransformVariantCount> kTransformKinds{KAVRO_TRANSFORMS(KAVRO_KIND_OF)};
#undef KAVRO_KIND_OF

// The index of a record type in the variant, and its "type" name.
template <class R, class V = TransformVariant>
struct variant_index_of;
// The lambda builds one flag per alternative and returns the first position where the type
// matches. If R is not an alternative, it returns `sizeof...(Ts)`, which is 30 here.
template <class R, class... Ts>
struct variant_index_of<R, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        constexpr bool same[] = {std::is_same_v<R, Ts>...};
        for (size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return i;
        return sizeof...(Ts);
    }();
};
// For example, `record_index<Resize>` is 11: Compose 0 through Sequential 3, the four flips and
// turns at 4 to 7, then RandomCrop 8, CenterCrop 9, RandomResizedCrop 10, Resize 11.
template <class R>
inline constexpr size_t record_index = variant_index_of<R>::value;
// Following the example, `record_name<Resize>` is "Resize".
template <class R>
inline constexpr std::string_view record_name = kTransformNames[record_index<R>];
// This is true for the first four records only; for example, `is_composition<Resize>` is false.
template <class R>
inline constexpr bool is_composition = kTransformKinds[record_index<R>] == TransformKind::Composition;

// Wraps the variant so that records convert into it implicitly and callers get the index, name and
// `p` without visiting the variant themselves.
struct Transform {
    TransformVariant v;

    // The default holds alternative 0: a `Compose` with no children and `p` equal to 1.0.
    Transform() = default;
    // The `enable_if` keeps this forwarding constructor from taking a non-const `Transform`
    // lvalue, which would otherwise be preferred over the copy constructor. It is not explicit, so
    // a record such as `Resize{}` converts directly, for example in `push_back`.
    template <class R, class = std::enable_if_t<!std::is_same_v<std::decay_t<R>, Transform>>>
    Transform(R&& record) : v(std::forward<R>(record)) {}

    // This index is the same as the JSON "type" index, because the variant and the names come from
    // the same list.
    size_t index() const { return v.index(); }
    std::string_view type_name() const { return kTransformNames[v.index()]; }
    // Every alternative must have a member `p` for this to compile. The crop and max-size records
    // inherit theirs from the shared base.
    double p() const {
        return std::visit([](const auto& r) { return r.p; }, v);
    }
    // Returns null when the variant holds a different record; an exact type match is required, so
    // base types such as `CropFields` never match.
    template <class R>
    const R* get_if() const { return std::get_if<R>(&v); }
};

}  // namespace kavro
