/*
 * Builds and converts ImageBuffer values. Allocation goes through buffer_alloc_or_abort, after
 * byte counts are checked for overflow. Caller-given layouts are checked to stay inside their
 * storage. Borrowed elements are copied into owned storage on demand, and non-standard layouts are
 * copied row-major into a fresh buffer. Storage is a unique_ptr whose deleter calls buffer_free,
 * so allocated and adopted blocks both go back through buffer_free when their buffer is destroyed.
 */
#include "core/buffer.hpp"

#include "core/alloc.hpp"

#include <cstdint>

namespace kavro {

namespace {

uint64_t checked_bytes(ImageDtype dtype, const Shape3& shape) {
    uint64_t bytes = 0;
    // Element count times element size; an overflow ends the process through abort_out_of_memory
    // rather than yielding a short block.
    if (__builtin_mul_overflow(element_count(shape), uint64_t{dtype_size(dtype)}, &bytes))
        abort_out_of_memory(UINT64_MAX);
    return bytes;
}

void* allocate_block(uint64_t bytes, ImageBuffer::Init init) {
    // Where size_t is narrower than 64 bits, a byte count that fits uint64_t but not size_t ends
    // the process instead of being truncated.
    if (bytes > SIZE_MAX) abort_out_of_memory(bytes);
    // buffer_alloc gives a real block for 0 bytes too, so an empty array
    // handed out by release() is a valid pointer as well.
    return buffer_alloc_or_abort(static_cast<size_t>(bytes), ImageBuffer::kAlignment,
                                 init == ImageBuffer::Init::Zeroed);
}

// Every element reachable through shape, strides and offset must lie in the
// count elements of storage.
void check_layout(const Shape3& shape, const Strides3& strides, int64_t offset) {
    const uint64_t count = element_count(shape);
    if (count == 0) return;
    __extension__ using I128 = __int128;
    // lo and hi track the lowest and highest reachable element offsets: each axis adds (length -
    // 1) * stride to lo when negative, else to hi. Example: shape (2, 3, 1), strides (-3, 1, 1),
    // offset 3 gives lo = 0 and hi = 5 < 6, so it passes. 128-bit arithmetic keeps these products
    // from overflowing.
    I128 lo = offset;
    I128 hi = offset;
    for (int a = 0; a < 3; ++a) {
        const I128 reach = static_cast<I128>(shape[a] - 1) * strides[a];
        (reach < 0 ? lo : hi) += reach;
    }
    if (lo < 0 || hi >= static_cast<I128>(count)) internal_error("kavro: buffer layout reaches outside its storage");
}

}  // namespace

void buffer_detail::MiFree::operator()(void* p) const noexcept { buffer_free(p); }

std::string_view dtype_name(ImageDtype d) {
    switch (d) {
        case ImageDtype::Uint8: return "uint8";
        case ImageDtype::Uint16: return "uint16";
        case ImageDtype::Int32: return "int32";
        case ImageDtype::Float32: return "float32";
    }
    return "unknown";
}

uint64_t element_count(const Shape3& s) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(s[0], s[1], &n) || __builtin_mul_overflow(n, s[2], &n)) abort_out_of_memory(UINT64_MAX);
    return n;
}

ImageBuffer ImageBuffer::allocate(ImageDtype dtype, const Shape3& shape, Init init) {
    Storage s(allocate_block(checked_bytes(dtype, shape), init));
    return ImageBuffer(dtype, shape, standard_strides(shape), 0, std::move(s));
}

ImageBuffer ImageBuffer::allocate_with_layout(ImageDtype dtype, const Shape3& shape, const Strides3& strides,
                                              int64_t offset) {
    // With no elements nothing is ever read, so the offset is zeroed and check_layout returns at
    // once.
    if (element_count(shape) == 0) offset = 0;
    check_layout(shape, strides, offset);
    Storage s(allocate_block(checked_bytes(dtype, shape), Init::Uninitialized));
    return ImageBuffer(dtype, shape, strides, offset, std::move(s));
}

ImageBuffer ImageBuffer::adopt(ImageDtype dtype, const Shape3& shape, const Strides3& strides, int64_t offset,
                               void* block) {
    Storage s(block);  // owned from here on, also if the layout check throws
    if (element_count(shape) == 0) offset = 0;
    check_layout(shape, strides, offset);
    if (!s) internal_error("kavro: adopted buffer storage is null");
    return ImageBuffer(dtype, shape, strides, offset, std::move(s));
}

