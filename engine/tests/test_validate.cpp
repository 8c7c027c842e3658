// Transform validation: each variant's checks in their order, the shared
// range, size and fill checks, nesting, and the exact message of each failure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include "records/read.hpp"
#include "records/validate.hpp"

using namespace kavro;

namespace {

// Quiet NaN for records built in code, since JSON text cannot carry it. Every ordered comparison
// with NaN is false, so these cases show which rules reject it outright and which let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positive infinity, also used negated (-kInf) for lower bounds. Like NaN, it only reaches
// validation through records built directly.
constexpr double kInf = std::numeric_limits<double>::infinity();

// "" for a transform that passes, else the message of its InvalidParameter.
std::string validation_message(const Transform& t) {
    // Validation starts at depth 0, the outermost record. The depth test at the end shows that a
    // composition passes at 32 and fails at 33, so nested_composes counts levels from here.
    Status s = validate_transform(t, 0);
    // Success becomes the empty string, the same value as kPass, so a passing case compares equal
    // to its table entry.
    if (s.ok()) return "";
    // Every failure the tables expect is an InvalidParameter. EXPECT is used because gtest's
    // ASSERT macros cannot appear in a function that returns a value; a wrong kind is still
    // reported, and the message is returned for comparison.
    EXPECT_EQ(s.error().kind, CoreError::Kind::InvalidParameter);
    // Callers compare only this text, so each case pins the wording, punctuation and number
    // formatting exactly.
    return s.error().message;
}

// Reads one JSON record and validates it, turning both stages into one string that a table row can
// compare.
std::string validate_json(const std::string& text) {
    auto t = read_transform_text(text);
    // A read failure is returned in angle brackets after "<not read: ". No expected message has
    // that form, so a case whose text fails to read fails its comparison. It can neither pass as a
    // success nor match a validation message.
    if (!t.ok()) return "<not read: " + t.error().display() + ">";
    // A record that reads is checked from depth 0, the same as the records built in code.
    return validation_message(t.value());
}

// `levels` Compose records, each the only child of the one above, with
// `inner` as the children of the innermost.
std::string nested_composes(int levels, const std::string& inner) {
    // Starts from the innermost children. `inner` may be empty, giving an empty transforms list,
    // or several comma-separated records.
    std::string text = inner;
    // Each pass makes the current text the whole transforms list of a new outer Compose. For
    // example, levels 2 with inner X gives
    // {"type":"Compose","transforms":[{"type":"Compose","transforms":[X]}]}. With 33 levels the
    // outermost Compose is at depth 0 and the innermost at 32, so the records in `inner` sit at
    // depth 33.
    for (int i = 0; i < levels; ++i) text = R"({"type":"Compose","transforms":[)" + text + "]}";
    // With levels 0 the text is `inner` as given, which is one JSON value only if `inner` holds a
    // single record.
    return text;
}

// The expected message for a passing case, equal to what validation_message returns on success.
// Naming it makes the passing rows stand out in the tables.
const std::string kPass;

// One table row: the JSON text of a single transform record, and the exact message it must
// produce.
struct JsonCase {
    std::string text;
    // Compared verbatim with validate_json's result. kPass means the record must validate, and a
    // "<not read" result never matches.
    std::string expected;
};

// The case's text on one line, so that every listing of the tests names it the same way.
void PrintTo(const JsonCase& c, std::ostream* os) {
    // True when the previous character was a space or newline, so a run of them prints as one
    // space.
    bool blank = false;
    for (char ch : c.text) {
        // Only space and newline count; any other character is printed as it is. Rows whose raw
        // strings continue on an indented next line therefore print on one line, with a single
        // space at the break.
        const bool space = ch == ' ' || ch == '\n';
        // A whitespace character is printed as one space only when the character before it was not
        // whitespace. For example, "],\n                    {" prints as "], {". This affects only
        // how the case is shown, not the text that is read.
        if (!(space && blank)) *os << (space ? ' ' : ch);
        blank = space;
    }
}

// One parameterised fixture. Each INSTANTIATE_TEST_SUITE_P below adds a named group of rows that
// all run the single test body.
class ValidateJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ValidateJson, GivesExactMessage) {
    // The raw text is streamed after the comparison, so a failure shows the exact input alongside
    // the collapsed form that PrintTo gives.
    EXPECT_EQ(validate_json(GetParam().text), GetParam().expected) << GetParam().text;
}

