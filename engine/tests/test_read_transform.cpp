// Reading one transform from JSON text: the frame, the value forms, the enums,
// the syntax messages and their positions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "records/read.hpp"

using namespace kavro;

namespace {

// The expected-variant list that follows every unknown-variant message, in the variant order the
// reader uses: the thirty names here match the "variant index 0 <= i < 30" bound, and
// `HorizontalFlip` sits at index 4, which is why `{"type": 4}` and `[4, 0.3]` read as a horizontal
// flip further down.
const std::string kAllNames =
    "one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, `VerticalFlip`, `Transpose`, "
    "`RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, `Resize`, `LongestMaxSize`, "
    "`SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, `Perspective`, `ElasticTransform`, "
    "`ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, `RandomGamma`, `CLAHE`, `GaussNoise`, "
    "`ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur`";

// Folds success and failure into one string so a single equality check covers both: a parse that
// succeeds gives "<ok>", and any failure gives the full displayed message, including the "at line
// L column C" suffix when the error carries a position.
std::string read_error_text(const std::string& text) {
    // Only the outcome is inspected here; the parsed transform itself is discarded.
    auto r = read_transform_text(text);
    if (r.ok()) return "<ok>";
    return r.error().display();
}

// One table row: the input text and the whole expected display string. The text is a plain C
// string so rows can use raw literals and explicit byte escapes such as a control byte or a
// two-byte UTF-8 sequence.
struct ErrorCase {
    const char* text;
    // Compared with the full display text, so a change to wording, variant order or column
    // counting shows up as a failing row.
    std::string expected;
};

// Parameterised fixture shared by the four instantiations below (Frame, ValueForms, Enums,
// Syntax); each row becomes its own named test.
class ReadErrors : public ::testing::TestWithParam<ErrorCase> {};

// The input text is streamed into the failure output so a mismatch names the row that produced it.
TEST_P(ReadErrors, GiveExactMessage) {
    EXPECT_EQ(read_error_text(GetParam().text), GetParam().expected) << GetParam().text;
}

// The frame: tags, forms, lengths, and which errors carry a position.
INSTANTIATE_TEST_SUITE_P(
    Frame, ReadErrors,
    ::testing::Values(
        ErrorCase{R"({"p": 1})", "missing field `type` at line 1 column 8"},
        ErrorCase{"[]", "missing field `type` at line 1 column 2"},
        ErrorCase{R"({"type":"Resize","type":"Resize"})", "duplicate field `type` at line 1 column 23"},
        ErrorCase{R"({"type":"Resize","type"  :"Resize"})", "duplicate field `type` at line 1 column 25"},
        ErrorCase{R"({"type": "Bogus"})", "unknown variant `Bogus`, expected " + kAllNames + " at line 1 column 16"},
        ErrorCase{R"({"type": "resize"})", "unknown variant `resize`, expected " + kAllNames + " at line 1 column 17"},
        ErrorCase{R"({"type": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        ErrorCase{R"({"type": 4.0, "p": 1})",
                  "invalid type: floating point `4.0`, expected variant identifier at line 1 column 12"},
        ErrorCase{R"({"type": ["Resize"]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
        ErrorCase{R"({"type": null})", "invalid type: null, expected variant identifier at line 1 column 13"},
        ErrorCase{R"("Resize")",
                  "invalid type: string \"Resize\", expected internally tagged enum Transform at line 1 column 8"},
        ErrorCase{"true", "invalid type: boolean `true`, expected internally tagged enum Transform at line 1 column 4"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": 30}]})",
                  "invalid value: integer `30`, expected variant index 0 <= i < 30"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": -1}]})",
                  "invalid type: integer `-1`, expected variant identifier"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": 4.0}]})",
                  "invalid type: floating point `4.0`, expected variant identifier"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": 4, "type": 5}]})", "duplicate field `type`"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"p": 1}]})", "missing field `type`"},
        ErrorCase{R"({"type": "Compose", "transforms": [[]]})", "missing field `type`"},
        ErrorCase{R"({"type": "Compose", "transforms": ["HorizontalFlip"]})",
                  "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform"},
        ErrorCase{R"({"type":"Resize","height":-1,"width":5})", "invalid value: integer `-1`, expected usize"},
        ErrorCase{R"(["Resize", 10])", "invalid length 1, expected struct variant Transform::Resize with 5 elements"},
        ErrorCase{R"(["Resize"])", "invalid length 0, expected struct variant Transform::Resize with 5 elements"},
        ErrorCase{R"(["HorizontalFlip", 0.5, 1])", "invalid length 2, expected 1 element in sequence"},
        ErrorCase{R"(["ColorJitter", [1,1], [1,1], [1,1], [0,0], 0.5, null])",
                  "invalid length 6, expected 5 elements in sequence"},
        ErrorCase{R"(["ColorJitter", [1,1], [1,1], "x", [0,0], 0.5, null])",
                  "invalid type: string \"x\", expected a tuple of size 2"},
        ErrorCase{R"({"type": "RandomCrop"})", "missing field `height`"},
        ErrorCase{R"({"type": "RandomCrop", "height": 64})", "missing field `width`"},
        ErrorCase{R"(["RandomCrop", 64])",
                  "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements"},
        ErrorCase{R"({"type": "Compose"})", "missing field `transforms`"},
        ErrorCase{R"(["Compose"])", "invalid length 0, expected struct variant Transform::Compose with 2 elements"},
        ErrorCase{R"(["SomeOf"])", "invalid length 0, expected struct variant Transform::SomeOf with 4 elements"},
        ErrorCase{R"({"type": "Transpose", "p": 0.3, "p": 0.4})", "duplicate field `p`"},
        ErrorCase{R"({"type": "Transpose", "p": 0.3, "p": "x"})", "duplicate field `p`"},
        ErrorCase{R"({"type": "Transpose", "p": "x", "p": 0.4})", "invalid type: string \"x\", expected f64"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": "Bogus"}]})",
                  "unknown variant `Bogus`, expected " + kAllNames},
        ErrorCase{R"({"type": "LongestMaxSize", "max_size": 512.5})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"(["PadIfNeeded", 0, 0, null, null, "center", "constant", [0], [0], 1, 2])",
                  "invalid length 10, expected 9 elements in sequence"}));

