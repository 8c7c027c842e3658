#include "arrays.hpp"

#include "core/alloc.hpp"

// The NumPy headers are included here only. The API table is our own global,
// filled on first use, rather than NumPy's import_array boilerplate.
#define PY_ARRAY_UNIQUE_SYMBOL kavro_numpy_api
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>


#include "records/applied.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// Written once under the interpreter lock, read only under it.
void** kavro_numpy_api = nullptr;

namespace kavro::py {

namespace {

// The text of the Python exception being raised, which is cleared.
std::string take_error_text() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    Ref t = Ref::steal(type);
    Ref v = Ref::steal(value);
    Ref b = Ref::steal(tb);
    if (!v) return t ? "unknown error" : "no error";
    Ref str = Ref::steal(PyObject_Str(v.get()));
    Text text;
    if (!str || !extract_text(str.get(), text)) {
        PyErr_Clear();
        return "unprintable error";
    }
    return std::string(text.view());
}

bool numpy_unreachable(const std::string& why) {
    raise_internal_error("kavro: cannot reach the NumPy array API: " + why);
    return false;
}

PyArrayObject* as_array(PyObject* obj) { return reinterpret_cast<PyArrayObject*>(obj); }

// Whether the array's element type is `type_num` or equivalent to it (same
// kind, size and byte order).
bool has_element_type(PyObject* obj, int type_num) {
    PyArray_Descr* want = PyArray_DescrFromType(type_num);
    if (want == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool same = PyArray_EquivTypes(PyArray_DESCR(as_array(obj)), want) != 0;
    Py_DECREF(want);
    return same;
}

struct ImageType {
    int type_num;
    ImageDtype dtype;
};

// The order in which an image's element type is tried.
constexpr ImageType kImageTypes[] = {
    {NPY_UINT8, ImageDtype::Uint8},
    {NPY_FLOAT32, ImageDtype::Float32},
    {NPY_UINT16, ImageDtype::Uint16},
    {NPY_INT32, ImageDtype::Int32},
};

int numpy_type_of(ImageDtype d) {
    switch (d) {
        case ImageDtype::Uint8: return NPY_UINT8;
        case ImageDtype::Uint16: return NPY_UINT16;
        case ImageDtype::Int32: return NPY_INT32;
        case ImageDtype::Float32: return NPY_FLOAT32;
    }
    internal_error("kavro: unknown image dtype");
}

bool raise_length_mismatch(const char* name, size_t entries, size_t image_count) {
    PyErr_Format(PyExc_ValueError, "%s has %zu entries but there are %zu images", name, entries, image_count);
    return false;
}

}  // namespace

bool ensure_numpy_api() {
    if (kavro_numpy_api != nullptr) return true;
    Ref module = Ref::steal(PyImport_ImportModule("numpy.core.multiarray"));
    if (!module) return numpy_unreachable(take_error_text());
    Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
    if (!capsule) return numpy_unreachable(take_error_text());
    if (!PyCapsule_CheckExact(capsule.get())) return numpy_unreachable("_ARRAY_API is not a capsule");
    auto* api = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (api == nullptr) return numpy_unreachable(take_error_text());
    // The table stays valid while NumPy is imported, which is for good once
    // it has been imported. The version checks read the table itself.
    kavro_numpy_api = api;
    const unsigned abi = PyArray_GetNDArrayCVersion();
    const unsigned feature = PyArray_GetNDArrayCFeatureVersion();
    if (abi != NPY_VERSION || feature < NPY_FEATURE_VERSION) {
        kavro_numpy_api = nullptr;
        char why[128];
        std::snprintf(why, sizeof why, "built for ABI 0x%x API 0x%x, found ABI 0x%x API 0x%x",
                      static_cast<unsigned>(NPY_VERSION), static_cast<unsigned>(NPY_FEATURE_VERSION), abi, feature);
        return numpy_unreachable(why);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Arrays in

bool extract_f64_matrix(PyObject* obj, Ref& out) {
    if (!ensure_numpy_api()) return false;
    if (PyArray_Check(obj) && PyArray_NDIM(as_array(obj)) == 2 && has_element_type(obj, NPY_FLOAT64)) {
        out = Ref::borrow(obj);
        return true;
    }
    // Named by NumPy's own type, so the text stays right whatever NumPy calls
    // it.
    Ref qualname = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyArray_Type), "__qualname__"));
    Text name;
    if (!qualname || !extract_text(qualname.get(), name)) return false;
    raise_not_an_instance(obj, std::string(name.view()).c_str());
    return false;
}

