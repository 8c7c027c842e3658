// Writing specifications back as JSON: key order, value forms, number text,
// string escapes, and the round trip through the readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

using namespace kavro;

namespace {

// NaN and infinity are used to show that the writer emits non-finite floats as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// On a parse failure, the EXPECT records the error text and a default-constructed Transform is
// returned. The test then goes on and fails at its text comparison instead of stopping.
Transform read_ok(const std::string& text) {
    auto r = read_transform_text(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : Transform{};
}

// write_transform_json appends, so starting from an empty string yields only this transform's
// text.
std::string write_transform(const Transform& t) {
    std::string out;
    write_transform_json(out, t);
    return out;
}

// Read then write: both the exact-text cases and the fixed-point checks are built on this.
std::string rewrite(const std::string& text) { return write_transform(read_ok(text)); }

// in is input text in either form; want is the exact text the writer must produce.
struct WriteCase {
    const char* in;
    const char* want;
};
// Names each parameterised case by its input text in test output.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.in; }

// ---- One transform, read then written ----------------------------------------

class WriteTransform : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTransform, GivesExactText) { EXPECT_EQ(rewrite(GetParam().in), GetParam().want); }

// Each absent field is written with its default in declaration order, and p's default depends on
// the type (0.5 for HorizontalFlip, 1.0 for Compose). Numeric tags index the variant list: [4,
// 0.3] reads as HorizontalFlip with p 0.3, and {"type": 5} reads as VerticalFlip. Scalars widen:
// fill 0 becomes [0.0] and max_size 512 becomes [512]. Enum spellings and object forms such as
// {"reflect_101":null} are written as "reflect101". Empty lists, zero grid sizes and the uint64
// maximum are kept as given.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WriteTransform,
    ::testing::Values(
        WriteCase{R"({"type":"HorizontalFlip"})", R"({"type":"HorizontalFlip","p":0.5})"},
        WriteCase{R"( [ "HorizontalFlip" ] )", R"({"type":"HorizontalFlip","p":0.5})"},
        WriteCase{R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}]})",
                  R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0.5},{"type":"VerticalFlip","p":0.5}],"p":0.5})"},
        WriteCase{R"({"type":"Compose","transforms":[]})", R"({"type":"Compose","transforms":[],"p":1.0})"},
        WriteCase{R"({"type":"Compose","transforms":[[4, 0.3], {"type": 5}]})",
                  R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.3},{"type":"VerticalFlip","p":0.5}],"p":1.0})"},
        WriteCase{R"({"type":"Rotate","border_mode":"reflect_101"})",
                  R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"reflect101","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":0.5})"},
        WriteCase{R"({"type":"Rotate","border_mode":{"reflect_101":null},"fill":0,"fill_mask":255,"limit":[-1,1]})",
                  R"({"type":"Rotate","limit":[-1.0,1.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"reflect101","fill":[0.0],"fill_mask":[255.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":0.5})"},
        WriteCase{R"({"type":"LongestMaxSize","max_size":512})",
                  R"({"type":"LongestMaxSize","max_size":[512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
        WriteCase{R"({"type":"PadIfNeeded","min_height":100,"min_width":100})",
                  R"({"type":"PadIfNeeded","min_height":100,"min_width":100,"pad_height_divisor":null,"pad_width_divisor":null,"position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
        WriteCase{R"({"type":"PadIfNeeded","pad_height_divisor":null,"pad_width_divisor":32,"fill":[]})",
                  R"({"type":"PadIfNeeded","min_height":0,"min_width":0,"pad_height_divisor":null,"pad_width_divisor":32,"position":"center","border_mode":"constant","fill":[],"fill_mask":[0.0],"p":1.0})"},
        WriteCase{R"({"type":"CoarseDropout","fill":"random"})",
                  R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":"random","fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        WriteCase{R"({"type":"CoarseDropout"})",
                  R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[0.0],"fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        WriteCase{R"({"type":"CoarseDropout","fill":255,"fill_mask":0})",
                  R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[255.0],"fill_mask":[0.0],"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        // A fill mode is free text; it is written with the string escapes.
        WriteCase{R"({"type":"CoarseDropout","fill":"a\"b\\c\n\u0001é"})",
                  R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":"a\"b\\c\n\u0001é","fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        WriteCase{R"({"type":"ToGray","method":{"max":{}},"num_output_channels":18446744073709551615})",
                  R"({"type":"ToGray","num_output_channels":18446744073709551615,"method":"max","p":0.5})"},
        WriteCase{R"({"type":"CLAHE","tile_grid_size":[0,4]})",
                  R"({"type":"CLAHE","clip_limit":[1.0,4.0],"tile_grid_size":[0,4],"p":0.5})"},
        WriteCase{R"({"type":"Normalize","mean":[],"std":[1]})",
                  R"({"type":"Normalize","mean":[],"std":[1.0],"max_pixel_value":255.0,"normalization":"standard","p":1.0})"}));