// The value forms.
INSTANTIATE_TEST_SUITE_P(
    ValueForms, ReadErrors,
    ::testing::Values(
        ErrorCase{R"({"type": "HorizontalFlip", "p": "0.5"})", "invalid type: string \"0.5\", expected f64"},
        ErrorCase{R"({"type": "HorizontalFlip", "p": null})", "invalid type: null, expected f64"},
        ErrorCase{R"({"type": "SomeOf", "transforms": [], "n": -1})", "invalid value: integer `-1`, expected usize"},
        ErrorCase{R"({"type": "SomeOf", "transforms": [], "n": 2.0})",
                  "invalid type: floating point `2.0`, expected usize"},
        ErrorCase{R"({"type": "SomeOf", "transforms": [], "n": -0})",
                  "invalid type: floating point `-0.0`, expected usize"},
        ErrorCase{R"({"type": "SomeOf", "transforms": [], "n": 1e2})",
                  "invalid type: floating point `100.0`, expected usize"},
        ErrorCase{R"({"type": "SomeOf", "transforms": [], "replace": 1})",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{R"({"type": "Rotate", "limit": []})", "invalid length 0, expected a tuple of size 2"},
        ErrorCase{R"({"type": "Rotate", "limit": [5]})", "invalid length 1, expected a tuple of size 2"},
        ErrorCase{R"({"type": "Rotate", "limit": [1, 2, 3]})", "invalid length 3, expected 2 elements in sequence"},
        ErrorCase{R"({"type": "Rotate", "limit": [1, 2, "x"]})", "invalid length 3, expected 2 elements in sequence"},
        ErrorCase{R"({"type": "Rotate", "limit": 30})", "invalid type: integer `30`, expected a tuple of size 2"},
        ErrorCase{R"({"type": "Rotate", "limit": [-10, "x"]})", "invalid type: string \"x\", expected f64"},
        ErrorCase{R"({"type": "CLAHE", "tile_grid_size": [8, 8.5]})",
                  "invalid type: floating point `8.5`, expected usize"},
        ErrorCase{R"({"type": "RandomCrop", "height": 8, "width": 8, "fill": null})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "RandomCrop", "height": 8, "width": 8, "fill": "x"})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "RandomCrop", "height": 8, "width": 8, "fill": [1, [2]]})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "RandomCrop", "height": 8, "width": 8, "fill_mask": null})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "LongestMaxSize", "max_size": [-1]})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "LongestMaxSize", "max_size": 512.0})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "CoarseDropout", "fill": true})",
                  "data did not match any variant of untagged enum DropoutFill"},
        ErrorCase{R"({"type": "CoarseDropout", "fill": [1, "a"]})",
                  "data did not match any variant of untagged enum DropoutFill"},
        ErrorCase{R"({"type": "CoarseDropout", "fill_mask": "x"})",
                  "data did not match any variant of untagged enum NV"},
        ErrorCase{R"({"type": "CoarseDropout", "fill_mask": null, "fill_mask": 0})", "duplicate field `fill_mask`"},
        ErrorCase{R"({"type": "PadIfNeeded", "pad_height_divisor": -2})", "invalid value: integer `-2`, expected usize"},
        ErrorCase{R"({"type": "Normalize", "mean": 0.5})", "invalid type: floating point `0.5`, expected a sequence"},
        ErrorCase{R"({"type": "Normalize", "std": [1, null]})", "invalid type: null, expected f64"},
        ErrorCase{R"({"type": "Compose", "transforms": {"type": "HorizontalFlip"}})",
                  "invalid type: map, expected a sequence"},
        ErrorCase{R"({"type": "Compose", "transforms": [{"type": "HorizontalFlip", "p": "x"}]})",
                  "invalid type: string \"x\", expected f64"},
        ErrorCase{R"({"type": "HorizontalFlip", "p": "a\"b\\c\nd"})",
                  "invalid type: string \"a\\\"b\\\\c\\nd\", expected f64"}));