bool extract_image_array(PyObject* obj, const char* name, HeldArray& out) {
    if (!ensure_numpy_api()) return false;
    if (PyArray_Check(obj) && PyArray_NDIM(as_array(obj)) == 3) {
        for (const ImageType& t : kImageTypes) {
            if (has_element_type(obj, t.type_num)) {
                out.array = Ref::borrow(obj);
                out.dtype = t.dtype;
                return true;
            }
        }
    }
    PyErr_Format(PyExc_TypeError, "%s must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", name);
    return false;
}

bool extract_image_list(std::span<const Ref> objs, const char* name, std::vector<HeldArray>& out) {
    std::vector<HeldArray> held(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) {
        if (!extract_image_array(objs[i].get(), name, held[i])) return false;
    }
    out = std::move(held);
    return true;
}

bool extract_batch_image_lists(std::span<const std::vector<Ref>> lists, const char* name,
                               std::vector<std::vector<HeldArray>>& out) {
    std::vector<std::vector<HeldArray>> held(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        if (!extract_image_list(lists[i], name, held[i])) return false;
    }
    out = std::move(held);
    return true;
}

bool convert_batch_image_lists(const std::optional<std::vector<std::vector<Ref>>>& arg, size_t image_count,
                               const char* name, std::vector<std::vector<HeldArray>>& out) {
    if (!arg) {
        out.clear();
        out.resize(image_count);
        return true;
    }
    if (arg->size() != image_count) return raise_length_mismatch(name, arg->size(), image_count);
    return extract_batch_image_lists(*arg, name, out);
}

bool extract_rows(PyObject* matrix, const char* name, std::vector<Row>& out) {
    if (!ensure_numpy_api()) return false;
    PyArrayObject* a = as_array(matrix);
    const npy_intp n = PyArray_DIM(a, 0);
    const npy_intp c = PyArray_DIM(a, 1);
    if (c > 4 || (c < 2 && n > 0)) {
        PyErr_Format(PyExc_ValueError, "%s must have shape (N, 2..4), got (%zd, %zd)", name,
                     static_cast<Py_ssize_t>(n), static_cast<Py_ssize_t>(c));
        return false;
    }
    const npy_intp row_stride = PyArray_STRIDE(a, 0);
    const npy_intp col_stride = PyArray_STRIDE(a, 1);
    const auto* base = static_cast<const std::byte*>(PyArray_DATA(a));
    std::vector<Row> rows(static_cast<size_t>(n), Row{0.0, 0.0, 0.0, 0.0});
    for (npy_intp i = 0; i < n; ++i) {
        for (npy_intp j = 0; j < c; ++j) {
            // Byte-wise: the caller's array need not be aligned.
            std::memcpy(&rows[static_cast<size_t>(i)][static_cast<size_t>(j)], base + i * row_stride + j * col_stride,
                        sizeof(double));
        }
    }
    out = std::move(rows);
    return true;
}

bool extract_sample_rows(const Ref& matrix, const char* name, std::vector<Row>& out) {
    if (!matrix) {
        out.clear();
        return true;
    }
    return extract_rows(matrix.get(), name, out);
}

bool convert_batch_row_lists(const std::optional<std::vector<Ref>>& arg, size_t image_count, const char* name,
                             std::vector<std::vector<Row>>& out) {
    if (!arg) {
        out.clear();
        out.resize(image_count);
        return true;
    }
    if (arg->size() != image_count) return raise_length_mismatch(name, arg->size(), image_count);
    std::vector<std::vector<Row>> lists(image_count);
    for (size_t i = 0; i < image_count; ++i) {
        if (!extract_sample_rows((*arg)[i], name, lists[i])) return false;
    }
    out = std::move(lists);
    return true;
}

ImageView make_image_view(const HeldArray& held) {
    PyArrayObject* a = as_array(held.array.get());
    ImageView v;
    v.dtype = held.dtype;
    v.data = static_cast<const std::byte*>(PyArray_DATA(a));
    for (int axis = 0; axis < 3; ++axis) {
        v.shape[axis] = static_cast<uint64_t>(PyArray_DIM(a, axis));
        v.byte_strides[axis] = static_cast<int64_t>(PyArray_STRIDE(a, axis));
    }
    return v;
}