// Probability rules for leaves and compositions. In these messages a number prints without a
// forced decimal: 2.0 appears as "2" and 1.0001 as "1.0001". The depth rows show that an empty
// Compose at depth 32 passes, while any composition kind at depth 33 fails. Compose, OneOf, SomeOf
// (with n 0 so that only depth can fail) and Sequential all count. A bad child probability at
// depth 33 is still reported before the depth.
INSTANTIATE_TEST_SUITE_P(
    ProbabilityAndNesting, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"HorizontalFlip","p":-0.1})", "HorizontalFlip.p must be in [0, 1], got -0.1"},
        JsonCase{R"({"type":"HorizontalFlip","p":2.0})", "HorizontalFlip.p must be in [0, 1], got 2"},
        JsonCase{R"({"type":"HorizontalFlip","p":1.0})", kPass},
        JsonCase{R"({"type":"HorizontalFlip","p":0.0})", kPass},
        JsonCase{R"({"type":"RandomRotate90","p":1.5})", "RandomRotate90.p must be in [0, 1], got 1.5"},
        JsonCase{R"({"type":"ToGray","p":0.0001})", kPass},
        JsonCase{R"({"type":"ToGray","p":1.0001})", "ToGray.p must be in [0, 1], got 1.0001"},
        // The probability comes before the variant's own checks.
        JsonCase{R"({"type":"RandomCrop","height":0,"width":0,"p":2})", "RandomCrop.p must be in [0, 1], got 2"},
        // A child's failure names the child, and the first failing child wins.
        JsonCase{R"({"type":"Compose","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip","p":3},
                    {"type":"Transpose","p":-1}]})",
                 "VerticalFlip.p must be in [0, 1], got 3"},
        JsonCase{R"({"type":"OneOf","transforms":[{"type":"Resize","height":0,"width":4}]})",
                 "Resize: height and width must be > 0, got 0x4"},
        JsonCase{R"({"type":"Sequential","transforms":[{"type":"Transpose"},{"type":"ToGray","num_output_channels":0}]})",
                 "ToGray.num_output_channels must be > 0"},
        JsonCase{R"({"type":"Compose","transforms":[],"p":-1})", "Compose.p must be in [0, 1], got -1"},
        // Compositions may stand at depths 0 to 32; leaves below them at 33.
        JsonCase{nested_composes(33, R"({"type":"HorizontalFlip"},{"type":"ToGray"})"), kPass},
        JsonCase{nested_composes(33, ""), kPass},
        JsonCase{nested_composes(34, ""), "compositions are nested more than 32 levels deep"},
        JsonCase{nested_composes(33, R"({"type":"OneOf","transforms":[]})"),
                 "compositions are nested more than 32 levels deep"},
        JsonCase{nested_composes(33, R"({"type":"SomeOf","transforms":[],"n":0})"),
                 "compositions are nested more than 32 levels deep"},
        JsonCase{nested_composes(33, R"({"type":"Sequential","transforms":[]})"),
                 "compositions are nested more than 32 levels deep"},
        // The probability is checked before the depth.
        JsonCase{nested_composes(33, R"({"type":"Compose","transforms":[],"p":2})"),
                 "Compose.p must be in [0, 1], got 2"}));

// SomeOf, whose n defaults to 1: the empty-children row reports "n = 1 > 0". Without replace, n
// may not exceed the number of children. With replace, n may go up to 1024. Children are validated
// first, then n against the child count, then the limit. So n 2000 with one child and no replace
// reports the count rule, not the limit.
INSTANTIATE_TEST_SUITE_P(
    SomeOf, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}],"n":3})",
                 "SomeOf: n = 3 > 2 transforms (use replace=True)"},
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}],"n":3,
                    "replace":true})",
                 kPass},
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}],"n":2})",
                 kPass},
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"}],"n":1025,"replace":true})",
                 "SomeOf: n = 1025 exceeds the limit of 1024"},
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"}],"n":1024,"replace":true})", kPass},
        JsonCase{R"({"type":"SomeOf","transforms":[]})", "SomeOf: n = 1 > 0 transforms (use replace=True)"},
        JsonCase{R"({"type":"SomeOf","transforms":[],"n":0})", kPass},
        // The n-versus-children check comes before the limit.
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"}],"n":2000})",
                 "SomeOf: n = 2000 > 1 transforms (use replace=True)"},
        // Children are checked before n.
        JsonCase{R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip","p":2}],"n":5000})",
                 "HorizontalFlip.p must be in [0, 1], got 2"}));