// The writer's number text, wherever a float sits in a record.
INSTANTIATE_TEST_SUITE_P(
    NumberText, WriteTransform,
    ::testing::Values(
        WriteCase{R"({"type":"HorizontalFlip","p":1})", R"({"type":"HorizontalFlip","p":1.0})"},
        WriteCase{R"({"type":"HorizontalFlip","p":0.1})", R"({"type":"HorizontalFlip","p":0.1})"},
        WriteCase{R"({"type":"HorizontalFlip","p":0.30000000000000004})",
                  R"({"type":"HorizontalFlip","p":0.30000000000000004})"},
        WriteCase{R"({"type":"HorizontalFlip","p":-0})", R"({"type":"HorizontalFlip","p":-0.0})"},
        WriteCase{R"({"type":"HorizontalFlip","p":-0.0})", R"({"type":"HorizontalFlip","p":-0.0})"},
        WriteCase{R"({"type":"HorizontalFlip","p":0.001234})", R"({"type":"HorizontalFlip","p":0.001234})"},
        WriteCase{R"({"type":"HorizontalFlip","p":1e-5})", R"({"type":"HorizontalFlip","p":0.00001})"},
        WriteCase{R"({"type":"HorizontalFlip","p":0.000001})", R"({"type":"HorizontalFlip","p":1e-6})"},
        WriteCase{R"({"type":"HorizontalFlip","p":12.34})", R"({"type":"HorizontalFlip","p":12.34})"},
        WriteCase{R"({"type":"HorizontalFlip","p":1e2})", R"({"type":"HorizontalFlip","p":100.0})"},
        WriteCase{R"({"type":"HorizontalFlip","p":1e15})", R"({"type":"HorizontalFlip","p":1000000000000000.0})"},
        WriteCase{R"({"type":"HorizontalFlip","p":10000000000000000})", R"({"type":"HorizontalFlip","p":1e+16})"},
        WriteCase{R"({"type":"HorizontalFlip","p":-1.5e-7})", R"({"type":"HorizontalFlip","p":-1.5e-7})"},
        WriteCase{R"({"type":"HorizontalFlip","p":5e-324})", R"({"type":"HorizontalFlip","p":5e-324})"},
        WriteCase{R"({"type":"RandomGamma","gamma_limit":[-3,1e300]})",
                  R"({"type":"RandomGamma","gamma_limit":[-3.0,1e+300],"p":0.5})"},
        WriteCase{R"({"type":"Normalize","mean":[0.1,0.2,0.30000000000000004],"std":[5e-1]})",
                  R"({"type":"Normalize","mean":[0.1,0.2,0.30000000000000004],"std":[0.5],"max_pixel_value":255.0,"normalization":"standard","p":1.0})"}));

