// Reading a whole pipeline specification: the two forms of the spec and of
// its option records, the formats, null handling, and the exact messages and
// positions of reading errors.
#include <gtest/gtest.h>

#include <string>

#include "records/pipeline_spec.hpp"

using namespace kavro;

namespace {

// Returns the error with its position through display(), or "<ok>" on success so an unexpected
// success shows in the failure.
std::string read_error_text(const std::string& text) {
    auto r = read_pipeline_spec(text);
    if (r.ok()) return "<ok>";
    return r.error().display();
}

// A text and the exact display() output it must produce, message and position together.
struct ErrorCase {
    std::string text;
    std::string expected;
};

class SpecReadErrors : public ::testing::TestWithParam<ErrorCase> {};

// In the array form the elements are transforms, p, bbox_params and keypoint_params in that order:
// [] lacks transforms, a fifth element fails as trailing characters at its own column 21, and null
// for p is rejected as not an f64.
TEST_P(SpecReadErrors, GiveExactMessageAndPosition) {
    EXPECT_EQ(read_error_text(GetParam().text), GetParam().expected) << GetParam().text;
}

// The top level: kinds, forms, duplicates, lengths and the end of the text.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, SpecReadErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{" \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{"null", "invalid type: null, expected struct PipelineSpec at line 1 column 4"},
        ErrorCase{R"("x")", "invalid type: string \"x\", expected struct PipelineSpec at line 1 column 3"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{R"({"p": 0.5})", "missing field `transforms` at line 1 column 10"},
        ErrorCase{"{}", "missing field `transforms` at line 1 column 2"},
        ErrorCase{"[]", "invalid length 0, expected struct PipelineSpec with 4 elements at line 1 column 2"},
        ErrorCase{"[[], 1, null, null, 0]", "trailing characters at line 1 column 21"},
        ErrorCase{"[[], 1, null, null,]", "trailing comma at line 1 column 20"},
        ErrorCase{"[[], null]", "invalid type: null, expected f64 at line 1 column 9"},
        ErrorCase{R"({"transforms": [], "transforms": []})", "duplicate field `transforms` at line 1 column 31"},
        ErrorCase{R"({"transforms": [], "bbox_params": null, "bbox_params": null})",
                  "duplicate field `bbox_params` at line 1 column 53"},
        ErrorCase{R"({"transforms": [], "p": 1, "p" : 2})", "duplicate field `p` at line 1 column 31"},
        ErrorCase{R"({"transforms": [], "p": null})", "invalid type: null, expected f64 at line 1 column 28"},
        ErrorCase{R"({"transforms": {}})", "invalid type: map, expected a sequence at line 1 column 15"},
        ErrorCase{R"({"transforms": null})", "invalid type: null, expected a sequence at line 1 column 19"},
        ErrorCase{R"({"transforms": [], "note": [1,]})", "trailing comma at line 1 column 31"},
        ErrorCase{R"({"transforms": []} x)", "trailing characters at line 1 column 20"},
        ErrorCase{R"({"transforms": []}{})", "trailing characters at line 1 column 19"}));

// The elements of "transforms": an element's own positioned errors stand; a
// record error gets the position where the list stands after trying to close.
INSTANTIATE_TEST_SUITE_P(
    TransformList, SpecReadErrors,
    ::testing::Values(
        ErrorCase{R"({"transforms":[{"type":"Resize","height":-1,"width":5}]})",
                  "invalid value: integer `-1`, expected usize at line 1 column 55"},
        ErrorCase{R"({"transforms":[["Resize", 10], {"type":"HorizontalFlip"}]})",
                  "invalid length 1, expected struct variant Transform::Resize with 5 elements at line 1 column 31"},
        ErrorCase{"{\n \"transforms\": [\n  [\"Resize\", 10]\n ]\n}",
                  "invalid length 1, expected struct variant Transform::Resize with 5 elements at line 4 column 2"},
        ErrorCase{R"({"transforms": [5]})",
                  "invalid type: integer `5`, expected internally tagged enum Transform at line 1 column 17"},
        ErrorCase{R"({"transforms": [{"type": 4}]})",
                  "invalid type: integer `4`, expected variant identifier at line 1 column 26"},
        ErrorCase{R"({"transforms": [{"p": 1}]})", "missing field `type` at line 1 column 24"},
        ErrorCase{R"({"transforms": [{"type": "HorizontalFlip"},]})", "trailing comma at line 1 column 44"}));