std::vector<ImageView> make_image_views(std::span<const HeldArray> held) {
    std::vector<ImageView> views;
    views.reserve(held.size());
    for (const HeldArray& h : held) views.push_back(make_image_view(h));
    return views;
}

std::vector<std::vector<ImageView>> make_batch_image_views(std::span<const std::vector<HeldArray>> held) {
    std::vector<std::vector<ImageView>> views;
    views.reserve(held.size());
    for (const auto& list : held) views.push_back(make_image_views(list));
    return views;
}

// ---------------------------------------------------------------------------
// Copying views (no interpreter lock)

namespace {

// Row-major and contiguous: every axis longer than 1 has the stride of the
// packed order.
bool is_packed_row_major(const ImageView& v) {
    int64_t later = static_cast<int64_t>(dtype_size(v.dtype));
    for (int axis = 2; axis >= 0; --axis) {
        if (v.shape[axis] != 1 && v.byte_strides[axis] != later) return false;
        later *= static_cast<int64_t>(v.shape[axis]);
    }
    return true;
}

// The pixels of one row whose channels lie together, `PB` bytes each: a copy
// of a size known at compile time is a few moves instead of a library call
// per pixel.
template <size_t PB>
std::byte* copy_pixels(const std::byte* row, int64_t sx, uint64_t W, std::byte* dst) {
    for (uint64_t x = 0; x < W; ++x, dst += PB) std::memcpy(dst, row + static_cast<int64_t>(x) * sx, PB);
    return dst;
}

// copy_pixels for the pixel sizes of 1 to 4 channels of 1, 2 or 4 bytes; null
// for any other size.
using PixelCopy = std::byte* (*)(const std::byte*, int64_t, uint64_t, std::byte*);
PixelCopy fixed_pixel_copy(uint64_t pixel_bytes) {
    switch (pixel_bytes) {
        case 1: return copy_pixels<1>;
        case 2: return copy_pixels<2>;
        case 3: return copy_pixels<3>;
        case 4: return copy_pixels<4>;
        case 6: return copy_pixels<6>;
        case 8: return copy_pixels<8>;
        case 12: return copy_pixels<12>;
        case 16: return copy_pixels<16>;
        default: return nullptr;
    }
}

// Element by element through byte offsets, with runs copied whole where the
// caller's array keeps a pixel's channels, or a whole row, together. Elements
// are moved as bytes, so misaligned data is read safely.
template <size_t ES>
void copy_strided(const ImageView& v, std::byte* dst) {
    const auto [H, W, C] = v.shape;
    const auto [sy, sx, sc] = v.byte_strides;
    const bool packed_pixel = C == 1 || sc == static_cast<int64_t>(ES);
    const bool packed_row = packed_pixel && (W == 1 || sx == static_cast<int64_t>(C * ES));
    const PixelCopy pixel_copy = packed_pixel ? fixed_pixel_copy(C * ES) : nullptr;
    for (uint64_t y = 0; y < H; ++y) {
        const std::byte* row = v.data + static_cast<int64_t>(y) * sy;
        if (packed_row) {
            std::memcpy(dst, row, W * C * ES);
            dst += W * C * ES;
            continue;
        }
        if (pixel_copy != nullptr) {
            dst = pixel_copy(row, sx, W, dst);
            continue;
        }
        for (uint64_t x = 0; x < W; ++x) {
            const std::byte* px = row + static_cast<int64_t>(x) * sx;
            if (packed_pixel) {
                std::memcpy(dst, px, C * ES);
                dst += C * ES;
                continue;
            }
            for (uint64_t c = 0; c < C; ++c) {
                std::memcpy(dst, px + static_cast<int64_t>(c) * sc, ES);
                dst += ES;
            }
        }
    }
}

}  // namespace

ImageBuffer copy_view_to_buffer(const ImageView& view) {
    ImageBuffer out = ImageBuffer::allocate(view.dtype, view.shape);
    if (out.size() == 0) return out;
    auto* dst = static_cast<std::byte*>(out.storage());
    if (is_packed_row_major(view)) {
        std::memcpy(dst, view.data, out.size_bytes());
        return out;
    }
    switch (dtype_size(view.dtype)) {
        case 1: copy_strided<1>(view, dst); break;
        case 2: copy_strided<2>(view, dst); break;
        case 4: copy_strided<4>(view, dst); break;
        default: internal_error("kavro: unexpected element size");
    }
    return out;
}