TEST(WriteTransform, NonFiniteFloatsAreWrittenAsNull) {
    // Only the listed fields are changed; every other field is written at the Rotate default, as
    // in kDefaults. NaN and both infinities become null in pairs, in lists and in p, while the
    // finite 1.0 beside them keeps its number text.
    Rotate rotate;
    rotate.limit = {kNaN, -kInf};
    rotate.fill = {1.0, kNaN, kInf};
    rotate.p = kInf;
    EXPECT_EQ(write_transform(Transform{rotate}),
              R"({"type":"Rotate","limit":[null,null],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[1.0,null,null],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":null})");

    // A single non-finite scalar field becomes null and the rest keeps its defaults.
    ElasticTransform elastic;
    elastic.alpha = kNaN;
    EXPECT_EQ(write_transform(Transform{elastic}),
              R"({"type":"ElasticTransform","alpha":null,"sigma":50.0,"interpolation":"linear","mask_interpolation":"nearest","approximate":false,"same_dxdy":false,"noise_distribution":"gaussian","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})");

    CoarseDropout dropout;
    // fill_mask is optional and is written as null when absent. A present list holding -inf is
    // written as [null], so an absent list and a list of one non-finite value give different text.
    dropout.fill_mask = std::vector<double>{-kInf};
    EXPECT_EQ(write_transform(Transform{dropout}),
              R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[0.0],"fill_mask":[null],"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})");
}

// The writer appends and does not clear. The "[1," already in the buffer stays in front, which
// lets a caller build an array element by element.
TEST(WriteTransform, AppendsToWhatTheBufferHolds) {
    std::string out = "[1,";
    write_transform_json(out, Transform{HorizontalFlip{}});
    EXPECT_EQ(out, R"([1,{"type":"HorizontalFlip","p":0.5})");
}

// ---- Every variant: defaults, declaration order, both forms ------------------

struct DefaultsCase {
    // Type name, also used as the array tag.
    const char* type;
    // Text spliced in after "type"; empty when the variant has no required fields.
    const char* required_members;   // object form, after "type"
    // Positional values after the tag, in declaration order; for example "64,32" is height then
    // width.
    const char* required_elements;  // array form, after the tag
    // Canonical text that both forms must produce.
    const char* want;
};
void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << c.type; }

class WriteDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(WriteDefaults, BothFormsGiveEveryFieldInDeclarationOrder) {
    const auto& c = GetParam();
    // An empty required part means no leading comma. RandomCrop gives
    // {"type":"RandomCrop","height":64,"width":32} and ["RandomCrop",64,32].
    const std::string members = *c.required_members ? std::string(",") + c.required_members : "";
    const std::string elements = *c.required_elements ? std::string(",") + c.required_elements : "";
    const std::string object_text = std::string(R"({"type":")") + c.type + "\"" + members + "}";
    const std::string array_text = std::string(R"([")") + c.type + "\"" + elements + "]";
    // CenterCrop supplies width before height in its object form, yet the expected text lists
    // height first, so output follows declaration order rather than input order.
    EXPECT_EQ(rewrite(object_text), c.want) << object_text;
    EXPECT_EQ(rewrite(array_text), c.want) << array_text;
}

