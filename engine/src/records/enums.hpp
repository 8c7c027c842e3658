#pragma once
// The parameter enums of the transform records and the two annotation formats,
// each stored as one byte holding its index in name order.
#include <array>
#include <type_traits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro {

enum class BorderMode : uint8_t { Constant, Replicate, Reflect, Wrap, Reflect101 };
enum class PadPosition : uint8_t { Center, TopLeft, TopRight, BottomLeft, BottomRight, Random };
enum class Interpolation : uint8_t { Nearest, Linear, Cubic, Area, Lanczos };
enum class RotateMethod : uint8_t { LargestBox, Ellipse };
enum class GrayMethod : uint8_t { WeightedAverage, Desaturation, Average, Max };
enum class NormalizationMode : uint8_t { Standard, Image, ImagePerChannel, MinMax, MinMaxPerChannel };
enum class NoiseDistribution : uint8_t { Gaussian, Uniform };
enum class BboxHandling : uint8_t { Shrink, Visibility, Keep };
enum class KeypointHandling : uint8_t { Auto, Remove, Keep };
enum class BboxFormat : uint8_t { PascalVoc, Coco, Yolo, Normalized };
enum class KeypointFormat : uint8_t { Xy, Yx, Xya, Xys, Xyas, Xysa };

// Names in index order; `accepted` is what a reader takes (aliases included),
// in the order the unknown-name message lists them.
template <class E>
struct EnumNames;

#define KAVRO_ENUM_NAMES(E, ...)                                                        \
    template <>                                                                         \
    struct EnumNames<E> {                                                               \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});                                 \
    };

KAVRO_ENUM_NAMES(BorderMode, "constant", "replicate", "reflect", "wrap", "reflect101")
KAVRO_ENUM_NAMES(PadPosition, "center", "top_left", "top_right", "bottom_left", "bottom_right",
                 "random")
KAVRO_ENUM_NAMES(Interpolation, "nearest", "linear", "cubic", "area", "lanczos")
KAVRO_ENUM_NAMES(RotateMethod, "largest_box", "ellipse")
KAVRO_ENUM_NAMES(GrayMethod, "weighted_average", "desaturation", "average", "max")
KAVRO_ENUM_NAMES(NormalizationMode, "standard", "image", "image_per_channel", "min_max",
                 "min_max_per_channel")
KAVRO_ENUM_NAMES(NoiseDistribution, "gaussian", "uniform")
KAVRO_ENUM_NAMES(BboxHandling, "shrink", "visibility", "keep")
KAVRO_ENUM_NAMES(KeypointHandling, "auto", "remove", "keep")
KAVRO_ENUM_NAMES(BboxFormat, "pascal_voc", "coco", "yolo", "normalized")
KAVRO_ENUM_NAMES(KeypointFormat, "xy", "yx", "xya", "xys", "xyas", "xysa")
#undef KAVRO_ENUM_NAMES

template <class E>
constexpr std::string_view enum_name(E e) {
    return EnumNames<E>::names[static_cast<size_t>(e)];
}

// Exact, case-sensitive match of a name; "reflect_101" is a second name of reflect101.
template <class E>
constexpr std::optional<E> match_enum_name(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    if constexpr (std::is_same_v<E, BorderMode>) {
        if (name == "reflect_101") return BorderMode::Reflect101;
    }
    return std::nullopt;
}

}  // namespace kavro