// Sizes must be positive and at most 1048576. When both are too large, height is reported before
// width, and the zero case prints the pair as "0x10". An empty fill_mask is reported with
// "(fill_mask)" after the type name. For RandomResizedCrop the order is size, scale range, ratio
// range, then positivity, so scale [0,1] fails only on positivity. max_size accepts a bare number
// or a list. In [1048577,0] the non-positive entry is reported rather than the limit, so
// positivity covers the whole list before any limit check.
INSTANTIATE_TEST_SUITE_P(
    CropsAndResizes, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"RandomCrop","height":0,"width":10})", "RandomCrop: height and width must be > 0, got 0x10"},
        JsonCase{R"({"type":"CenterCrop","height":10,"width":0})", "CenterCrop: height and width must be > 0, got 10x0"},
        JsonCase{R"({"type":"RandomCrop","height":1048577,"width":10})",
                 "RandomCrop.height = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"RandomCrop","height":1048577,"width":1048578})",
                 "RandomCrop.height = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"CenterCrop","height":1048576,"width":1048577})",
                 "CenterCrop.width = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"RandomCrop","height":1048576,"width":1048576})", kPass},
        JsonCase{R"({"type":"RandomCrop","height":8,"width":8,"fill":[]})", "RandomCrop.fill must not be empty"},
        JsonCase{R"({"type":"CenterCrop","height":8,"width":8,"fill_mask":[]})",
                 "CenterCrop (fill_mask).fill must not be empty"},
        // The size comes before the fills, and fill before fill_mask.
        JsonCase{R"({"type":"RandomCrop","height":0,"width":8,"fill":[]})",
                 "RandomCrop: height and width must be > 0, got 0x8"},
        JsonCase{R"({"type":"RandomCrop","height":8,"width":8,"fill":[],"fill_mask":[]})",
                 "RandomCrop.fill must not be empty"},
        JsonCase{R"({"type":"RandomResizedCrop","height":0,"width":0,"scale":[1,0]})",
                 "RandomResizedCrop: height and width must be > 0, got 0x0"},
        JsonCase{R"({"type":"RandomResizedCrop","height":8,"width":8,"scale":[1,0]})",
                 "RandomResizedCrop.scale: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"RandomResizedCrop","height":8,"width":8,"scale":[0,1],"ratio":[2,1]})",
                 "RandomResizedCrop.ratio: invalid range (2.0, 1.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"RandomResizedCrop","height":8,"width":8,"scale":[0,1]})",
                 "RandomResizedCrop: scale and ratio must be positive"},
        JsonCase{R"({"type":"RandomResizedCrop","height":8,"width":8,"ratio":[-1,1]})",
                 "RandomResizedCrop: scale and ratio must be positive"},
        JsonCase{R"({"type":"RandomResizedCrop","height":8,"width":8})", kPass},
        JsonCase{R"({"type":"Resize","height":0,"width":0})", "Resize: height and width must be > 0, got 0x0"},
        JsonCase{R"({"type":"Resize","height":5,"width":2000000})",
                 "Resize.width = 2000000 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"Resize","height":1,"width":1})", kPass},
        JsonCase{R"({"type":"LongestMaxSize","max_size":[]})", "LongestMaxSize.max_size must be non-empty and > 0"},
        JsonCase{R"({"type":"SmallestMaxSize","max_size":[1048577,0]})",
                 "SmallestMaxSize.max_size must be non-empty and > 0"},
        JsonCase{R"({"type":"LongestMaxSize","max_size":[512,1048577,1048578]})",
                 "LongestMaxSize.max_size = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"SmallestMaxSize","max_size":1048576})", kPass}));