// Rows must stay in the index order of kTransformNames, which CoverEveryVariantInIndexOrder
// checks. The numeric tags 4 and 5 in the edge cases rely on that same order.
const DefaultsCase kDefaults[] = {
    {"Compose", R"("transforms":[])", "[]", R"({"type":"Compose","transforms":[],"p":1.0})"},
    {"OneOf", R"("transforms":[])", "[]", R"({"type":"OneOf","transforms":[],"p":0.5})"},
    {"SomeOf", R"("transforms":[])", "[]", R"({"type":"SomeOf","transforms":[],"n":1,"replace":false,"p":1.0})"},
    {"Sequential", R"("transforms":[])", "[]", R"({"type":"Sequential","transforms":[],"p":0.5})"},
    {"HorizontalFlip", "", "", R"({"type":"HorizontalFlip","p":0.5})"},
    {"VerticalFlip", "", "", R"({"type":"VerticalFlip","p":0.5})"},
    {"Transpose", "", "", R"({"type":"Transpose","p":0.5})"},
    {"RandomRotate90", "", "", R"({"type":"RandomRotate90","p":1.0})"},
    {"RandomCrop", R"("height":64,"width":32)", "64,32",
     R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {"CenterCrop", R"("width":32,"height":64)", "64,32",
     R"({"type":"CenterCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {"RandomResizedCrop", R"("height":224,"width":112)", "224,112",
     R"({"type":"RandomResizedCrop","height":224,"width":112,"scale":[0.08,1.0],"ratio":[0.75,1.3333333333333333],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {"Resize", R"("height":10,"width":20)", "10,20",
     R"({"type":"Resize","height":10,"width":20,"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {"LongestMaxSize", R"("max_size":512)", "512",
     R"({"type":"LongestMaxSize","max_size":[512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {"SmallestMaxSize", R"("max_size":[256,512])", "[256,512]",
     R"({"type":"SmallestMaxSize","max_size":[256,512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {"PadIfNeeded", "", "",
     R"({"type":"PadIfNeeded","min_height":0,"min_width":0,"pad_height_divisor":null,"pad_width_divisor":null,"position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {"Rotate", "", "",
     R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":0.5})"},
    {"Affine", "", "",
     R"({"type":"Affine","scale_x":[1.0,1.0],"scale_y":[1.0,1.0],"keep_ratio":false,"balanced_scale":false,"translate_x":[0.0,0.0],"translate_y":[0.0,0.0],"translate_px":false,"rotate":[0.0,0.0],"shear_x":[0.0,0.0],"shear_y":[0.0,0.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"p":0.5})"},
    {"ShiftScaleRotate", "", "",
     R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.0625,0.0625],"shift_limit_y":[-0.0625,0.0625],"scale_limit":[0.9,1.1],"rotate_limit":[-45.0,45.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","p":0.5})"},
    {"Perspective", "", "",
     R"({"type":"Perspective","scale":[0.05,0.1],"keep_size":true,"fit_output":false,"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {"ElasticTransform", "", "",
     R"({"type":"ElasticTransform","alpha":1.0,"sigma":50.0,"interpolation":"linear","mask_interpolation":"nearest","approximate":false,"same_dxdy":false,"noise_distribution":"gaussian","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {"ColorJitter", "", "",
     R"({"type":"ColorJitter","brightness":[0.8,1.2],"contrast":[0.8,1.2],"saturation":[0.8,1.2],"hue":[-0.5,0.5],"p":0.5})"},
    {"RandomBrightnessContrast", "", "",
     R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.2,0.2],"contrast_limit":[-0.2,0.2],"brightness_by_max":true,"ensure_safe_range":false,"p":0.5})"},
    {"HueSaturationValue", "", "",
     R"({"type":"HueSaturationValue","hue_shift_limit":[-20.0,20.0],"sat_shift_limit":[-30.0,30.0],"val_shift_limit":[-20.0,20.0],"p":0.5})"},
    {"RandomGamma", "", "", R"({"type":"RandomGamma","gamma_limit":[80.0,120.0],"p":0.5})"},
    {"CLAHE", "", "", R"({"type":"CLAHE","clip_limit":[1.0,4.0],"tile_grid_size":[8,8],"p":0.5})"},
    {"GaussNoise", "", "",
     R"({"type":"GaussNoise","std_range":[0.2,0.44],"mean_range":[0.0,0.0],"per_channel":true,"noise_scale_factor":1.0,"p":0.5})"},
    {"ToGray", "", "", R"({"type":"ToGray","num_output_channels":3,"method":"weighted_average","p":0.5})"},
    {"CoarseDropout", "", "",
     R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[0.0],"fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
    {"Normalize", "", "",
     R"({"type":"Normalize","mean":[0.485,0.456,0.406],"std":[0.229,0.224,0.225],"max_pixel_value":255.0,"normalization":"standard","p":1.0})"},
    {"GaussianBlur", "", "", R"({"type":"GaussianBlur","blur_limit":[0,0],"sigma_limit":[0.5,3.0],"p":0.5})"},
};

INSTANTIATE_TEST_SUITE_P(AllVariants, WriteDefaults, ::testing::ValuesIn(kDefaults));

// A new variant without a row, or a row out of order, fails here. The check compares the count
// against kTransformVariantCount and then each name against kTransformNames[i].
TEST(WriteDefaults, CoverEveryVariantInIndexOrder) {
    ASSERT_EQ(std::size(kDefaults), kTransformVariantCount);
    for (size_t i = 0; i < kTransformVariantCount; ++i) EXPECT_EQ(kDefaults[i].type, kTransformNames[i]);
}

// ---- Round trip ------------------------------------------------------------

// Canonical texts: compact, every field, declaration order, the writer's
// number text. Each must be a fixed point of read-then-write, in the object
// form and in the array form built from the same values.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

// The array form of a transform object: the tag, then the values in the
// order the object lists them.
json::Value array_form(const json::Value& object) {
    json::Array elements;
    // Elements follow the order that as_object iterates. For canonical texts this has to be
    // declaration order, or the positional read would assign values to the wrong fields.
    for (const auto& [key, value] : object.as_object()) {
        // The tag goes to the front wherever "type" sits among the keys; for canonical texts it is
        // already first.
        if (key == "type")
            elements.insert(elements.begin(), value);
        else
            elements.push_back(value);
    }
    return json::Value{std::move(elements)};
}

// There are three checks. The text is a fixed point, a second rewrite is stable, and the array
// form built from the same parsed values reads back to the same text.
TEST_P(RoundTrip, WriteReadWriteIsByteForByte) {
    const std::string text = GetParam();
    const std::string once = rewrite(text);
    EXPECT_EQ(once, text);
    EXPECT_EQ(rewrite(once), once);

    // The array form needs a json::Value to rebuild. read_transform_buffered then reads that
    // value, not text.
    json::Reader reader(text);
    auto parsed = reader.parse_value();
    ASSERT_TRUE(parsed.ok());
    auto from_array = read_transform_buffered(array_form(parsed.value()));
    ASSERT_TRUE(from_array.ok()) << from_array.error().display();
    EXPECT_EQ(write_transform(from_array.value()), text);
}

// One non-default text per variant. It includes edge values the writer must keep: p of -0.0, 1e-7
// and 0.30000000000000004, a height of the uint64 maximum, max_size [0], limits of ±1e+16, an
// empty fill_mask list, and the string fill mode "random".
INSTANTIATE_TEST_SUITE_P(
    AllVariants, RoundTrip,
    ::testing::Values(
        R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.25},{"type":"OneOf","transforms":[{"type":"Transpose","p":0.0}],"p":0.5}],"p":0.75})",
        R"({"type":"OneOf","transforms":[{"type":"VerticalFlip","p":1.0},{"type":"Transpose","p":0.0}],"p":0.9})",
        R"({"type":"SomeOf","transforms":[{"type":"RandomRotate90","p":0.5}],"n":3,"replace":true,"p":0.125})",
        R"({"type":"Sequential","transforms":[{"type":"Compose","transforms":[],"p":1.0}],"p":0.5})",
        R"({"type":"HorizontalFlip","p":0.1})",
        R"({"type":"VerticalFlip","p":0.30000000000000004})",
        R"({"type":"Transpose","p":1e-7})",
        R"({"type":"RandomRotate90","p":-0.0})",
        R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":true,"pad_position":"bottom_right","border_mode":"reflect101","fill":[1.5,2.0,255.0],"fill_mask":[],"p":0.6})",
        R"({"type":"CenterCrop","height":18446744073709551615,"width":1,"pad_if_needed":false,"pad_position":"random","border_mode":"wrap","fill":[0.0],"fill_mask":[7.0],"p":1.0})",
        R"({"type":"RandomResizedCrop","height":224,"width":224,"scale":[0.5,1.0],"ratio":[0.75,1.3333333333333333],"interpolation":"lanczos","mask_interpolation":"area","p":0.8})",
        R"({"type":"Resize","height":10,"width":20,"interpolation":"cubic","mask_interpolation":"linear","p":0.5})",
        R"({"type":"LongestMaxSize","max_size":[256,512,1024],"interpolation":"nearest","mask_interpolation":"cubic","p":0.25})",
        R"({"type":"SmallestMaxSize","max_size":[0],"interpolation":"area","mask_interpolation":"nearest","p":1.0})",
        R"({"type":"PadIfNeeded","min_height":100,"min_width":200,"pad_height_divisor":32,"pad_width_divisor":null,"position":"top_left","border_mode":"replicate","fill":[1.0,2.0],"fill_mask":[3.0],"p":0.9})",
        R"({"type":"Rotate","limit":[-1e+16,1e+16],"interpolation":"nearest","mask_interpolation":"linear","border_mode":"reflect","fill":[128.0],"fill_mask":[0.0],"rotate_method":"ellipse","fit_output":true,"crop_border":true,"p":0.45})",
        R"({"type":"Affine","scale_x":[0.5,1.5],"scale_y":[0.75,1.25],"keep_ratio":true,"balanced_scale":true,"translate_x":[-0.1,0.1],"translate_y":[-10.0,10.0],"translate_px":true,"rotate":[-30.0,30.0],"shear_x":[-5.0,5.0],"shear_y":[-2.5,2.5],"interpolation":"cubic","mask_interpolation":"nearest","border_mode":"wrap","fill":[0.0,0.0,0.0],"fill_mask":[255.0],"rotate_method":"ellipse","fit_output":true,"p":0.7})",
        R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.2,0.2],"shift_limit_y":[0.0,0.1],"scale_limit":[0.5,2.0],"rotate_limit":[-180.0,180.0],"interpolation":"area","mask_interpolation":"lanczos","border_mode":"reflect101","fill":[9.0],"fill_mask":[8.0],"rotate_method":"ellipse","p":0.33})",
        R"({"type":"Perspective","scale":[0.01,0.2],"keep_size":false,"fit_output":true,"interpolation":"nearest","mask_interpolation":"nearest","border_mode":"replicate","fill":[0.5],"fill_mask":[0.25],"p":0.05})",
        R"({"type":"ElasticTransform","alpha":120.0,"sigma":6.5,"interpolation":"nearest","mask_interpolation":"linear","approximate":true,"same_dxdy":true,"noise_distribution":"uniform","border_mode":"reflect","fill":[4.0],"fill_mask":[2.0],"p":0.2})",
        R"({"type":"ColorJitter","brightness":[0.5,1.5],"contrast":[0.9,1.1],"saturation":[0.0,2.0],"hue":[-0.1,0.1],"p":0.8})",
        R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.3,0.4],"contrast_limit":[-0.1,0.0],"brightness_by_max":false,"ensure_safe_range":true,"p":1.0})",
        R"({"type":"HueSaturationValue","hue_shift_limit":[-10.0,10.0],"sat_shift_limit":[-15.0,15.0],"val_shift_limit":[-5.0,5.0],"p":0.3})",
        R"({"type":"RandomGamma","gamma_limit":[50.0,150.0],"p":0.4})",
        R"({"type":"CLAHE","clip_limit":[2.0,2.0],"tile_grid_size":[4,16],"p":0.6})",
        R"({"type":"GaussNoise","std_range":[0.1,0.3],"mean_range":[-0.05,0.05],"per_channel":false,"noise_scale_factor":0.25,"p":0.15})",
        R"({"type":"ToGray","num_output_channels":1,"method":"max","p":1.0})",
        R"({"type":"CoarseDropout","num_holes_range":[3,8],"hole_height_range":[8.0,16.0],"hole_width_range":[0.05,0.1],"fill":"random","fill_mask":[255.0],"bbox_handling":"visibility","keypoint_handling":"remove","p":0.5})",
        R"({"type":"CoarseDropout","num_holes_range":[0,0],"hole_height_range":[1.0,1.0],"hole_width_range":[2.0,3.0],"fill":[1.0,2.0,3.0],"fill_mask":null,"bbox_handling":"keep","keypoint_handling":"keep","p":0.0})",
        R"({"type":"Normalize","mean":[0.5,0.5,0.5],"std":[0.25],"max_pixel_value":1.0,"normalization":"min_max_per_channel","p":0.99})",
        R"({"type":"GaussianBlur","blur_limit":[3,7],"sigma_limit":[0.1,2.0],"p":0.65})"));

