#pragma once
// The parameter enums every layer shares: how borders fold, how pixels are
// sampled, where padding goes, and the annotation formats. Each is stored as
// one byte holding its index in name order; the records layer keeps the names
// (records/enum_names.hpp).
#include <cstdint>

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

}  // namespace kavro