ImageBuffer view_to_buffer(const ImageView& view) {
    const bool aligned = reinterpret_cast<uintptr_t>(view.data) % dtype_size(view.dtype) == 0;
    if (aligned && is_packed_row_major(view) && element_count(view.shape) != 0)
        return ImageBuffer::borrow(view.dtype, view.shape, view.data);
    return copy_view_to_buffer(view);
}

std::vector<ImageBuffer> views_to_buffers(std::span<const ImageView> views) {
    std::vector<ImageBuffer> buffers;
    buffers.reserve(views.size());
    for (const ImageView& v : views) buffers.push_back(view_to_buffer(v));
    return buffers;
}

// ---------------------------------------------------------------------------
// Arrays out

namespace {

constexpr const char* kBlockCapsuleName = "kavro._kavro.block";

// Frees the storage of a returned array once NumPy lets go of its base.
void free_block_capsule(PyObject* capsule) {
    void* block = PyCapsule_GetPointer(capsule, kBlockCapsuleName);
    if (block == nullptr) {
        PyErr_Clear();
        return;
    }
    buffer_free(block);
}

// A new writable array over `data`, with `capsule`, which holds the
// storage, as its base.
PyObject* array_over(Ref capsule, int type_num, int ndim, const npy_intp* dims, const npy_intp* strides, void* data) {
    PyArray_Descr* descr = PyArray_DescrFromType(type_num);  // stolen by the array constructor
    if (descr == nullptr) return checked_result(nullptr);
    Ref array = Ref::steal(
        PyArray_NewFromDescr(&PyArray_Type, descr, ndim, dims, strides, data, NPY_ARRAY_WRITEABLE, nullptr));
    if (!array) return checked_result(nullptr);
    // Takes the capsule's reference even when it fails; the array then no
    // longer reaches the storage and is released with `array`.
    if (PyArray_SetBaseObject(as_array(array.get()), capsule.release()) < 0) return checked_result(nullptr);
    return array.release();
}

// A new writable array over `data`, which lies in `block`, a mimalloc block
// that the array's base then owns. The block is freed on every path.
PyObject* wrap_block(void* block, int type_num, int ndim, const npy_intp* dims, const npy_intp* strides,
                     void* data) {
    Ref capsule = Ref::steal(PyCapsule_New(block, kBlockCapsuleName, free_block_capsule));
    if (!capsule) {
        buffer_free(block);
        return checked_result(nullptr);
    }
    return array_over(std::move(capsule), type_num, ndim, dims, strides, data);
}

}  // namespace

PyObject* image_buffer_to_array(ImageBuffer buffer) {
    if (!ensure_numpy_api()) return nullptr;
    const ImageDtype dtype = buffer.dtype();
    const auto es = static_cast<int64_t>(dtype_size(dtype));
    npy_intp dims[3];
    npy_intp strides[3];
    for (int axis = 0; axis < 3; ++axis) {
        dims[axis] = static_cast<npy_intp>(buffer.shape()[axis]);
        strides[axis] = static_cast<npy_intp>(buffer.strides()[axis] * es);
    }
    const int64_t offset = buffer.offset();
    void* block = buffer.release();
    // A default-made buffer owns no block; the array still gets one of its
    // own, so every returned array owns its storage the same way.
    if (block == nullptr) block = ImageBuffer::allocate(dtype, {0, 0, 0}).release();
    return wrap_block(block, numpy_type_of(dtype), 3, dims, strides, static_cast<std::byte*>(block) + offset * es);
}

PyObject* image_buffers_to_arrays(std::vector<ImageBuffer> buffers) {
    Ref list = Ref::steal(checked_result(PyList_New(static_cast<Py_ssize_t>(buffers.size()))));
    if (!list) return nullptr;
    for (size_t i = 0; i < buffers.size(); ++i) {
        PyObject* array = image_buffer_to_array(std::move(buffers[i]));
        if (array == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), array);  // steals `array`
    }
    return list.release();
}