// PadIfNeeded checks fills first, even with a zero divisor present. Next it requires divisors
// above 0, ahead of any size limit. Then it applies the limit in the order min_height, min_width,
// pad_height_divisor, pad_width_divisor. Null divisors pass. Rotate checks its limit range before
// fills and fills before the fit_output/crop_border rule; [0,1e20] passes, so angles have no upper
// bound. Perspective checks its range, then that scale is non-negative, then fills.
// ElasticTransform reports alpha and sigma together in one message, and any positive sigma, even
// 1e-300, passes.
INSTANTIATE_TEST_SUITE_P(
    PadAndWarps, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"PadIfNeeded","fill":[],"pad_height_divisor":0})", "PadIfNeeded.fill must not be empty"},
        JsonCase{R"({"type":"PadIfNeeded","fill_mask":[]})", "PadIfNeeded (fill_mask).fill must not be empty"},
        JsonCase{R"({"type":"PadIfNeeded","pad_height_divisor":0,"min_height":2000000})",
                 "PadIfNeeded: divisors must be > 0"},
        JsonCase{R"({"type":"PadIfNeeded","pad_width_divisor":0})", "PadIfNeeded: divisors must be > 0"},
        JsonCase{R"({"type":"PadIfNeeded","pad_height_divisor":null,"pad_width_divisor":null})", kPass},
        JsonCase{R"({"type":"PadIfNeeded","min_height":1048577,"min_width":1048577})",
                 "PadIfNeeded.min_height = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"PadIfNeeded","min_width":1048577,"pad_height_divisor":1048577})",
                 "PadIfNeeded.min_width = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"PadIfNeeded","pad_height_divisor":1048577,"pad_width_divisor":1048577})",
                 "PadIfNeeded.pad_height_divisor = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"PadIfNeeded","pad_width_divisor":1048577})",
                 "PadIfNeeded.pad_width_divisor = 1048577 exceeds kavro' limit of 1048576 px"},
        JsonCase{R"({"type":"PadIfNeeded","min_height":1048576,"pad_width_divisor":1048576})", kPass},
        JsonCase{R"({"type":"Rotate","limit":[1,0],"fill":[]})",
                 "Rotate.limit: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Rotate","limit":[0,1e20]})", kPass},
        JsonCase{R"({"type":"Rotate","fill_mask":[],"fit_output":true,"crop_border":true})",
                 "Rotate (fill_mask).fill must not be empty"},
        JsonCase{R"({"type":"Rotate","fit_output":true,"crop_border":true})",
                 "Rotate: fit_output and crop_border are mutually exclusive"},
        JsonCase{R"({"type":"Rotate","crop_border":true})", kPass},
        // Affine: ranges in field order, then scale, then shear, then fills.
        JsonCase{R"({"type":"Affine","scale_y":[2,1],"translate_x":[2,1]})",
                 "Affine.scale_y: invalid range (2.0, 1.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Affine","scale_x":[0,1],"shear_y":[2,1]})",
                 "Affine.shear_y: invalid range (2.0, 1.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Affine","translate_y":[0.5,-0.5]})",
                 "Affine.translate_y: invalid range (0.5, -0.5) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Affine","rotate":[10,-10]})",
                 "Affine.rotate: invalid range (10.0, -10.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Affine","scale_y":[0,1],"shear_x":[-90,0]})", "Affine: scale must be > 0"},
        JsonCase{R"({"type":"Affine","shear_x":[-90,0],"fill":[]})", "Affine: |shear| must be < 90 degrees"},
        JsonCase{R"({"type":"Affine","shear_y":[0,90]})", "Affine: |shear| must be < 90 degrees"},
        JsonCase{R"({"type":"Affine","shear_x":[-89.9,89.9],"shear_y":[-89.9,0]})", kPass},
        JsonCase{R"({"type":"Affine","fill_mask":[]})", "Affine (fill_mask).fill must not be empty"},
        JsonCase{R"({"type":"ShiftScaleRotate","shift_limit_y":[0.1,0],"scale_limit":[0,1]})",
                 "ShiftScaleRotate.shift_limit_y: invalid range (0.1, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"ShiftScaleRotate","rotate_limit":[45,-45]})",
                 "ShiftScaleRotate.rotate_limit: invalid range (45.0, -45.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"ShiftScaleRotate","scale_limit":[0.0,1.1],"fill":[]})",
                 "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        JsonCase{R"({"type":"ShiftScaleRotate","scale_limit":[-0.1,0.1]})",
                 "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        JsonCase{R"({"type":"ShiftScaleRotate","scale_limit":[0.5,1.5]})", kPass},
        JsonCase{R"({"type":"ShiftScaleRotate","fill":[]})", "ShiftScaleRotate.fill must not be empty"},
        JsonCase{R"({"type":"Perspective","scale":[0.1,0.05]})",
                 "Perspective.scale: invalid range (0.1, 0.05) (need finite lo <= hi)"},
        JsonCase{R"({"type":"Perspective","scale":[-0.1,0.1],"fill":[]})", "Perspective.scale must be >= 0"},
        JsonCase{R"({"type":"Perspective","scale":[0,0],"fill_mask":[]})",
                 "Perspective (fill_mask).fill must not be empty"},
        JsonCase{R"({"type":"ElasticTransform","sigma":0,"fill":[]})",
                 "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=1, sigma=0)"},
        JsonCase{R"({"type":"ElasticTransform","alpha":-2.5,"sigma":-0.5})",
                 "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=-2.5, sigma=-0.5)"},
        JsonCase{R"({"type":"ElasticTransform","alpha":0,"sigma":1e-300})", kPass},
        JsonCase{R"({"type":"ElasticTransform","fill":[]})", "ElasticTransform.fill must not be empty"}));

