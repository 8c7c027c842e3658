#pragma once
// The constants of the lightness path of colour CLAHE, shared by the portable
// conversion and its vector kernels so that both compute with the same
// numbers.
namespace kavro::lab {

// sRGB (linear light) to XYZ under D65, X and Z already divided by the white
// point.
inline constexpr float kXr = 0.43395275f, kXg = 0.37621942f, kXb = 0.18982783f;
inline constexpr float kYr = 0.212671f, kYg = 0.71516f, kYb = 0.072169f;
inline constexpr float kZr = 0.017757913f, kZg = 0.109476514f, kZb = 0.87276554f;

// Lightness byte: (f(Y) * 116 - 16) * 2.55, and back: L * 100 / 255.
inline constexpr float kLightnessScale = 2.55f;
inline constexpr float kLightnessUnscale = 0.39215687f;

// The inverse of f: t^3 above the knee, (t - 16 / 116) / 7.787 below.
inline constexpr float kKnee = 0.206893f;
inline constexpr float kOffset = 0.13793103f;
inline constexpr float kSlope = 7.787f;

// The white point, and XYZ back to linear sRGB.
inline constexpr float kWhiteX = 0.950456f, kWhiteZ = 1.088754f;
inline constexpr float kRy = -1.53715f, kRx = 3.240479f, kRz = 0.498535f;      // red = (Y kRy + X kRx) - Z kRz
inline constexpr float kGy = 1.875991f, kGx = -0.969256f, kGz = 0.041556f;     // green = (Y kGy + X kGx) + Z kGz
inline constexpr float kBx = 0.055648f, kBy = -0.204043f, kBz = 1.057311f;     // blue = (X kBx + Y kBy) + Z kBz

}  // namespace kavro::lab