// The parameter enums.
INSTANTIATE_TEST_SUITE_P(
    Enums, ReadErrors,
    ::testing::Values(
        ErrorCase{R"({"type": "Rotate", "border_mode": {"wrap": 1}})", "invalid type: integer `1`, expected unit"},
        ErrorCase{R"({"type": "Rotate", "border_mode": {"wrap": []}})", "invalid type: sequence, expected unit"},
        ErrorCase{R"({"type": "Rotate", "border_mode": {"wrap": {"a": 1}}})", "invalid type: map, expected unit"},
        ErrorCase{R"({"type": "Rotate", "border_mode": {}})", "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"type": "Rotate", "border_mode": {"wrap": null, "constant": null}})",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"type": "Rotate", "border_mode": {"mirror": 1}})",
                  "unknown variant `mirror`, expected one of `constant`, `replicate`, `reflect`, `wrap`, "
                  "`reflect101`, `reflect_101`"},
        ErrorCase{R"({"type": "Rotate", "border_mode": 3})", "invalid type: integer `3`, expected string or map"},
        ErrorCase{R"({"type": "Rotate", "border_mode": null})", "invalid type: null, expected string or map"},
        ErrorCase{R"({"type": "Rotate", "border_mode": ["wrap"]})", "invalid type: sequence, expected string or map"},
        ErrorCase{R"({"type": "Rotate", "interpolation": "Linear"})",
                  "unknown variant `Linear`, expected one of `nearest`, `linear`, `cubic`, `area`, `lanczos`"},
        ErrorCase{R"({"type": "Rotate", "rotate_method": "box"})",
                  "unknown variant `box`, expected `largest_box` or `ellipse`"},
        ErrorCase{R"({"type": "ElasticTransform", "noise_distribution": "normal"})",
                  "unknown variant `normal`, expected `gaussian` or `uniform`"},
        ErrorCase{R"({"type": "PadIfNeeded", "position": "middle"})",
                  "unknown variant `middle`, expected one of `center`, `top_left`, `top_right`, `bottom_left`, "
                  "`bottom_right`, `random`"},
        ErrorCase{R"({"type": "ToGray", "method": "luma"})",
                  "unknown variant `luma`, expected one of `weighted_average`, `desaturation`, `average`, `max`"},
        ErrorCase{R"({"type": "Normalize", "normalization": 1})", "invalid type: integer `1`, expected string or map"},
        ErrorCase{R"({"type": "Normalize", "normalization": "zscore"})",
                  "unknown variant `zscore`, expected one of `standard`, `image`, `image_per_channel`, `min_max`, "
                  "`min_max_per_channel`"},
        ErrorCase{R"({"type": "CoarseDropout", "bbox_handling": "drop"})",
                  "unknown variant `drop`, expected one of `shrink`, `visibility`, `keep`"},
        ErrorCase{R"({"type": "CoarseDropout", "keypoint_handling": "drop"})",
                  "unknown variant `drop`, expected one of `auto`, `remove`, `keep`"}));

