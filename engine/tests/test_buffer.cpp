/*
 * Tests ImageBuffer, which holds 3-D (y, x, c) image elements of one dtype with strides counted in
 * elements. The tests cover the dtype names, sizes and dispatcher, and how make_standard_layout
 * turns any stride layout into row-major order. Misuse such as a contiguous read of a non-standard
 * layout, a length mismatch or a layout outside the storage throws InternalError with exact
 * messages. Ownership is checked through aligned allocation, release and adopt, whose blocks pair
 * with buffer_alloc and buffer_free. Borrowed buffers read caller memory in place until any
 * mutable access copies them into owned storage.
 */
#include "core/buffer.hpp"

#include <gtest/gtest.h>
#include "core/alloc.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using kavro::ImageBuffer;
using kavro::ImageDtype;
using kavro::InternalError;
using kavro::Shape3;
using kavro::Strides3;

// Copying is disabled so each block has a single owner; clone is the explicit copy. Moves must not
// throw.
static_assert(!std::is_copy_constructible_v<ImageBuffer> && !std::is_copy_assignable_v<ImageBuffer>);
static_assert(std::is_nothrow_move_constructible_v<ImageBuffer>);

TEST(ImageDtype, NamesAndSizes) {
    struct Row {
        ImageDtype d;
        const char* name;
        size_t size;
    };
    for (const Row& r : {Row{ImageDtype::Uint8, "uint8", 1}, Row{ImageDtype::Uint16, "uint16", 2},
                         Row{ImageDtype::Int32, "int32", 4}, Row{ImageDtype::Float32, "float32", 4}}) {
        EXPECT_EQ(kavro::dtype_name(r.d), r.name);
        EXPECT_EQ(kavro::dtype_size(r.d), r.size);
        // The dispatcher hands over the matching element type.
        kavro::dispatch_dtype(r.d, [&](auto tag) {
            using T = typename decltype(tag)::type;
            EXPECT_EQ(kavro::dtype_of<T>, r.d);
            EXPECT_EQ(sizeof(T), r.size);
        });
    }
    // The enumerators' numeric values are pinned, so reordering them fails here.
    EXPECT_EQ(static_cast<int>(ImageDtype::Uint8), 0);
    EXPECT_EQ(static_cast<int>(ImageDtype::Float32), 3);
}

// ---- Layouts -----------------------------------------------------------------------

// A buffer as a caller's array may lie in memory: its storage holds `stored`
// in memory order.
struct LayoutCase {
    const char* name;
    Shape3 shape;
    // Strides and offset count elements, not bytes; offset is the storage index of element (0, 0,
    // 0).
    Strides3 strides;
    int64_t offset;
    std::vector<int32_t> stored;
    bool standard;
    std::vector<int32_t> row_major;  // the elements in (y, x, c) order
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Writes `stored` straight into raw storage in memory order, bypassing the strides, so the case
// controls exactly where each element lies.
ImageBuffer make(const LayoutCase& c) {
    ImageBuffer b = ImageBuffer::allocate_with_layout(ImageDtype::Int32, c.shape, c.strides, c.offset);
    auto* p = static_cast<int32_t*>(b.storage());
    for (size_t i = 0; i < c.stored.size(); ++i) p[i] = c.stored[i];
    return b;
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MakeStandardLayout) {
    const LayoutCase& c = GetParam();
    ImageBuffer b = make(c);
    EXPECT_EQ(b.is_standard_layout(), c.standard);
    const void* old_storage = b.storage();

    // A buffer that is already standard comes back as it was: same storage, and strides untouched
    // even when unusual, such as 999. Otherwise the elements are copied into standard_strides
    // order.
    ImageBuffer s = kavro::make_standard_layout(std::move(b));
    EXPECT_TRUE(s.is_standard_layout());
    EXPECT_EQ(s.dtype(), ImageDtype::Int32);
    EXPECT_EQ(s.shape(), c.shape);
    if (c.standard) {
        // Returned as it was: same storage, strides untouched.
        EXPECT_EQ(s.storage(), old_storage);
        EXPECT_EQ(s.strides(), c.strides);
    } else {
        EXPECT_EQ(s.strides(), kavro::standard_strides(c.shape));
    }
    auto sp = s.span<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(sp.begin(), sp.end()), c.row_major);
}