ImageBuffer ImageBuffer::borrow(ImageDtype dtype, const Shape3& shape, const void* elements) {
    // Nothing to read: an empty buffer of its own costs nothing and needs no
    // pointer.
    if (element_count(shape) == 0) return allocate(dtype, shape);
    if (elements == nullptr) internal_error("kavro: borrowed buffer elements are null");
    if (reinterpret_cast<uintptr_t>(elements) % dtype_size(dtype) != 0)
        internal_error("kavro: borrowed buffer elements are not aligned for their type");
    // Storage stays empty; const accessors read through borrowed_ until a mutable accessor calls
    // copy_borrowed.
    ImageBuffer b(dtype, shape, standard_strides(shape), 0, Storage{});
    b.borrowed_ = Borrowed(elements);
    return b;
}

void ImageBuffer::copy_borrowed() {
    Storage s(allocate_block(checked_bytes(dtype_, shape_), Init::Uninitialized));
    // Borrowed elements lie packed row-major, so a flat copy of size_bytes matches the standard
    // strides that borrow set.
    std::memcpy(s.get(), borrowed_.block, size_bytes());
    storage_ = std::move(s);
    borrowed_ = Borrowed{};
}

bool ImageBuffer::is_standard_layout() const {
    if (shape_[0] == 0 || shape_[1] == 0 || shape_[2] == 0) return true;
    // Checks axes from channels upward against the running product of later lengths. Length-1 axes
    // are skipped because their stride never moves an offset. Example: shape (4, 5, 3) needs
    // strides (15, 3, 1).
    uint64_t later = 1;  // product of the lengths of the later axes
    for (int a = 2; a >= 0; --a) {
        if (shape_[a] != 1 && strides_[a] != static_cast<int64_t>(later)) return false;
        later *= shape_[a];
    }
    return true;
}

void* ImageBuffer::release() {
    // Makes a borrowed buffer owned first, so the returned pointer is a buffer_alloc block that
    // the caller can free with buffer_free.
    make_owned();
    void* p = storage_.release();
    shape_ = {0, 0, 0};
    strides_ = standard_strides(shape_);
    offset_ = 0;
    return p;
}

namespace {

template <class T>
void copy_row_major(const ImageBuffer& src, T* out) {
    const T* base = src.data<T>();
    const auto [H, W, C] = src.shape();
    const auto [sy, sx, sc] = src.strides();
    if (src.is_standard_layout()) {
        std::memcpy(out, base, H * W * C * sizeof(T));
        return;
    }
    // Rows whose pixels lie back to back are copied in one piece.
    const bool packed_rows = sc == 1 && sx == static_cast<int64_t>(C);
    for (uint64_t y = 0; y < H; ++y) {
        if (packed_rows) {
            std::memcpy(out, base + static_cast<int64_t>(y) * sy, W * C * sizeof(T));
            out += W * C;
            continue;
        }
        const T* row = base + static_cast<int64_t>(y) * sy;
        for (uint64_t x = 0; x < W; ++x) {
            const T* px = row + static_cast<int64_t>(x) * sx;
            // Channels of one pixel are contiguous, so one memcpy covers the pixel; otherwise each
            // channel is gathered by its stride.
            if (sc == 1) {
                std::memcpy(out, px, C * sizeof(T));
                out += C;
            } else {
                for (uint64_t c = 0; c < C; ++c) *out++ = px[static_cast<int64_t>(c) * sc];
            }
        }
    }
}

}  // namespace

ImageBuffer ImageBuffer::clone() const {
    ImageBuffer out = allocate(dtype_, shape_);
    dispatch_dtype(dtype_, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // An empty source has nothing to copy; out already holds its own block from allocate.
        if (size() != 0) copy_row_major<T>(*this, static_cast<T*>(out.storage()));
    });
    return out;
}

ImageBuffer make_standard_layout(ImageBuffer buffer) {
    if (buffer.is_standard_layout()) return buffer;
    return buffer.clone();  // the old storage goes with `buffer`
}

std::vector<ImageBuffer> make_standard_layout_all(std::vector<ImageBuffer> buffers) {
    for (auto& b : buffers) b = make_standard_layout(std::move(b));
    return buffers;
}

}  // namespace kavro