// Syntax errors and where they lie.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ReadErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{R"({"type": "HorizontalFlip"} x)", "trailing characters at line 1 column 28"},
        ErrorCase{R"({"type": "HorizontalFlip"}{})", "trailing characters at line 1 column 27"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{R"({"type")", "EOF while parsing an object at line 1 column 7"},
        ErrorCase{R"({"type":)", "EOF while parsing a value at line 1 column 8"},
        ErrorCase{R"({"type":"HorizontalFlip",)", "EOF while parsing a value at line 1 column 25"},
        ErrorCase{R"(["HorizontalFlip")", "EOF while parsing a list at line 1 column 17"},
        ErrorCase{R"(["HorizontalFlip",)", "EOF while parsing a value at line 1 column 18"},
        ErrorCase{R"({"type":"HorizontalFlip)", "EOF while parsing a string at line 1 column 23"},
        ErrorCase{R"({"type": tru})", "expected ident at line 1 column 13"},
        ErrorCase{R"({"type": tr)", "EOF while parsing a value at line 1 column 11"},
        ErrorCase{R"({"type" "x"})", "expected `:` at line 1 column 9"},
        ErrorCase{R"({1: 2})", "key must be a string at line 1 column 2"},
        ErrorCase{R"({"type":"HorizontalFlip",})", "trailing comma at line 1 column 26"},
        ErrorCase{R"(["HorizontalFlip",])", "trailing comma at line 1 column 19"},
        ErrorCase{R"({"type":"HorizontalFlip" "p":1})", "expected `,` or `}` at line 1 column 26"},
        ErrorCase{R"(["HorizontalFlip" 1])", "expected `,` or `]` at line 1 column 19"},
        ErrorCase{R"({"type":"HorizontalFlip","p":?})", "expected value at line 1 column 30"},
        ErrorCase{R"({"type":"HorizontalFlip","p":01})", "invalid number at line 1 column 31"},
        ErrorCase{R"({"type":"HorizontalFlip","p":-x})", "invalid number at line 1 column 31"},
        ErrorCase{R"({"type":"HorizontalFlip","p":1.})", "invalid number at line 1 column 32"},
        ErrorCase{R"({"type":"HorizontalFlip","p":1e})", "invalid number at line 1 column 32"},
        ErrorCase{R"({"type":"HorizontalFlip","p":1e400})", "number out of range at line 1 column 34"},
        ErrorCase{R"({"type":"HorizontalFlip","p":-1e400})", "number out of range at line 1 column 35"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\q"})", "invalid escape at line 1 column 32"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\u12G4"})", "invalid escape at line 1 column 36"},
        ErrorCase{"{\"type\":\"Horizontal\x01Flip\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 36"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\ud800x"})", "unexpected end of hex escape at line 1 column 37"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 42"},
        ErrorCase{R"({"type":"HorizontalFlip","x":"\ud8)", "EOF while parsing a string at line 1 column 34"},
        ErrorCase{"{\n  \"type\": \"Bogus\"\n}", "unknown variant `Bogus`, expected " + kAllNames + " at line 2 column 17"},
        // Columns count bytes: the two-byte é moves the position by two.
        ErrorCase{"{\"\xC3\xA9\": 1, \"type\": \"Bogus\"}",
                  "unknown variant `Bogus`, expected " + kAllNames + " at line 1 column 25"}));