// The option records and their formats.
INSTANTIATE_TEST_SUITE_P(
    Options, SpecReadErrors,
    ::testing::Values(
        ErrorCase{R"({"transforms": [], "bbox_params": {}})", "missing field `format` at line 1 column 36"},
        ErrorCase{R"({"transforms": [], "bbox_params": []})",
                  "invalid length 0, expected struct BboxParams with 7 elements at line 1 column 36"},
        ErrorCase{R"({"transforms": [], "keypoint_params": []})",
                  "invalid length 0, expected struct KeypointParams with 4 elements at line 1 column 40"},
        ErrorCase{R"({"transforms": [], "bbox_params": 5})",
                  "invalid type: integer `5`, expected struct BboxParams at line 1 column 35"},
        ErrorCase{R"({"transforms": [], "keypoint_params": true})",
                  "invalid type: boolean `true`, expected struct KeypointParams at line 1 column 42"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": "COCO"}})",
                  "unknown variant `COCO`, expected one of `pascal_voc`, `coco`, `yolo`, `normalized` "
                  "at line 1 column 51"},
        ErrorCase{R"({"transforms": [], "keypoint_params": ["XY"]})",
                  "unknown variant `XY`, expected one of `xy`, `yx`, `xya`, `xys`, `xyas`, `xysa` "
                  "at line 1 column 43"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": 1}})", "expected value at line 1 column 46"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": {"yolo": 0}}})",
                  "invalid type: integer `0`, expected unit at line 1 column 55"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": {"yolo": {}}}})",
                  "invalid type: map, expected unit at line 1 column 54"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": "coco", "format": "yolo"}})",
                  "duplicate field `format` at line 1 column 61"},
        ErrorCase{R"({"transforms": [], "bbox_params": {"format": "coco", "clip": null}})",
                  "invalid type: null, expected a boolean at line 1 column 65"},
        ErrorCase{R"({"transforms": [], "keypoint_params": {"format": "xy", "remove_invisible": 0}})",
                  "invalid type: integer `0`, expected a boolean at line 1 column 76"},
        ErrorCase{R"([[], 1, [{"yolo": null, "coco": null}]])", "expected value at line 1 column 23"},
        ErrorCase{R"([[], 1, [{}]])", "expected value at line 1 column 11"},
        ErrorCase{R"([[], 1, [{1: null}]])", "key must be a string at line 1 column 11"},
        ErrorCase{R"([[], 1, [{"yolo" null}]])", "expected `:` at line 1 column 18"},
        ErrorCase{R"([[], 1, [{"yolo": null)", "EOF while parsing an object at line 1 column 22"},
        ErrorCase{R"([[], 1, [null]])", "expected value at line 1 column 10"},
        ErrorCase{R"([[], 1, ["coco", 0, 0, 0, 0, true, null, 1]])", "trailing characters at line 1 column 42"}));

// The array form needs only its first element, while [] alone fails with length 0; whitespace
// including tabs and carriage returns is skipped around and inside.
TEST(SpecRead, EmptyListWithDefaultsInBothForms) {
    for (const char* text : {R"({"transforms": []})", "[[]]", " [ [ ] ] \t\r\n"}) {
        auto r = read_pipeline_spec(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error().display();
        EXPECT_TRUE(r->transforms.empty());
        // Fields left out take defaults: p 1.0 and no option records.
        EXPECT_EQ(r->p, 1.0);
        EXPECT_FALSE(r->bbox_params.has_value());
        EXPECT_FALSE(r->keypoint_params.has_value());
    }
}

// One transforms list may mix the array and object forms of a transform.
TEST(SpecRead, ArrayFormFieldsInDeclarationOrder) {
    auto r = read_pipeline_spec(R"([[["HorizontalFlip", 0.3], {"type": "VerticalFlip"}], 0.5, null, ["xya"]])");
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->transforms.size(), 2u);
    EXPECT_EQ(r->transforms[0].type_name(), "HorizontalFlip");
    EXPECT_EQ(r->transforms[0].p(), 0.3);
    EXPECT_EQ(r->transforms[1].type_name(), "VerticalFlip");
    EXPECT_EQ(r->p, 0.5);
    EXPECT_FALSE(r->bbox_params.has_value());
    ASSERT_TRUE(r->keypoint_params.has_value());
    EXPECT_EQ(r->keypoint_params->format, KeypointFormat::Xya);
}