INSTANTIATE_TEST_SUITE_P(
    Colour, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"ColorJitter","brightness":[1.2,0.8]})",
                 "ColorJitter.brightness: invalid range (1.2, 0.8) (need finite lo <= hi)"},
        // Each factor's range and sign before the next factor.
        JsonCase{R"({"type":"ColorJitter","brightness":[-1,1],"contrast":[2,1]})",
                 "ColorJitter.brightness: factors must be >= 0"},
        JsonCase{R"({"type":"ColorJitter","contrast":[-0.1,1]})", "ColorJitter.contrast: factors must be >= 0"},
        JsonCase{R"({"type":"ColorJitter","saturation":[3,2],"hue":[1,0]})",
                 "ColorJitter.saturation: invalid range (3.0, 2.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"ColorJitter","saturation":[-0.5,-0.1]})", "ColorJitter.saturation: factors must be >= 0"},
        JsonCase{R"({"type":"ColorJitter","hue":[0.5,0.4]})",
                 "ColorJitter.hue: invalid range (0.5, 0.4) (need finite lo <= hi)"},
        JsonCase{R"({"type":"ColorJitter","hue":[-0.6,0.6]})", "ColorJitter.hue must lie in [-0.5, 0.5]"},
        JsonCase{R"({"type":"ColorJitter","hue":[0,0.51]})", "ColorJitter.hue must lie in [-0.5, 0.5]"},
        JsonCase{R"({"type":"ColorJitter","brightness":[0,0],"hue":[-0.5,0.5]})", kPass},
        JsonCase{R"({"type":"RandomBrightnessContrast","brightness_limit":[0.2,-0.2],"contrast_limit":[1,0]})",
                 "RandomBrightnessContrast.brightness_limit: invalid range (0.2, -0.2) (need finite lo <= hi)"},
        JsonCase{R"({"type":"RandomBrightnessContrast","contrast_limit":[0.3,0.2]})",
                 "RandomBrightnessContrast.contrast_limit: invalid range (0.3, 0.2) (need finite lo <= hi)"},
        JsonCase{R"({"type":"HueSaturationValue","hue_shift_limit":[1,0],"val_shift_limit":[1,0]})",
                 "HueSaturationValue.hue_shift_limit: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"HueSaturationValue","sat_shift_limit":[30,-30]})",
                 "HueSaturationValue.sat_shift_limit: invalid range (30.0, -30.0) (need finite lo <= hi)"},
        // The debug form switches to exponent notation at 1e16 and below 1e-4.
        JsonCase{R"({"type":"HueSaturationValue","val_shift_limit":[1e20,0.00001]})",
                 "HueSaturationValue.val_shift_limit: invalid range (1e20, 1e-5) (need finite lo <= hi)"},
        JsonCase{R"({"type":"HueSaturationValue","val_shift_limit":[0,1e20]})", kPass},
        JsonCase{R"({"type":"RandomGamma","gamma_limit":[120,80]})",
                 "RandomGamma.gamma_limit: invalid range (120.0, 80.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"RandomGamma","gamma_limit":[0,120]})", "RandomGamma.gamma_limit must be > 0"},
        JsonCase{R"({"type":"RandomGamma","gamma_limit":[0.001,0.001]})", kPass}));

// CLAHE checks the clip range, then a combined rule (clip at least 0 and both tile counts
// positive), then at most 256 tiles per axis. [300,0] therefore reports the empty grid, not the
// 256 limit. GaussNoise checks both ranges before the std sign, so a bad mean_range is reported
// first. noise_scale_factor must lie in (0, 1], which excludes 0 and 1.5 and admits 0.25.
INSTANTIATE_TEST_SUITE_P(
    EqualisationNoiseGray, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"CLAHE","clip_limit":[4,1],"tile_grid_size":[0,0]})",
                 "CLAHE.clip_limit: invalid range (4.0, 1.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"CLAHE","clip_limit":[-1,4]})", "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        JsonCase{R"({"type":"CLAHE","tile_grid_size":[0,8]})",
                 "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        JsonCase{R"({"type":"CLAHE","tile_grid_size":[300,0]})",
                 "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        JsonCase{R"({"type":"CLAHE","tile_grid_size":[8,257]})", "CLAHE.tile_grid_size: at most 256 tiles per axis"},
        JsonCase{R"({"type":"CLAHE","tile_grid_size":[257,8]})", "CLAHE.tile_grid_size: at most 256 tiles per axis"},
        JsonCase{R"({"type":"CLAHE","clip_limit":[0,0],"tile_grid_size":[256,1]})", kPass},
        JsonCase{R"({"type":"GaussNoise","std_range":[0.5,0.1]})",
                 "GaussNoise.std_range: invalid range (0.5, 0.1) (need finite lo <= hi)"},
        JsonCase{R"({"type":"GaussNoise","std_range":[-0.1,0.1],"mean_range":[1,0]})",
                 "GaussNoise.mean_range: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"GaussNoise","std_range":[-0.1,0.1]})",
                 "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        JsonCase{R"({"type":"GaussNoise","noise_scale_factor":0})",
                 "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        JsonCase{R"({"type":"GaussNoise","noise_scale_factor":1.5})",
                 "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        JsonCase{R"({"type":"GaussNoise","std_range":[0,0],"noise_scale_factor":0.25})", kPass},
        JsonCase{R"({"type":"ToGray","num_output_channels":0})", "ToGray.num_output_channels must be > 0"},
        JsonCase{R"({"type":"ToGray","num_output_channels":1})", kPass}));