// The reader does not stop at the top level of an unknown key: its value is parsed in full, so
// nested arrays and objects are accepted but a malformed value still fails.
TEST(ReadTransform, SkippedValuesMustStillBeWellFormed) {
    EXPECT_EQ(read_error_text(R"({"type": "Resize", "height": 10, "width": 20, "extra": [1, {"a": null}]})"), "<ok>");
    const std::string bad = R"({"type": "Resize", "height": 10, "width": 20, "extra": [1,]})";
    // The error points at the `]` that follows the stray comma. `rfind` gives a zero-based byte
    // offset, and columns are one-based on a single line, so the expected column is that offset
    // plus one.
    const size_t bracket = bad.rfind(']');
    EXPECT_EQ(read_error_text(bad), "trailing comma at line 1 column " + std::to_string(bracket + 1));
}

// With n brackets inside the `deep` key, the deepest level is n + 1, because the transform object
// itself counts as level 1.
TEST(ReadTransform, NestingAllowsLevel127AndRefusesLevel128) {
    // The transform's own object is level 1; the unknown key's value adds the rest.
    auto nested = [](int levels_inside) {
        // The brackets are all opening ones followed by all closing ones, so they sit contiguously
        // and their offsets can be computed from the first one.
        return R"({"type": "HorizontalFlip", "deep": )" + std::string(levels_inside, '[') +
               std::string(levels_inside, ']') + "}";
    };
    // nested(126) reaches level 127 and must still be accepted.
    EXPECT_EQ(read_error_text(nested(126)), "<ok>");
    const std::string too_deep = nested(127);
    // nested(127) reaches level 128. The k-th `[` is at find('[') + k - 1, so the 127th one, which
    // opens level 128, is at the first bracket's offset plus 126; the column is that offset plus
    // one.
    const size_t opening = too_deep.find('[') + 126;  // the bracket that opens level 128
    EXPECT_EQ(read_error_text(too_deep), "recursion limit exceeded at line 1 column " + std::to_string(opening + 1));
}

// Space, tab, CR and LF after the closing brace are skipped, while any other byte after the value
// gives "trailing characters", as the Syntax rows show.
TEST(ReadTransform, TrailingWhitespaceIsAccepted) {
    EXPECT_EQ(read_error_text("{\"type\": \"HorizontalFlip\"} \t\r\n "), "<ok>");
}

// The object form and the positional array form must produce the same record, and in the object
// form the `type` key may come after other fields.
TEST(ReadTransform, ObjectAndArrayFormsAgree) {
    auto a = read_transform_text(R"({"type": "HorizontalFlip"})");
    auto b = read_transform_text(R"(["HorizontalFlip"])");
    auto c = read_transform_text(R"({"p": 0.2, "type": "HorizontalFlip"})");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    // Without `p`, HorizontalFlip defaults to 0.5, in both forms.
    EXPECT_EQ(a->get_if<HorizontalFlip>()->p, 0.5);
    EXPECT_EQ(b->get_if<HorizontalFlip>()->p, 0.5);
    EXPECT_EQ(c->get_if<HorizontalFlip>()->p, 0.2);
    auto rr = read_transform_text(R"({"type": "RandomRotate90"})");
    // Defaults differ per variant: RandomRotate90 defaults `p` to 1.0 rather than 0.5.
    EXPECT_EQ(rr->get_if<RandomRotate90>()->p, 1.0);
    // An integer literal is accepted where an f64 is expected and reads as 1.0. The reverse does
    // not hold: the ValueForms rows reject 2.0 and 1e2 where a usize is expected.
    auto vf = read_transform_text(R"({"type": "VerticalFlip", "p": 1})");
    EXPECT_EQ(vf->get_if<VerticalFlip>()->p, 1.0);
}

