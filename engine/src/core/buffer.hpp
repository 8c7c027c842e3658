#pragma once
// The pixel array of an image, a mask or an additional image, and its
// element-type tag.
//
// Storage comes from mimalloc, 64-byte aligned, so that an output buffer can be
// handed to NumPy without a copy: release() gives up the raw block, and whoever
// takes it frees it with buffer_free (core/alloc.hpp).
//
// A buffer may instead borrow a caller's packed array, read-only: the input of
// a sample is then read where it lies rather than copied first. Only the const
// accessors reach borrowed memory; every mutable accessor gives the buffer
// storage of its own first (a copy of the borrowed elements), so a kernel that
// writes in place never writes into the caller's array, whether or not it knows
// the buffer was borrowed. Kernels must not count on the alignment of the
// elements beyond that of their type: a borrowed array starts wherever the
// caller's memory does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace kavro {

enum class ImageDtype : uint8_t { Uint8 = 0, Uint16 = 1, Int32 = 2, Float32 = 3 };

// "uint8", "uint16", "int32", "float32".
std::string_view dtype_name(ImageDtype d);

constexpr size_t dtype_size(ImageDtype d) {
    switch (d) {
        case ImageDtype::Uint8: return 1;
        case ImageDtype::Uint16: return 2;
        case ImageDtype::Int32: return 4;
        case ImageDtype::Float32: return 4;
    }
    return 0;
}

// The tag of an element type, for the four element types only.
template <class T>
struct DtypeOf;
template <> struct DtypeOf<uint8_t> { static constexpr ImageDtype value = ImageDtype::Uint8; };
template <> struct DtypeOf<uint16_t> { static constexpr ImageDtype value = ImageDtype::Uint16; };
template <> struct DtypeOf<int32_t> { static constexpr ImageDtype value = ImageDtype::Int32; };
template <> struct DtypeOf<float> { static constexpr ImageDtype value = ImageDtype::Float32; };
template <class T>
inline constexpr ImageDtype dtype_of = DtypeOf<std::remove_cv_t<T>>::value;

template <class T>
struct TypeTag {
    using type = T;
};

// Calls f(TypeTag<T>{}) with T the element type of `d`: the one switch over
// element types that kernels go through, so a loop is written once as a
// template. Every branch must return the same type.
//
//   dispatch_dtype(buf.dtype(), [&](auto tag) { using T = typename decltype(tag)::type; ... });
template <class F>
decltype(auto) dispatch_dtype(ImageDtype d, F&& f) {
    switch (d) {
        case ImageDtype::Uint8: return f(TypeTag<uint8_t>{});
        case ImageDtype::Uint16: return f(TypeTag<uint16_t>{});
        case ImageDtype::Int32: return f(TypeTag<int32_t>{});
        case ImageDtype::Float32: return f(TypeTag<float>{});
    }
    internal_error("kavro: unknown image dtype");
}

using Shape3 = std::array<uint64_t, 3>;   // height, width, channels
using Strides3 = std::array<int64_t, 3>;  // in elements, per axis

// Row-major contiguous strides of a shape: (W*C, C, 1).
constexpr Strides3 standard_strides(const Shape3& s) {
    return {static_cast<int64_t>(s[1] * s[2]), static_cast<int64_t>(s[2]), 1};
}

// H*W*C; the process ends if the product does not fit (no such block could
// exist).
uint64_t element_count(const Shape3& s);

namespace buffer_detail {
struct MiFree {
    void operator()(void* p) const noexcept;
};
}  // namespace buffer_detail

// An H x W x C array of one element type, channel-last, with per-axis
// strides. Move-only: a buffer passes from holder to holder and is never
// shared. Element (y, x, c) lives at element offset
// offset() + y*strides[0] + x*strides[1] + c*strides[2] of the storage, which
// holds exactly H*W*C elements. The storage is owned, or borrowed read-only
// (see borrow()).
class ImageBuffer {
public:
    // Byte alignment of every block the buffer allocates (not of borrowed
    // memory).
    static constexpr size_t kAlignment = 64;

    enum class Init : uint8_t { Uninitialized, Zeroed };

    // An empty 0 x 0 x 0 uint8 buffer that owns nothing.
    ImageBuffer() = default;
    ImageBuffer(ImageBuffer&&) noexcept = default;
    ImageBuffer& operator=(ImageBuffer&&) noexcept = default;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // A new standard-layout buffer. Uninitialized storage is for kernels that
    // write every element.
    static ImageBuffer allocate(ImageDtype dtype, const Shape3& shape, Init init = Init::Uninitialized);

    // New uninitialized storage with a given memory order, for a binding that
    // copies a caller's array as it lies in memory. The strides and offset must
    // keep every element inside the H*W*C elements of storage.
    static ImageBuffer allocate_with_layout(ImageDtype dtype, const Shape3& shape, const Strides3& strides,
                                            int64_t offset);

    // Takes ownership of a block obtained from buffer_alloc (core/alloc.hpp)
    // holding H*W*C elements laid out as described.
    static ImageBuffer adopt(ImageDtype dtype, const Shape3& shape, const Strides3& strides, int64_t offset,
                             void* block);

    // A standard-layout buffer holding a copy of `elements` in row-major order.
    // Their number must be H*W*C.
    template <class T>
    static ImageBuffer from_elements(const Shape3& shape, std::span<const T> elements) {
        if (elements.size() != element_count(shape)) internal_error("kavro: shape/vec length mismatch");
        ImageBuffer b = allocate(dtype_of<T>, shape);
        if (!elements.empty()) std::memcpy(b.storage(), elements.data(), elements.size_bytes());
        return b;
    }
    template <class T>
    static ImageBuffer from_elements(const Shape3& shape, const std::vector<T>& elements) {
        return from_elements<T>(shape, std::span<const T>(elements));
    }