// ColumnMajor places (y, x) at y + 2x, so (0, 1) reads index 2, which holds 2, and (1, 0) reads
// index 1, which holds 4. NegativeRowStride places (0, x) at 3 + x. The swapped-channel case
// places (0, 1, 0) at index 1 (value 3) and (0, 0, 1) at index 2 (value 2).
INSTANTIATE_TEST_SUITE_P(
    Buffer, Layout,
    testing::Values(
        LayoutCase{"RowMajor", {2, 3, 1}, {3, 1, 1}, 0, {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}},
        // A 2 x 3 x 1 array in column-major order comes back row-major with strides (3, 1, 1).
        LayoutCase{"ColumnMajor", {2, 3, 1}, {1, 2, 6}, 0, {1, 4, 2, 5, 3, 6}, false, {1, 2, 3, 4, 5, 6}},
        // Rows reversed: element (0, 0, 0) sits at offset 3.
        LayoutCase{"NegativeRowStride", {2, 3, 1}, {-3, 1, 1}, 3, {4, 5, 6, 1, 2, 3}, false, {1, 2, 3, 4, 5, 6}},
        LayoutCase{"InterleavedChannelsSwapped", {1, 2, 2}, {4, 1, 2}, 0, {1, 3, 2, 4}, false, {1, 2, 3, 4}},
        // An axis of length 1 places no condition on its stride.
        LayoutCase{"SingleRowAnyStride", {1, 3, 2}, {999, 2, 1}, 0, {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}},
        LayoutCase{"SingleColumnAnyStride", {3, 1, 1}, {1, -7, 5}, 0, {1, 2, 3}, true, {1, 2, 3}},
        // Any axis of length 0 is standard whatever the strides.
        LayoutCase{"ZeroRows", {0, 3, 2}, {7, -1, 5}, 0, {}, true, {}},
        LayoutCase{"ZeroChannels", {4, 3, 0}, {1, 1, 1}, 0, {}, true, {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(Buffer, MakeStandardLayoutAll) {
    // An empty list gives an empty list.
    EXPECT_TRUE(kavro::make_standard_layout_all({}).empty());

    // Each buffer is normalised separately and the list keeps its order; the second buffer is
    // already standard.
    std::vector<ImageBuffer> list;
    list.push_back(make({"", {2, 3, 1}, {1, 2, 6}, 0, {1, 4, 2, 5, 3, 6}, false, {}}));
    list.push_back(ImageBuffer::from_elements<int32_t>({1, 2, 1}, std::vector<int32_t>{7, 8}));
    list = kavro::make_standard_layout_all(std::move(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].shape(), (Shape3{2, 3, 1}));
    EXPECT_EQ(list[0].span<int32_t>()[1], 2);
    EXPECT_EQ(list[1].shape(), (Shape3{1, 2, 1}));
    EXPECT_EQ(list[1].span<int32_t>()[1], 8);
}

// ---- Invariants --------------------------------------------------------------------

TEST(Buffer, ContiguousReadOfNonStandardIsInternalError) {
    ImageBuffer b = make({"", {2, 3, 1}, {1, 2, 6}, 0, {1, 4, 2, 5, 3, 6}, false, {}});
    try {
        (void)b.span<int32_t>();
        FAIL() << "no error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "kavro: array must be in standard layout");
    }
    // Element access works in any layout.
    EXPECT_EQ(b.at<int32_t>(1, 0, 0), 4);
    EXPECT_EQ(b.at<int32_t>(0, 2, 0), 3);
}

TEST(Buffer, FromElementsLengthMismatchIsInternalError) {
    // The shape holds 2·2·1 = 4 elements but the vector has 3.
    try {
        (void)ImageBuffer::from_elements<float>({2, 2, 1}, std::vector<float>{1, 2, 3});
        FAIL() << "no error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "kavro: shape/vec length mismatch");
    }
    // from_elements gives standard strides, so (1, 0, 1) is at 2·1 + 1 = 3, the fourth value.
    ImageBuffer b = ImageBuffer::from_elements<float>({2, 1, 2}, std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(b.dtype(), ImageDtype::Float32);
    EXPECT_EQ(b.strides(), (Strides3{2, 2, 1}));
    EXPECT_EQ(b.at<float>(1, 0, 1), 4.0f);
}

TEST(Buffer, LayoutOutsideStorageIsInternalError) {
    // Offset 1 with strides (3, 1, 1) reaches index 1 + 3 + 2 = 6, past the six elements. A row
    // stride of −3 from offset 0 reaches index −3.
    EXPECT_THROW(ImageBuffer::allocate_with_layout(ImageDtype::Uint8, {2, 3, 1}, {3, 1, 1}, 1), InternalError);
    EXPECT_THROW(ImageBuffer::allocate_with_layout(ImageDtype::Uint8, {2, 3, 1}, {-3, 1, 1}, 0), InternalError);
}

// ---- Storage ------------------------------------------------------------------------

TEST(Buffer, AllocateIsAlignedAndZeroedOnRequest) {
    // 3·5·3 = 45 uint16 elements make 90 bytes, with standard strides (15, 3, 1).
    ImageBuffer b = ImageBuffer::allocate(ImageDtype::Uint16, {3, 5, 3}, ImageBuffer::Init::Zeroed);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.storage()) % ImageBuffer::kAlignment, 0u);
    EXPECT_EQ(b.strides(), (Strides3{15, 3, 1}));
    EXPECT_EQ(b.size_bytes(), 90u);
    for (uint16_t v : b.span<uint16_t>()) EXPECT_EQ(v, 0);
}

TEST(Buffer, ReleaseHandsOverTheBlock) {
    ImageBuffer b = ImageBuffer::from_elements<uint8_t>({1, 2, 1}, std::vector<uint8_t>{5, 6});
    const void* storage = b.storage();
    // After release the buffer is empty (null storage, zero shape), and the caller must free the
    // block with buffer_free.
    void* block = b.release();
    EXPECT_EQ(block, storage);
    EXPECT_EQ(b.storage(), nullptr);
    EXPECT_EQ(b.shape(), (Shape3{0, 0, 0}));
    EXPECT_EQ(static_cast<uint8_t*>(block)[1], 6);
    kavro::buffer_free(block);  // what the NumPy capsule does

    // An empty allocated buffer still hands out a block that buffer_free accepts.
    ImageBuffer e = ImageBuffer::allocate(ImageDtype::Float32, {0, 4, 3});
    // Even with zero elements the released block is non-null.
    void* empty_block = e.release();
    EXPECT_NE(empty_block, nullptr);
    kavro::buffer_free(empty_block);
}

TEST(Buffer, AdoptTakesOwnership) {
    auto* block = static_cast<int32_t*>(kavro::buffer_alloc(6 * sizeof(int32_t), 64, false));
    for (int i = 0; i < 6; ++i) block[i] = i;
    // The strides (1, 3, 1) place (y, x) at y + 3x, so (2, 1, 0) reads index 5. The buffer takes
    // the block from buffer_alloc as its own.
    ImageBuffer b = ImageBuffer::adopt(ImageDtype::Int32, {3, 2, 1}, {1, 3, 1}, 0, block);
    EXPECT_FALSE(b.is_standard_layout());
    EXPECT_EQ(b.at<int32_t>(2, 1, 0), 5);
    // clone copies into standard layout, so the column-major block reads back as 0, 3, 1, 4, 2, 5.
    ImageBuffer c = b.clone();
    EXPECT_TRUE(c.is_standard_layout());
    auto sp = c.span<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(sp.begin(), sp.end()), (std::vector<int32_t>{0, 3, 1, 4, 2, 5}));
}

// ---- Borrowed elements ----------------------------------------------------------------

TEST(Buffer, BorrowReadsTheCallersElementsInPlace) {
    const std::vector<uint16_t> caller{1, 2, 3, 4, 5, 6};
    // Borrowing gets standard strides (6, 2, 1) for the shape and points at the caller's elements.
    const ImageBuffer b = ImageBuffer::borrow(ImageDtype::Uint16, {1, 3, 2}, caller.data());
    EXPECT_TRUE(b.is_borrowed());
    EXPECT_TRUE(b.is_standard_layout());
    EXPECT_EQ(b.strides(), (Strides3{6, 2, 1}));
    EXPECT_EQ(b.storage(), caller.data());
    // Const access, including span, reads the caller's memory without copying.
    EXPECT_EQ(b.span<uint16_t>().data(), caller.data());
    EXPECT_EQ(b.at<uint16_t>(0, 2, 1), 6);
    // clone always yields an owned copy, even of a borrowed buffer.
    ImageBuffer c = b.clone();
    EXPECT_FALSE(c.is_borrowed());
    EXPECT_NE(c.storage(), caller.data());
    EXPECT_EQ(c.at<uint16_t>(0, 1, 0), 3);
}

// Each way of reaching the elements for writing, or of taking them away.
struct MutableAccess {
    const char* name;
    // Reaches the elements through a non-const path and returns the pointer it gets.
    void* (*reach)(ImageBuffer&);
};

void PrintTo(const MutableAccess& a, std::ostream* os) { *os << a.name; }

class BorrowedWrite : public testing::TestWithParam<MutableAccess> {};

TEST_P(BorrowedWrite, CopiesFirstAndLeavesTheCallersElementsAlone) {
    const std::vector<float> caller{1, 2, 3, 4, 5, 6};
    ImageBuffer b = ImageBuffer::borrow(ImageDtype::Float32, {3, 2, 1}, caller.data());
    // Any non-const reach first copies the borrowed elements into aligned owned storage.
    void* p = GetParam().reach(b);
    EXPECT_FALSE(b.is_borrowed());
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, static_cast<const void*>(caller.data()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % ImageBuffer::kAlignment, 0u);
    auto* f = static_cast<float*>(p);
    EXPECT_EQ(std::vector<float>(f, f + 6), caller);
    // Index 4 is (2, 0, 0) under strides (2, 1, 1). The write lands in the copy and leaves
    // caller[4] at 5.
    f[4] = -1.0f;
    EXPECT_EQ(caller[4], 5.0f);
    if (std::string(GetParam().name) == "release") {
        // release hands the copy to the caller, so it is freed with buffer_free and cannot be read
        // back through b.
        kavro::buffer_free(p);
    } else {
        // as_const reads through the const overload, which takes no mutable path.
        EXPECT_EQ(std::as_const(b).at<float>(2, 0, 0), -1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffer, BorrowedWrite,
    testing::Values(MutableAccess{"storage", [](ImageBuffer& b) { return b.storage(); }},
                    MutableAccess{"data", [](ImageBuffer& b) -> void* { return b.data<float>(); }},
                    MutableAccess{"span", [](ImageBuffer& b) -> void* { return b.span<float>().data(); }},
                    MutableAccess{"at", [](ImageBuffer& b) -> void* { return &b.at<float>(0, 0, 0); }},
                    MutableAccess{"make_owned",
                                  [](ImageBuffer& b) {
                                      b.make_owned();
                                      return b.storage();
                                  }},
                    MutableAccess{"release", [](ImageBuffer& b) { return b.release(); }}),
    [](const testing::TestParamInfo<MutableAccess>& info) { return std::string(info.param.name); });

TEST(Buffer, BorrowedBufferMovesLikeAnOwnedOne) {
    const std::vector<uint8_t> caller{9, 8, 7};
    ImageBuffer a = ImageBuffer::borrow(ImageDtype::Uint8, {3, 1, 1}, caller.data());
    ImageBuffer b = std::move(a);
    EXPECT_TRUE(b.is_borrowed());
    EXPECT_FALSE(a.is_borrowed());  // NOLINT(bugprone-use-after-move): a moved-from buffer owns and borrows nothing
    // as_const keeps storage() on its const overload, because the non-const one would copy a
    // borrowed buffer.
    EXPECT_EQ(std::as_const(a).storage(), nullptr);
    a = std::move(b);
    EXPECT_EQ(std::as_const(a).storage(), caller.data());
}

TEST(Buffer, BorrowNeedsElementsAlignedForTheirType) {
    alignas(4) const std::array<unsigned char, 16> raw{};
    try {
        (void)ImageBuffer::borrow(ImageDtype::Int32, {1, 2, 1}, raw.data() + 2);
        FAIL() << "no error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "kavro: borrowed buffer elements are not aligned for their type");
    }
    // Whole elements at an address no vector load would choose are fine.
    EXPECT_TRUE(ImageBuffer::borrow(ImageDtype::Int32, {1, 2, 1}, raw.data() + 4).is_borrowed());
    // Nothing to borrow: an empty buffer of its own.
    EXPECT_FALSE(ImageBuffer::borrow(ImageDtype::Int32, {0, 2, 1}, nullptr).is_borrowed());
}

}  // namespace
