// The applied-record list: parameter values, key order, and the JSON text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "records/applied.hpp"

using namespace kavro;

namespace {

// NaN and infinities have no JSON number, so the scalar and nesting cases expect null wherever one
// appears.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes one value through the appending writer into a fresh string, so each test compares the
// complete text of a single value.
std::string text_of(const ParamValue& v) {
    std::string out;
    write_param_value_json(out, v);
    return out;
}

// An empty record vector is written as [], not as an empty string.
TEST(AppliedRecords, EmptyListIsEmptyArray) { EXPECT_EQ(write_applied_records_json({}), "[]"); }

// Name comes before params in each record, and records are joined by a comma with no spaces; an
// empty params object is still written as {}.
TEST(AppliedRecords, RecordsAreNameThenParamsSeparatedByOneComma) {
    std::vector<AppliedRecord> records;
    records.push_back({"HorizontalFlip", ParamValue::object()});
    EXPECT_EQ(write_applied_records_json(records), R"([{"name":"HorizontalFlip","params":{}}])");
    records.push_back({"ToGray", ParamValue::object()});
    EXPECT_EQ(write_applied_records_json(records),
              R"([{"name":"HorizontalFlip","params":{}},{"name":"ToGray","params":{}}])");
}

// The buffer form appends after what the string already holds, so the "x" stays in front of the
// array.
TEST(AppliedRecords, AppendsToTheGivenBuffer) {
    std::string out = "x";
    write_applied_records_json(out, {{"RandomRotate90", ParamValue::object({{"factor", uint64_t{0}}})}});
    EXPECT_EQ(out, R"(x[{"name":"RandomRotate90","params":{"factor":0}}])");
}

// Set chains and initializer lists both come out in sorted key order, so the text never depends on
// the order the parameters were stored in; whole floats keep a .0, as in 10.0.
TEST(ParamValueObject, MembersComeOutSortedWhateverTheInsertionOrder) {
    ParamValue crop = ParamValue::object();
    crop.set("y_min", uint64_t{1}).set("x_min", uint64_t{2}).set("y_max", uint64_t{3}).set("x_max", uint64_t{4});
    EXPECT_EQ(text_of(crop), R"({"x_max":4,"x_min":2,"y_max":3,"y_min":1})");

    const ParamValue ssr =
        ParamValue::object({{"scale", 1.5}, {"dy_px", -2.0}, {"dx_px", 3.0}, {"angle", 10.0}});
    EXPECT_EQ(text_of(ssr), R"({"angle":10.0,"dx_px":3.0,"dy_px":-2.0,"scale":1.5})");
}

TEST(ParamValueObject, KeysCompareByteByByte) {
    // Prefixes first; capitals, then "_", then small letters; bytes above 0x7F last.
    const ParamValue v = ParamValue::object(
        {{"ab", 1}, {"\xc3\xa9", 2}, {"a_", 3}, {"a", 4}, {"_", 5}, {"Z", 6}, {"z", 7}});
    // Under byte comparison "Z" (0x5A) comes before "_" (0x5F), which comes before "a" (0x61), and
    // the key whose first byte is 0xC3 sorts after "z" (0x7A).
    EXPECT_EQ(text_of(v), "{\"Z\":6,\"_\":5,\"a\":4,\"a_\":3,\"ab\":1,\"z\":7,\"\xc3\xa9\":2}");
}

// A repeated key keeps its last value, whether the repeat is in the initializer list or comes from
// set; find gives nullptr for an absent key.
TEST(ParamValueObject, SettingAKeyAgainReplacesItsValue) {
    ParamValue v = ParamValue::object({{"height", uint64_t{1}}, {"height", uint64_t{2}}});
    v.set("width", uint64_t{3}).set("width", uint64_t{4});
    EXPECT_EQ(text_of(v), R"({"height":2,"width":4})");
    ASSERT_NE(v.find("width"), nullptr);
    EXPECT_EQ(v.find("width")->as_u64(), 4u);
    EXPECT_EQ(v.find("depth"), nullptr);
}

// set works only on objects and push_back only on arrays; using either on another kind throws
// InternalError.
TEST(ParamValueObject, SetOnANonObjectIsABrokenInvariant) {
    ParamValue v = 1.0;
    EXPECT_THROW(v.set("x", 1), InternalError);
    ParamValue o = ParamValue::object();
    EXPECT_THROW(o.push_back(1), InternalError);
}

// The value built, the kind it must report, and its exact JSON text.
struct ScalarCase {
    ParamValue value;
    ParamValue::Kind kind;
    const char* want;
};

// Signed construction gives Int and unsigned gives UInt, including size_t and the 64-bit extremes.
// NaN and both infinities become Null. Floats keep round-trip digits (0.30000000000000004), the
// sign of -0.0, and an exponent for 1e16 and 1.5e-7. Strings escape the quote, backslash, newline
// and control bytes.
TEST(ParamValueScalars, KeepTheirKindAndText) {
    const ScalarCase cases[] = {
        {ParamValue(2.0), ParamValue::Kind::Float, "2.0"},
        {ParamValue(uint64_t{2}), ParamValue::Kind::UInt, "2"},
        {ParamValue(int64_t{-3}), ParamValue::Kind::Int, "-3"},
        {ParamValue(size_t{7}), ParamValue::Kind::UInt, "7"},
        {ParamValue(-3), ParamValue::Kind::Int, "-3"},
        {ParamValue(std::numeric_limits<uint64_t>::max()), ParamValue::Kind::UInt, "18446744073709551615"},
        {ParamValue(std::numeric_limits<int64_t>::min()), ParamValue::Kind::Int, "-9223372036854775808"},
        {ParamValue(kNaN), ParamValue::Kind::Null, "null"},
        {ParamValue(kInf), ParamValue::Kind::Null, "null"},
        {ParamValue(-kInf), ParamValue::Kind::Null, "null"},
        {ParamValue(std::numeric_limits<float>::quiet_NaN()), ParamValue::Kind::Null, "null"},
        {ParamValue(0.5f), ParamValue::Kind::Float, "0.5"},
        {ParamValue(-0.0), ParamValue::Kind::Float, "-0.0"},
        {ParamValue(1e16), ParamValue::Kind::Float, "1e+16"},
        {ParamValue(1.5e-7), ParamValue::Kind::Float, "1.5e-7"},
        {ParamValue(0.30000000000000004), ParamValue::Kind::Float, "0.30000000000000004"},
        {ParamValue(), ParamValue::Kind::Null, "null"},
        {ParamValue(nullptr), ParamValue::Kind::Null, "null"},
        {ParamValue(true), ParamValue::Kind::Bool, "true"},
        {ParamValue(false), ParamValue::Kind::Bool, "false"},
        {ParamValue("random"), ParamValue::Kind::String, R"("random")"},
        {ParamValue(std::string("a\"b\\\n\x01")), ParamValue::Kind::String, R"("a\"b\\\n\u0001")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.kind(), c.kind) << c.want;
        EXPECT_EQ(text_of(c.value), c.want);
    }
}