PyObject* build_row_array(std::span<const Row> rows, size_t columns) {
    if (!ensure_numpy_api()) return nullptr;
    if (columns > 4) internal_error("kavro: a row array has at most 4 columns");
    if (rows.empty()) {
        // Nothing to free and nothing to write: every array without rows
        // shares one capsule over static storage, made once. A sample
        // without boxes or keypoints returns two on every call, and a block
        // and a capsule of their own were a tenth of a small call's cost.
        alignas(ImageBuffer::kAlignment) static double no_rows[4];
        static PyObject* no_rows_base = nullptr;  // made and read with the interpreter lock held
        if (no_rows_base == nullptr) {
            no_rows_base = checked_result(PyCapsule_New(no_rows, "kavro._kavro.no_rows", nullptr));
            if (no_rows_base == nullptr) return nullptr;
        }
        const npy_intp dims[2] = {0, static_cast<npy_intp>(columns)};
        const npy_intp strides[2] = {static_cast<npy_intp>(columns * sizeof(double)), sizeof(double)};
        return array_over(Ref::borrow(no_rows_base), NPY_FLOAT64, 2, dims, strides, no_rows);
    }
    const size_t bytes = rows.size() * columns * sizeof(double);
    auto* values = static_cast<double*>(buffer_alloc_or_abort(bytes, ImageBuffer::kAlignment, false));
    for (size_t i = 0; i < rows.size(); ++i) std::memcpy(values + i * columns, rows[i].data(), columns * sizeof(double));
    const npy_intp dims[2] = {static_cast<npy_intp>(rows.size()), static_cast<npy_intp>(columns)};
    const npy_intp strides[2] = {static_cast<npy_intp>(columns * sizeof(double)), sizeof(double)};
    return wrap_block(values, NPY_FLOAT64, 2, dims, strides, values);
}

PyObject* build_id_list(std::span<const uint64_t> ids) {
    Ref list = Ref::steal(checked_result(PyList_New(static_cast<Py_ssize_t>(ids.size()))));
    if (!list) return nullptr;
    for (size_t i = 0; i < ids.size(); ++i) {
        PyObject* id = checked_result(PyLong_FromUnsignedLongLong(ids[i]));
        if (id == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), id);  // steals `id`
    }
    return list.release();
}

PyObject* build_result_tuple(SampleOutput&& output, size_t keypoint_columns) {
    // Built in a fixed order; a failure releases what exists so far (the
    // references below), and the buffers not yet handed over go with the
    // caller's `output`.
    Ref image = Ref::steal(image_buffer_to_array(std::move(output.image)));
    if (!image) return nullptr;
    Ref masks = Ref::steal(image_buffers_to_arrays(std::move(output.masks)));
    if (!masks) return nullptr;
    Ref bboxes = Ref::steal(build_row_array(output.bboxes, 4));
    if (!bboxes) return nullptr;
    Ref keypoints = Ref::steal(build_row_array(output.keypoints, keypoint_columns));
    if (!keypoints) return nullptr;
    Ref extra_images = Ref::steal(image_buffers_to_arrays(std::move(output.extra_images)));
    if (!extra_images) return nullptr;
    Ref applied;
    if (output.applied) {
        std::string text;
        text.reserve(128);
        write_applied_records_json(text, *output.applied);
        applied = Ref::steal(checked_result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
        if (!applied) return nullptr;
    } else {
        applied = Ref::borrow(Py_None);
    }
    Ref bbox_ids = Ref::steal(build_id_list(output.bbox_ids));
    if (!bbox_ids) return nullptr;
    Ref keypoint_ids = Ref::steal(build_id_list(output.keypoint_ids));
    if (!keypoint_ids) return nullptr;
    Ref seed = Ref::steal(checked_result(PyLong_FromUnsignedLongLong(output.seed)));
    if (!seed) return nullptr;

    Ref tuple = Ref::steal(checked_result(PyTuple_New(9)));
    if (!tuple) return nullptr;
    Ref* items[9] = {&image, &masks, &bboxes, &bbox_ids, &keypoints, &keypoint_ids, &applied, &seed, &extra_images};
    for (Py_ssize_t i = 0; i < 9; ++i) PyTuple_SetItem(tuple.get(), i, items[i]->release());  // steals
    return tuple.release();
}

}  // namespace kavro::py