// The integer 1 is accepted where p is read as f64, and the nested "note" value is skipped whole.
TEST(SpecRead, UnknownKeysAreSkippedAndIntegersAreFloats) {
    auto r = read_pipeline_spec(R"({"note": {"a": [1, 2]}, "transforms": [], "p": 1})");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->p, 1.0);
}

TEST(SpecRead, BboxParamsDefaultsAndFullArrayForm) {
    // An explicit null for max_accept_ratio leaves it absent, the same as leaving it out; every
    // other field takes its default.
    auto a = read_pipeline_spec(R"({"transforms": [], "bbox_params": {"format": "coco", "max_accept_ratio": null}})");
    ASSERT_TRUE(a.ok()) << a.error().display();
    ASSERT_TRUE(a->bbox_params.has_value());
    const BboxParams& d = *a->bbox_params;
    EXPECT_EQ(d.format, BboxFormat::Coco);
    EXPECT_EQ(d.min_area, 0.0);
    EXPECT_EQ(d.min_visibility, 0.0);
    EXPECT_EQ(d.min_width, 0.0);
    EXPECT_EQ(d.min_height, 0.0);
    EXPECT_TRUE(d.clip);
    EXPECT_FALSE(d.max_accept_ratio.has_value());

    // Array order is format, min_area, min_visibility, min_width, min_height, clip,
    // max_accept_ratio, the seven elements the length error asks for; the integer 4 becomes the
    // optional 4.0.
    auto b = read_pipeline_spec(R"({"transforms": [], "bbox_params": ["normalized", 1, 0.5, 2, 3, false, 4]})");
    ASSERT_TRUE(b.ok()) << b.error().display();
    const BboxParams& f = *b->bbox_params;
    EXPECT_EQ(f.format, BboxFormat::Normalized);
    EXPECT_EQ(f.min_area, 1.0);
    EXPECT_EQ(f.min_visibility, 0.5);
    EXPECT_EQ(f.min_width, 2.0);
    EXPECT_EQ(f.min_height, 3.0);
    EXPECT_FALSE(f.clip);
    EXPECT_EQ(f.max_accept_ratio, std::optional<double>(4.0));
}

// The format is a string or an object with one key whose value is null; the error table rejects a
// non-null value, a number, an empty object and two keys.
TEST(SpecRead, FormatAsOneKeyObject) {
    auto r = read_pipeline_spec(R"({"transforms": [], "bbox_params": {"format": { "yolo" : null }}})");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->bbox_params->format, BboxFormat::Yolo);
}

// Only the format is given; of the three flags two default to true and pixel_index_coords to
// false.
TEST(SpecRead, KeypointParamsDefaults) {
    auto r = read_pipeline_spec(R"({"transforms": [], "keypoint_params": ["xysa"]})");
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_TRUE(r->keypoint_params.has_value());
    EXPECT_EQ(r->keypoint_params->format, KeypointFormat::Xysa);
    EXPECT_TRUE(r->keypoint_params->remove_invisible);
    EXPECT_TRUE(r->keypoint_params->angle_in_degrees);
    EXPECT_FALSE(r->keypoint_params->pixel_index_coords);
}

// The spec's object is level 1 of the 127 the reader allows.
TEST(SpecRead, NestingLimitCountsTheSpecItself) {
    // head is 27 characters, so nested(127) fails at column 154, the 127th opening bracket, which
    // with the spec's own object makes level 128; nested(126) reaches exactly 127.
    const std::string head = R"({"transforms": [], "note": )";
    auto nested = [&](int levels) {
        return head + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_EQ(read_error_text(nested(126)), "<ok>");
    EXPECT_EQ(read_error_text(nested(127)),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
}

}  // namespace
