/*
 * Maps each parameter enum to the names it reads and writes. Each specialization lists the names
 * in index order, enum_name indexes that list, and match_enum_name scans it. An enumerator's
 * underlying value must therefore equal its name's position.
 */
#pragma once
// The names of the parameter enums: what the readers accept and the writer
// writes.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/modes.hpp"

namespace kavro {

// Names in index order.
template <class E>
struct EnumNames;

// Each use specializes EnumNames for one enum, and to_array takes the array length from the name
// count. Adding an enumerator means adding its name at the same position.
#define KAVRO_ENUM_NAMES(E, ...)                                                        \
    template <>                                                                         \
    struct EnumNames<E> {                                                               \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});   \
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
    // There is no bounds check, so e must be a declared enumerator with a value from 0 to the list
    // size minus one. For example, BorderMode::Wrap (3) gives "wrap".
    return EnumNames<E>::names[static_cast<size_t>(e)];
}

// Exact, case-sensitive match of a name; "reflect_101" is a second name of reflect101.
template <class E>
constexpr std::optional<E> match_enum_name(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    // The alias is tried only after the main names fail. It is not in the list, so enum_name never
    // returns it and a read alias is written back as "reflect101".
    if constexpr (std::is_same_v<E, BorderMode>) {
        if (name == "reflect_101") return BorderMode::Reflect101;
    }
    return std::nullopt;
}

}  // namespace kavro