TEST(ReadTransform, EscapedKeyIsTheTag) {
    auto t = read_transform_text(R"({"typ\u0065": "Transpose", "p": 0.3, "q": 7})");
    ASSERT_TRUE(t.ok()) << t.error().display();
    EXPECT_EQ(t->get_if<Transpose>()->p, 0.3);
}

// In the array form, elements fill fields in declaration order and every field not given keeps its
// default. Resize has five fields, per the length message in the Frame rows; only height and width
// are given here.
TEST(ReadTransform, ArrayFormFillsDefaultsAfterTheGivenFields) {
    auto r = read_transform_text(R"(["Resize", 10, 20])");
    ASSERT_TRUE(r.ok());
    const auto* rs = r->get_if<Resize>();
    EXPECT_EQ(rs->height, 10u);
    EXPECT_EQ(rs->width, 20u);
    // The three defaults after the given height and width.
    EXPECT_EQ(rs->interpolation, Interpolation::Linear);
    EXPECT_EQ(rs->mask_interpolation, Interpolation::Nearest);
    EXPECT_EQ(rs->p, 1.0);

    // Only the two given sizes are set; padding stays off and both fill vectors default to a
    // single 0.0.
    auto c = read_transform_text(R"(["CenterCrop", 64, 32])");
    const auto* cc = c->get_if<CenterCrop>();
    EXPECT_FALSE(cc->pad_if_needed);
    EXPECT_EQ(cc->pad_position, PadPosition::Center);
    EXPECT_EQ(cc->border_mode, BorderMode::Constant);
    EXPECT_EQ(cc->fill, std::vector<double>{0.0});
    EXPECT_EQ(cc->fill_mask, std::vector<double>{0.0});

    // Positionally, null fills the fourth field and leaves the height divisor empty, while 32
    // fills the fifth and sets the width divisor.
    auto pad = read_transform_text(R"(["PadIfNeeded", 0, 0, null, 32])");
    const auto* pn = pad->get_if<PadIfNeeded>();
    EXPECT_FALSE(pn->pad_height_divisor.has_value());
    EXPECT_EQ(pn->pad_width_divisor, std::optional<uint64_t>(32));

    // An empty child list, then n = 3 and replace = true; p is not given and falls back to 1.0.
    auto so = read_transform_text(R"(["SomeOf", [], 3, true])");
    const auto* s = so->get_if<SomeOf>();
    EXPECT_EQ(s->n, 3u);
    EXPECT_TRUE(s->replace);
    EXPECT_EQ(s->p, 1.0);
}

// A child transform can be tagged by name or by numeric variant index, in either form: `{"type":
// 4}` and `[4, 0.3]` both give HorizontalFlip (index 4), the second with p = 0.3.
TEST(ReadTransform, NestedChildrenByNameIndexAndArray) {
    auto r = read_transform_text(R"({"type": "Compose", "transforms": [{"type": 4}, [4, 0.3], ["OneOf", []]]})");
    ASSERT_TRUE(r.ok()) << r.error().display();
    const auto& kids = r->get_if<Compose>()->transforms;
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0].type_name(), "HorizontalFlip");
    EXPECT_EQ(kids[1].get_if<HorizontalFlip>()->p, 0.3);
    // OneOf with only its empty child list keeps the default p of 0.5.
    EXPECT_EQ(kids[2].get_if<OneOf>()->p, 0.5);
    EXPECT_TRUE(kids[2].get_if<OneOf>()->transforms.empty());
}