// CoarseDropout's hole count reports "lo > hi" without the values and is checked before fills; up
// to 4096 holes are allowed, and [0,0] passes. fill comes before fill_mask, and a null fill_mask
// passes. The hole ranges are checked before their signs. fill may be a list, a number or a mode
// name. The mode name is checked after everything else and matched case-sensitively, and an
// unknown name is quoted with its control characters escaped.
INSTANTIATE_TEST_SUITE_P(
    CoarseDropout, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"CoarseDropout","num_holes_range":[3,2],"fill":[]})",
                 "CoarseDropout.num_holes_range: lo > hi"},
        JsonCase{R"({"type":"CoarseDropout","num_holes_range":[1,4097]})",
                 "CoarseDropout.num_holes_range: at most 4096 holes"},
        JsonCase{R"({"type":"CoarseDropout","num_holes_range":[4096,4096]})", kPass},
        JsonCase{R"({"type":"CoarseDropout","num_holes_range":[0,0]})", kPass},
        JsonCase{R"({"type":"CoarseDropout","fill":[],"fill_mask":[]})", "CoarseDropout.fill must not be empty"},
        JsonCase{R"({"type":"CoarseDropout","fill_mask":[],"hole_height_range":[1,0]})",
                 "CoarseDropout (fill_mask).fill must not be empty"},
        JsonCase{R"({"type":"CoarseDropout","fill_mask":null})", kPass},
        JsonCase{R"({"type":"CoarseDropout","hole_height_range":[0.2,0.1],"hole_width_range":[1,0]})",
                 "CoarseDropout.hole_height_range: invalid range (0.2, 0.1) (need finite lo <= hi)"},
        JsonCase{R"({"type":"CoarseDropout","hole_height_range":[-1,0],"hole_width_range":[1,0]})",
                 "CoarseDropout.hole_width_range: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"CoarseDropout","hole_width_range":[-0.1,0.1]})", "CoarseDropout: hole sizes must be >= 0"},
        // The mode name is checked last, and exactly.
        JsonCase{R"({"type":"CoarseDropout","fill":"Random","hole_height_range":[-1,0]})",
                 "CoarseDropout: hole sizes must be >= 0"},
        JsonCase{R"({"type":"CoarseDropout","fill":"Random"})",
                 R"(CoarseDropout.fill: unsupported mode "Random" (use a value, "random" or "random_uniform"))"},
        JsonCase{R"({"type":"CoarseDropout","fill":""})",
                 R"(CoarseDropout.fill: unsupported mode "" (use a value, "random" or "random_uniform"))"},
        JsonCase{R"({"type":"CoarseDropout","fill":"a\"b\\c\n\t\r\u0000\u0001\u007f\u0085é"})",
                 R"(CoarseDropout.fill: unsupported mode "a\"b\\c\n\t\r\0\u{1}\u{7f}\u{85}é" (use a value, "random" or "random_uniform"))"},
        JsonCase{R"({"type":"CoarseDropout","fill":"random_uniform","fill_mask":[0]})", kPass},
        JsonCase{R"({"type":"CoarseDropout","fill":"random"})", kPass},
        JsonCase{R"({"type":"CoarseDropout","fill":255})", kPass}));

INSTANTIATE_TEST_SUITE_P(
    NormalizeAndBlur, ValidateJson,
    ::testing::Values(
        JsonCase{R"({"type":"Normalize","mean":[],"std":[0]})", "Normalize: mean/std must not be empty"},
        JsonCase{R"({"type":"Normalize","std":[]})", "Normalize: mean/std must not be empty"},
        JsonCase{R"({"type":"Normalize","std":[0.5,-0.0]})", "Normalize: std and max_pixel_value must be non-zero"},
        JsonCase{R"({"type":"Normalize","max_pixel_value":0})", "Normalize: std and max_pixel_value must be non-zero"},
        JsonCase{R"({"type":"Normalize","mean":[-3],"std":[-1],"max_pixel_value":-1})", kPass},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[7,3],"sigma_limit":[1,0]})",
                 "GaussianBlur.blur_limit: lo > hi"},
        JsonCase{R"({"type":"GaussianBlur","sigma_limit":[3,1]})",
                 "GaussianBlur.sigma_limit: invalid range (3.0, 1.0) (need finite lo <= hi)"},
        JsonCase{R"({"type":"GaussianBlur","sigma_limit":[-0.5,1],"blur_limit":[3,3]})",
                 "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        JsonCase{R"({"type":"GaussianBlur","sigma_limit":[0,0]})", "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[0,3],"sigma_limit":[0,0]})", kPass},
        // The kernel-size limit comes after the sigma checks.
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[3,1025],"sigma_limit":[-1,1]})",
                 "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[3,1025]})", "GaussianBlur.blur_limit: kernel sizes up to 1023"},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[1023,1023],"sigma_limit":[0.5,1000]})", kPass},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[0,0],"sigma_limit":[0.5,146]})", kPass},
        JsonCase{R"({"type":"GaussianBlur","blur_limit":[0,0],"sigma_limit":[0.5,146.3]})",
                 "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= 1023 "
                 "(sigma <= 146)"},
        // 3.5 times this overflows to infinity, which counts as too large.
        JsonCase{R"({"type":"GaussianBlur","sigma_limit":[0.5,1.7976931348623157e308]})",
                 "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= 1023 "
                 "(sigma <= 146)"}));

// Values JSON cannot write: NaN and the infinities, in records built directly.
struct BuiltCase {
    // Used by the name generator at the end of NonFinite as the test's name. Gtest requires each
    // such name to be unique and made of letters, digits or underscores.
    const char* name;
    // Called in the test body, so each run validates a freshly built record.
    std::function<Transform()> make;
    std::string expected;
};