// The canonical default texts from kDefaults must also be fixed points, both as object text and as
// the array form built from their parsed values.
TEST(RoundTrip, DefaultTextsAreFixedPointsInBothForms) {
    for (const auto& c : kDefaults) {
        const std::string text = c.want;
        EXPECT_EQ(rewrite(text), text);
        json::Reader reader(text);
        auto parsed = reader.parse_value();
        ASSERT_TRUE(parsed.ok());
        auto from_array = read_transform_buffered(array_form(parsed.value()));
        ASSERT_TRUE(from_array.ok()) << c.type << ": " << from_array.error().display();
        EXPECT_EQ(write_transform(from_array.value()), text);
    }
}

// ---- Pipeline specification and option records -------------------------------

TEST(WritePipelineSpec, TopLevelKeysInOrderWithAbsentOptionsAsNull) {
    // Defaults of a fresh spec: no transforms, p 1.0, and both option records absent, written as
    // null.
    PipelineSpec spec;
    spec.transforms.push_back(read_ok(R"({"type":"HorizontalFlip"})"));
    EXPECT_EQ(write_pipeline_spec_json(spec),
              R"({"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,"bbox_params":null,"keypoint_params":null})");

    PipelineSpec empty;
    EXPECT_EQ(write_pipeline_spec_json(empty), R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})");

    // p is written with the writer's number text. The array form ["Resize",10,20] reads
    // positionally as height 10, width 20, and the remaining fields take their defaults.
    PipelineSpec nested;
    nested.p = 0.1;
    nested.transforms.push_back(
        read_ok(R"({"type":"OneOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}]})"));
    nested.transforms.push_back(read_ok(R"(["Resize",10,20])"));
    EXPECT_EQ(write_pipeline_spec_json(nested),
              R"({"transforms":[{"type":"OneOf","transforms":[{"type":"HorizontalFlip","p":0.5},{"type":"VerticalFlip","p":0.5}],"p":0.5},{"type":"Resize","height":10,"width":20,"interpolation":"linear","mask_interpolation":"nearest","p":1.0}],"p":0.1,"bbox_params":null,"keypoint_params":null})");
}