// A single number given for a fill is stored as a one-element vector, so 255 and [255] give the
// same record, while a list keeps all its elements.
TEST(ReadTransform, ValueFormsStoreWhatTheyRead) {
    auto crop = read_transform_text(R"({"type": "RandomCrop", "height": 8, "width": 8, "fill": 255, "fill_mask": [1, 2, 3]})");
    ASSERT_TRUE(crop.ok());
    EXPECT_EQ(crop->get_if<RandomCrop>()->fill, std::vector<double>{255.0});
    EXPECT_EQ(crop->get_if<RandomCrop>()->fill_mask, (std::vector<double>{1.0, 2.0, 3.0}));

    // An integer max_size becomes a one-element list; the ValueForms rows show that 512.0 is
    // rejected here.
    auto lms = read_transform_text(R"({"type": "LongestMaxSize", "max_size": 512})");
    EXPECT_EQ(lms->get_if<LongestMaxSize>()->max_size, std::vector<uint64_t>{512});

    // The largest unsigned 64-bit value, 18446744073709551615, must read exactly rather than
    // through a double, which could not hold it.
    auto big = read_transform_text(R"({"type": "SomeOf", "transforms": [], "n": 18446744073709551615})");
    EXPECT_EQ(big->get_if<SomeOf>()->n, UINT64_MAX);

    // The CoarseDropout fill takes either a mode string or numbers. fill_mask 0 becomes a present
    // optional holding {0.0}, while an explicit null leaves it empty.
    auto cd = read_transform_text(R"({"type": "CoarseDropout", "fill": "random", "fill_mask": 0})");
    ASSERT_TRUE(cd.ok());
    EXPECT_EQ(cd->get_if<CoarseDropout>()->fill.mode(), "random");
    EXPECT_EQ(cd->get_if<CoarseDropout>()->fill_mask, std::optional<std::vector<double>>(std::vector<double>{0.0}));
    auto cd2 = read_transform_text(R"({"type": "CoarseDropout", "fill": 255, "fill_mask": null})");
    EXPECT_EQ(cd2->get_if<CoarseDropout>()->fill.values(), std::vector<double>{255.0});
    EXPECT_FALSE(cd2->get_if<CoarseDropout>()->fill_mask.has_value());

    // An underflowing number reads as a zero of its sign.
    auto tiny = read_transform_text(R"({"type": "HorizontalFlip", "p": -1e-400})");
    ASSERT_TRUE(tiny.ok());
    EXPECT_EQ(tiny->get_if<HorizontalFlip>()->p, 0.0);
    // The sign check is needed because -0.0 compares equal to 0.0, so the equality above would
    // also pass for +0.0.
    EXPECT_TRUE(std::signbit(tiny->get_if<HorizontalFlip>()->p));
}

// Four spellings read as the same enum value: two string names, with and without the underscore,
// and single-key objects whose value is null or an empty object. The Enums rows show that other
// inner values are rejected with "expected unit".
TEST(ReadTransform, EnumsByStringOrSingleKeyObject) {
    for (const char* text : {R"({"type": "Rotate", "border_mode": "reflect_101"})",
                             R"({"type": "Rotate", "border_mode": "reflect101"})",
                             R"({"type": "Rotate", "border_mode": {"reflect101": null}})",
                             R"({"type": "Rotate", "border_mode": {"reflect_101": {}}})"}) {
        auto r = read_transform_text(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r->get_if<Rotate>()->border_mode, BorderMode::Reflect101) << text;
    }
}