// The name is all that identifies a case in output, because the std::function has no useful
// printed form.
void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

class ValidateBuilt : public ::testing::TestWithParam<BuiltCase> {};

// No read step, so NaN and infinities reach validate_transform directly. The result still goes
// through validation_message's kind check.
TEST_P(ValidateBuilt, GivesExactMessage) { EXPECT_EQ(validation_message(GetParam().make()), GetParam().expected); }

// Builds a default R, applies `edit`, and wraps it as a Transform. Defaults fill every field the
// edit leaves alone: ElasticSigmaNaN's message shows the default alpha=1, and ElasticAlphaInf's
// shows sigma=50.
template <class R, class F>
std::function<Transform()> built(F&& edit) {
    // `edit` is captured by copy, so the returned function can be called after the table's
    // temporary lambda is gone.
    return [edit] {
        R r;
        edit(r);
        // The edited record is moved into the Transform.
        return Transform(std::move(r));
    };
}

// A RandomCrop with a valid 4x4 size, so that the fill is the first thing that can fail.
Transform crop_with_fill(std::vector<double> fill) {
    RandomCrop r;
    // Chained assignment sets both sizes to 4.
    r.height = r.width = 4;
    r.fill = std::move(fill);
    // Returned through Transform's conversion from RandomCrop.
    return r;
}

// NaN prints as "NaN" and infinity as "inf", with a leading minus when negative. -0.0 as a
// probability passes. Fill lists are printed whole in the debug number form, e.g. 255.0, 1e20,
// 1e-5. A NaN noise_scale_factor fails the (0, 1] rule. Each case's name field becomes its test
// name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    NonFinite, ValidateBuilt,
    ::testing::Values(
        BuiltCase{"FlipPNaN", built<HorizontalFlip>([](auto& r) { r.p = kNaN; }),
                  "HorizontalFlip.p must be in [0, 1], got NaN"},
        BuiltCase{"FlipPInf", built<VerticalFlip>([](auto& r) { r.p = kInf; }), "VerticalFlip.p must be in [0, 1], got inf"},
        BuiltCase{"FlipPNegZero", built<Transpose>([](auto& r) { r.p = -0.0; }), ""},
        // The composition's own probability is checked before its children.
        BuiltCase{"ComposePNaN",
                  built<Compose>([](auto& r) {
                      // A NaN probability on the composition itself, alongside a child that would
                      // also fail.
                      r.p = kNaN;
                      HorizontalFlip bad;
                      // This child's p of 2 would be reported if the children were checked first;
                      // the expected message shows they are not.
                      bad.p = 2;
                      // The flip is stored as a Transform in the composition's children.
                      r.transforms.emplace_back(bad);
                  }),
                  "Compose.p must be in [0, 1], got NaN"},
        BuiltCase{"RangeLoNaN", built<Rotate>([](auto& r) { r.limit = {kNaN, 1.0}; }),
                  "Rotate.limit: invalid range (NaN, 1.0) (need finite lo <= hi)"},
        BuiltCase{"RangeHiInf", built<ColorJitter>([](auto& r) { r.brightness = {0.0, kInf}; }),
                  "ColorJitter.brightness: invalid range (0.0, inf) (need finite lo <= hi)"},
        BuiltCase{"RangeBothInf", built<RandomBrightnessContrast>([](auto& r) { r.contrast_limit = {-kInf, kInf}; }),
                  "RandomBrightnessContrast.contrast_limit: invalid range (-inf, inf) (need finite lo <= hi)"},
        BuiltCase{"FillNaN", [] { return crop_with_fill({0.0, kNaN}); },
                  "RandomCrop.fill must be finite, got [0.0, NaN]"},
        BuiltCase{"FillInfWholeList", [] { return crop_with_fill({-kInf, 255.0, 1e20, 0.00001}); },
                  "RandomCrop.fill must be finite, got [-inf, 255.0, 1e20, 1e-5]"},
        BuiltCase{"FillMaskInf",
                  built<PadIfNeeded>([](auto& r) { r.fill_mask = {1.5, kInf}; }),
                  "PadIfNeeded (fill_mask).fill must be finite, got [1.5, inf]"},
        BuiltCase{"ElasticAlphaInf", built<ElasticTransform>([](auto& r) { r.alpha = kInf; }),
                  "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=inf, sigma=50)"},
        BuiltCase{"ElasticSigmaNaN", built<ElasticTransform>([](auto& r) { r.sigma = kNaN; }),
                  "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=1, sigma=NaN)"},
        BuiltCase{"ElasticSigmaInf", built<ElasticTransform>([](auto& r) { r.sigma = kInf; }),
                  "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=1, sigma=inf)"},
        BuiltCase{"NoiseScaleNaN", built<GaussNoise>([](auto& r) { r.noise_scale_factor = kNaN; }),
                  "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        BuiltCase{"DropoutFillNaN",
                  built<CoarseDropout>([](auto& r) { r.fill.v = std::vector<double>{kNaN}; }),
                  "CoarseDropout.fill must be finite, got [NaN]"},
        BuiltCase{"DropoutFillMaskNaN",
                  built<CoarseDropout>([](auto& r) { r.fill_mask = std::vector<double>{kNaN}; }),
                  "CoarseDropout (fill_mask).fill must be finite, got [NaN]"},
        // NaN is not zero, so it reaches the finiteness rule.
        BuiltCase{"NormalizeStdNaN", built<Normalize>([](auto& r) { r.std = {kNaN}; }),
                  "Normalize: mean, std and max_pixel_value must be finite"},
        BuiltCase{"NormalizeMeanInf", built<Normalize>([](auto& r) { r.mean = {0.5, -kInf}; }),
                  "Normalize: mean, std and max_pixel_value must be finite"},
        BuiltCase{"NormalizeMaxNaN", built<Normalize>([](auto& r) { r.max_pixel_value = kNaN; }),
                  "Normalize: mean, std and max_pixel_value must be finite"},
        BuiltCase{"NormalizeZeroBeforeFinite",
                  built<Normalize>([](auto& r) {
                      // std is zero and mean is NaN in the same record. The zero rule is reported,
                      // so it runs before the finiteness rule.
                      r.std = {0.0};
                      r.mean = {kNaN};
                  }),
                  "Normalize: std and max_pixel_value must be non-zero"},
        BuiltCase{"BlurSigmaInf", built<GaussianBlur>([](auto& r) { r.sigma_limit = {0.5, kInf}; }),
                  "GaussianBlur.sigma_limit: invalid range (0.5, inf) (need finite lo <= hi)"}),
    [](const ::testing::TestParamInfo<BuiltCase>& info) { return std::string(info.param.name); });