TEST(WritePipelineSpec, OptionRecordsWriteEveryField) {
    PipelineSpec spec;
    // emplace() builds a default record and only format is then set, so every other field is
    // written at its default.
    spec.bbox_params.emplace().format = BboxFormat::Coco;
    spec.keypoint_params.emplace().format = KeypointFormat::Xy;
    EXPECT_EQ(write_pipeline_spec_json(spec),
              R"({"transforms":[],"p":1.0,"bbox_params":{"format":"coco","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null},"keypoint_params":{"format":"xy","remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":false}})");
}

struct BboxCase {
    BboxParams params;
    const char* want;
};

// BboxParams initialises in the written order: format, min_area, min_visibility, min_width,
// min_height, clip, max_accept_ratio. max_accept_ratio is written as null for NaN and for
// infinity, the same text a default record gives.
TEST(WritePipelineSpec, BboxParamsValues) {
    const BboxCase cases[] = {
        {BboxParams{BboxFormat::PascalVoc, 1, 0.5, 2, 3, false, 2.5},
         R"({"format":"pascal_voc","min_area":1.0,"min_visibility":0.5,"min_width":2.0,"min_height":3.0,"clip":false,"max_accept_ratio":2.5})"},
        {BboxParams{BboxFormat::Yolo, 0, 0, 0, 0, true, kNaN},
         R"({"format":"yolo","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null})"},
        {BboxParams{BboxFormat::Normalized, kInf, -0.0, 1e16, 1e-7, true, kInf},
         R"({"format":"normalized","min_area":null,"min_visibility":-0.0,"min_width":1e+16,"min_height":1e-7,"clip":true,"max_accept_ratio":null})"},
    };
    for (const auto& c : cases) {
        std::string out;
        // A fresh buffer per case, because the writer appends.
        write_bbox_params_json(out, c.params);
        EXPECT_EQ(out, c.want);
    }
}