    // A standard-layout buffer over H*W*C elements of `dtype` that lie packed
    // in row-major order at `elements`, which must be aligned for the element
    // type. Nothing is copied: the memory must stay valid and unchanged for
    // as long as the buffer or anything read from it is in use, and it is
    // never written (a mutable accessor copies it first).
    static ImageBuffer borrow(ImageDtype dtype, const Shape3& shape, const void* elements);

    // A copy in standard layout, in storage of its own.
    ImageBuffer clone() const;

    // Whether the elements are a caller's memory rather than the buffer's own.
    bool is_borrowed() const { return borrowed_.block != nullptr; }

    // Gives a borrowed buffer storage of its own: the elements are copied into
    // a new standard-layout block. An owned buffer is left as it is.
    void make_owned() {
        if (is_borrowed()) copy_borrowed();
    }

    ImageDtype dtype() const { return dtype_; }
    const Shape3& shape() const { return shape_; }
    const Strides3& strides() const { return strides_; }
    uint64_t height() const { return shape_[0]; }
    uint64_t width() const { return shape_[1]; }
    uint64_t channels() const { return shape_[2]; }
    uint64_t size() const { return shape_[0] * shape_[1] * shape_[2]; }
    size_t size_bytes() const { return static_cast<size_t>(size()) * dtype_size(dtype_); }
    // Element offset of (0, 0, 0) within the storage; non-zero only with
    // negative strides.
    int64_t offset() const { return offset_; }

    // Any axis of length 0, or every axis of length other than 1 has the
    // stride of row-major contiguous order.
    bool is_standard_layout() const;

    // The start of the storage block (not element (0, 0, 0) under negative
    // strides). The mutable accessors here and below make the buffer owned
    // first (make_owned); the const ones read borrowed memory where it lies.
    void* storage() {
        make_owned();
        return storage_.get();
    }
    const void* storage() const { return is_borrowed() ? borrowed_.block : storage_.get(); }

    // Pointer to element (0, 0, 0). T must be the buffer's element type.
    template <class T>
    T* data() {
        check_type<T>();
        return static_cast<T*>(storage()) + offset_;
    }
    template <class T>
    const T* data() const {
        check_type<T>();
        return static_cast<const T*>(storage()) + offset_;
    }

    // All elements as one contiguous run in standard order (y, then x, then c).
    // Only for standard-layout buffers.
    template <class T>
    std::span<T> span() {
        check_standard();
        return {data<T>(), static_cast<size_t>(size())};
    }
    template <class T>
    std::span<const T> span() const {
        check_standard();
        return {data<T>(), static_cast<size_t>(size())};
    }

    // Element (y, x, c) in any layout.
    template <class T>
    T& at(uint64_t y, uint64_t x, uint64_t c) {
        return data<T>()[element_index(y, x, c)];
    }
    template <class T>
    const T& at(uint64_t y, uint64_t x, uint64_t c) const {
        return data<T>()[element_index(y, x, c)];
    }

    // Gives up the storage block and returns it; the caller frees it with
    // buffer_free. A borrowed buffer is made owned first, so the block is
    // always one of the engine's own. The buffer is left empty (0 x 0 x 0).
    void* release();

private:
    using Storage = std::unique_ptr<void, buffer_detail::MiFree>;

    // The borrowed elements, or null. A move leaves the source null, as it
    // leaves the source's Storage.
    struct Borrowed {
        const void* block = nullptr;
        Borrowed() = default;
        explicit Borrowed(const void* p) : block(p) {}
        Borrowed(Borrowed&& o) noexcept : block(std::exchange(o.block, nullptr)) {}
        Borrowed& operator=(Borrowed&& o) noexcept {
            block = std::exchange(o.block, nullptr);
            return *this;
        }
    };

    // Out of line: the copy is the rare path of every mutable accessor.
    [[gnu::noinline]] void copy_borrowed();

    ImageBuffer(ImageDtype dtype, const Shape3& shape, const Strides3& strides, int64_t offset, Storage storage)
        : dtype_(dtype), shape_(shape), strides_(strides), offset_(offset), storage_(std::move(storage)) {}

    template <class T>
    void check_type() const {
        if (dtype_of<T> != dtype_) internal_error("kavro: element type does not match the buffer");
    }
    void check_standard() const {
        if (!is_standard_layout()) internal_error("kavro: array must be in standard layout");
    }
    int64_t element_index(uint64_t y, uint64_t x, uint64_t c) const {
        return static_cast<int64_t>(y) * strides_[0] + static_cast<int64_t>(x) * strides_[1] +
               static_cast<int64_t>(c) * strides_[2];
    }

    ImageDtype dtype_ = ImageDtype::Uint8;
    Shape3 shape_{0, 0, 0};
    Strides3 strides_{0, 0, 1};
    int64_t offset_ = 0;
    Storage storage_;
    Borrowed borrowed_;
};

// The buffer in standard layout, same dtype and shape. Already standard: the
// buffer itself, no copy. Otherwise its elements are copied in row-major order
// into new storage and the old storage is released.
// Kernels take standard-layout sources only; anything else is a broken invariant.
inline void require_standard_layout(const ImageBuffer& src) {
    if (!src.is_standard_layout()) internal_error("kavro: array must be in standard layout");
}

ImageBuffer make_standard_layout(ImageBuffer buffer);

// make_standard_layout on each buffer, order kept.
std::vector<ImageBuffer> make_standard_layout_all(std::vector<ImageBuffer> buffers);

}  // namespace kavro