// Inner objects sort their keys too, so "inner" precedes "matrix"; an empty array prints [] and a
// NaN inside an f64 array prints null.
TEST(ParamValueNesting, ArraysAndObjectsAreWrittenRecursively) {
    ParamValue holes = ParamValue::Array{};
    const uint64_t h1[] = {1, 2, 3, 4};
    const uint64_t h2[] = {5, 6, 7, 8};
    holes.push_back(ParamValue::u64_array(h1)).push_back(ParamValue::u64_array(h2));
    EXPECT_EQ(text_of(ParamValue::object({{"holes", holes}})), R"({"holes":[[1,2,3,4],[5,6,7,8]]})");
    EXPECT_EQ(text_of(ParamValue::object({{"holes", ParamValue::Array{}}})), R"({"holes":[]})");

    const double m[] = {1.0, kNaN, -0.5};
    const ParamValue nested = ParamValue::object(
        {{"matrix", ParamValue::f64_array(m)},
         {"inner", ParamValue::object({{"b", false}, {"a\n", ParamValue::Array{1, "x", nullptr}}})}});
    EXPECT_EQ(text_of(nested), R"({"inner":{"a\n":[1,"x",null],"b":false},"matrix":[1.0,null,-0.5]})");
}

// An on list keeps pushed records in push order, and take moves them out as an engaged optional.
TEST(AppliedList, OnKeepsRecordsInPushOrder) {
    AppliedList list = AppliedList::on();
    ASSERT_TRUE(list.is_on());
    push_applied_record(list, "Rotate", ParamValue::object({{"angle", 30.0}}));
    push_applied_record(list, "HorizontalFlip", ParamValue::object());
    ASSERT_NE(list.records(), nullptr);
    EXPECT_EQ(list.records()->size(), 2u);
    auto records = std::move(list).take();
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(write_applied_records_json(*records),
              R"([{"name":"Rotate","params":{"angle":30.0}},{"name":"HorizontalFlip","params":{}}])");
}

// Both off() and a default-constructed list drop every push. take then gives an empty optional,
// which tells an off list from one that is on but empty.
TEST(AppliedList, OffDropsEveryPush) {
    for (AppliedList list : {AppliedList::off(), AppliedList{}}) {
        EXPECT_FALSE(list.is_on());
        push_applied_record(list, "Rotate", ParamValue::object({{"angle", 30.0}}));
        EXPECT_EQ(list.records(), nullptr);
        EXPECT_FALSE(std::move(list).take().has_value());
    }
}

// An on list with no pushes still takes out an engaged, empty vector, which is written as [].
TEST(AppliedList, AnEmptyOnListIsWrittenAsEmptyArray) {
    auto records = AppliedList::on().take();
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(write_applied_records_json(*records), "[]");
}

}  // namespace