TEST(WritePipelineSpec, KeypointParamsValues) {
    std::string out;
    // Aggregate order is format, remove_invisible, angle_in_degrees, pixel_index_coords, the same
    // order as the written keys.
    write_keypoint_params_json(out, KeypointParams{KeypointFormat::Xysa, false, false, true});
    EXPECT_EQ(out, R"({"format":"xysa","remove_invisible":false,"angle_in_degrees":false,"pixel_index_coords":true})");
}

// Through the specification reader: what to_json shows for a text.
std::string rewrite_spec(const std::string& text) {
    auto spec = read_pipeline_spec(text);
    EXPECT_TRUE(spec.ok()) << text << ": " << (spec.ok() ? "" : spec.error().display());
    // On a failed read, "<error>" makes the comparison fail with a readable diff, while the EXPECT
    // above reports the read error.
    return spec.ok() ? write_pipeline_spec_json(spec.value()) : "<error>";
}

TEST(WritePipelineSpec, ReadTextsComeBackWithEveryDefault) {
    // Specs can be given as arrays ([[]] is one with an empty transforms list). Option records can
    // be objects or arrays, keys can come in any order, and enum values can take the object form
    // {"xysa": null}. The output always follows the fixed key order with every default filled in.
    const WriteCase cases[] = {
        {R"({"transforms":[{"type":"HorizontalFlip"}]})",
         R"({"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,"bbox_params":null,"keypoint_params":null})"},
        {R"([[]])", R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})"},
        {R"({"transforms":[], "p": 1, "bbox_params": {"format":"coco"}, "keypoint_params": ["xy"]})",
         R"({"transforms":[],"p":1.0,"bbox_params":{"format":"coco","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null},"keypoint_params":{"format":"xy","remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":false}})"},
        {R"({"keypoint_params": {"format": {"xysa": null}}, "bbox_params": ["yolo", 1, 0.5, 2, 3, false, 2.5], "transforms":[["Resize", 10, 20]]})",
         R"({"transforms":[{"type":"Resize","height":10,"width":20,"interpolation":"linear","mask_interpolation":"nearest","p":1.0}],"p":1.0,"bbox_params":{"format":"yolo","min_area":1.0,"min_visibility":0.5,"min_width":2.0,"min_height":3.0,"clip":false,"max_accept_ratio":2.5},"keypoint_params":{"format":"xysa","remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":false}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_spec(c.in), c.want) << c.in;
}