// Each name in kTransformNames is read as a bare one-element array, the tag and nothing else.
TEST(ReadTransform, DefaultsOfEveryRecord) {
    // Every variant reads from its tag alone, except those with required fields.
    for (size_t i = 0; i < kTransformNames.size(); ++i) {
        const std::string text = "[\"" + std::string(kTransformNames[i]) + "\"]";
        auto r = read_transform_text(text);
        // Indices 0 to 3 (Compose, OneOf, SomeOf, Sequential) and 8 to 13 (RandomCrop to
        // SmallestMaxSize) have required fields, so their bare form must fail; every other index
        // must succeed.
        const bool has_required = i <= 3 || (i >= 8 && i <= 13);
        EXPECT_EQ(r.ok(), !has_required) << text;
        if (r.ok()) {
            // A successful read must land on variant i, which ties the order of kTransformNames to
            // the variant index.
            EXPECT_EQ(r->index(), i);
        }
    }
    // RandomResizedCrop needs its two sizes; scale and ratio then keep their defaults, and the
    // ratio default is 1.3333333333333333, the double nearest 4/3.
    auto rrc = read_transform_text(R"(["RandomResizedCrop", 224, 224])");
    EXPECT_EQ(rrc->get_if<RandomResizedCrop>()->scale, (F64Pair{0.08, 1.0}));
    EXPECT_EQ(rrc->get_if<RandomResizedCrop>()->ratio, (F64Pair{0.75, 1.3333333333333333}));
    auto norm = read_transform_text(R"(["Normalize"])");
    EXPECT_EQ(norm->get_if<Normalize>()->mean, (std::vector<double>{0.485, 0.456, 0.406}));
    // Normalize reads from its tag alone; its mean has three default values and p defaults to 1.0.
    EXPECT_EQ(norm->get_if<Normalize>()->p, 1.0);
}

// No input may crash the reader: random bytes and mutations of valid texts
// either read or fail with a message.
TEST(ReadTransform, RandomInputNeverCrashes) {
    // Starting texts for the mutation rounds. Together they cover numeric and named child tags,
    // the array form, a single-key enum object, a negative zero, an escaped key, a surrogate-pair
    // escape and an unknown key.
    const std::vector<std::string> seeds = {
        R"({"type": "Compose", "transforms": [{"type": 4}, ["Resize", 10, 20], {"type": "Rotate", "border_mode": {"wrap": null}, "fill": [1, 2.5e3, -0]}]})",
        R"(["CoarseDropout", [1, 2], [0.1, 0.2], [0.1, 0.2], "random", null, "keep", "auto", 0.5])",
        R"({"typ\u0065": "HorizontalFlip", "x": "\ud83d\ude00 \n", "p": 1e-3})"};
    // The seed is fixed, so every run feeds the reader the same 20000 inputs and any failure can
    // be reproduced.
    std::mt19937_64 rng(12345);
    // The bytes inputs are drawn from: JSON punctuation, digits, number signs and exponents, and
    // letters of the literals and the tag key, plus a control byte and a two-byte UTF-8 sequence
    // so the string-scanning error paths are reached too.
    const std::string alphabet = "{}[]\",:\\ \n0123456789-+.eEtrufalsn\"typeu\x01\xC3\xA9";
    for (int iter = 0; iter < 20000; ++iter) {
        std::string text;
        // One iteration in four builds a fresh text of 0 to 39 random bytes (rng() % 40); the
        // other three mutate a seed.
        if (iter % 4 == 0) {
            const size_t len = rng() % 40;
            for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        } else {
            text = seeds[rng() % seeds.size()];
            // Between 1 and 4 edits, since rng() % 4 is 0 to 3.
            const int edits = 1 + static_cast<int>(rng() % 4);
            // The emptiness check matters because erasing can shrink the text to nothing, and
            // rng() % text.size() would then divide by zero.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 3) {
                    // Erases 1 to 3 bytes; std::string::erase clamps a count that runs past the
                    // end, so this cannot overrun.
                    case 0: text.erase(at, 1 + rng() % 3); break;
                    case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                    default: text[at] = alphabet[rng() % alphabet.size()]; break;
                }
            }
        }
        // The test only needs the call to return; a successful parse is not inspected further.
        auto r = read_transform_text(text);
        if (!r.ok()) {
            // Every failure must carry a non-empty message, so no input can yield an error with
            // nothing to display.
            EXPECT_FALSE(r.error().message.empty()) << text;
        }
    }
}

}  // namespace