// Every variant with its defaults (and the required sizes) passes.
TEST(Validate, DefaultsOfEveryVariantPass) {
    // One record per variant, with required sizes set to 1, the smallest allowed. SomeOf gets one
    // child because its default n of 1 may not exceed the child count; the SomeOf table shows an
    // empty list failing with "n = 1 > 0". LongestMaxSize takes a bare number and SmallestMaxSize
    // a list, covering both forms.
    const char* texts[] = {
        R"({"type":"Compose","transforms":[]})",       R"({"type":"OneOf","transforms":[]})",
        R"({"type":"SomeOf","transforms":[{"type":"Transpose"}]})", R"({"type":"Sequential","transforms":[]})",
        R"({"type":"HorizontalFlip"})",                 R"({"type":"VerticalFlip"})",
        R"({"type":"Transpose"})",                      R"({"type":"RandomRotate90"})",
        R"({"type":"RandomCrop","height":1,"width":1})", R"({"type":"CenterCrop","height":1,"width":1})",
        R"({"type":"RandomResizedCrop","height":1,"width":1})", R"({"type":"Resize","height":1,"width":1})",
        R"({"type":"LongestMaxSize","max_size":1})",    R"({"type":"SmallestMaxSize","max_size":[1,2]})",
        R"({"type":"PadIfNeeded"})",                    R"({"type":"Rotate"})",
        R"({"type":"Affine"})",                         R"({"type":"ShiftScaleRotate"})",
        R"({"type":"Perspective"})",                    R"({"type":"ElasticTransform"})",
        R"({"type":"ColorJitter"})",                    R"({"type":"RandomBrightnessContrast"})",
        R"({"type":"HueSaturationValue"})",             R"({"type":"RandomGamma"})",
        R"({"type":"CLAHE"})",                          R"({"type":"GaussNoise"})",
        R"({"type":"ToGray"})",                         R"({"type":"CoarseDropout"})",
        R"({"type":"Normalize"})",                      R"({"type":"GaussianBlur"})"};
    // The text is streamed so a failure names the variant whose defaults were rejected.
    for (const char* text : texts) EXPECT_EQ(validate_json(text), "") << text;
}

// The depth handed in counts: a leaf is fine at any depth, a composition
// only up to 32.
TEST(Validate, DepthArgumentBoundsCompositionsOnly) {
    // Depth 32 is the deepest at which a composition is accepted.
    EXPECT_TRUE(validate_transform(Transform(Compose{}), 32).ok());
    // OneOf at 33 fails, showing the bound covers every composition kind, not only Compose.
    Status deep = validate_transform(Transform(OneOf{}), 33);
    // ASSERT stops the test here, so error() is read only from a failed status.
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "compositions are nested more than 32 levels deep");
    // A leaf passes even at depth 1000, so depth is never checked for leaves.
    EXPECT_TRUE(validate_transform(Transform(HorizontalFlip{}), 1000).ok());
}

}  // namespace