TEST(WritePipelineSpec, RoundTripIsByteForByte) {
    // Every option record and nested transform is given with non-default values, so any field the
    // spec reader or writer drops shows up as a text mismatch.
    const std::string text =
        R"({"transforms":[{"type":"OneOf","transforms":[{"type":"Rotate","limit":[-10.0,10.0],"interpolation":"cubic","mask_interpolation":"nearest","border_mode":"reflect101","fill":[1.0,2.0,3.0],"fill_mask":[0.0],"rotate_method":"ellipse","fit_output":true,"crop_border":false,"p":0.30000000000000004},{"type":"CoarseDropout","num_holes_range":[1,4],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":"random","fill_mask":null,"bbox_handling":"visibility","keypoint_handling":"remove","p":1e-7}],"p":0.5},{"type":"PadIfNeeded","min_height":64,"min_width":64,"pad_height_divisor":null,"pad_width_divisor":8,"position":"random","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0}],"p":0.9,"bbox_params":{"format":"pascal_voc","min_area":16.0,"min_visibility":0.1,"min_width":0.0,"min_height":0.0,"clip":false,"max_accept_ratio":null},"keypoint_params":{"format":"xyas","remove_invisible":false,"angle_in_degrees":false,"pixel_index_coords":true}})";
    const std::string once = rewrite_spec(text);
    EXPECT_EQ(once, text);
    EXPECT_EQ(rewrite_spec(once), once);
}

// ---- Strings ---------------------------------------------------------------

struct StringCase {
    // A std::string, so an embedded NUL keeps its length of 1; a plain C string would end at it.
    std::string in;
    const char* want;
};

TEST(WriteJsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    const StringCase cases[] = {
        {"", R"("")"},
        {"plain_text", R"("plain_text")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"/", R"("/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
        {"\xff", "\"\xff\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_json_string(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

}  // namespace
