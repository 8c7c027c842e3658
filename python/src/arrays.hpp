#pragma once
// NumPy arrays in and out of the engine.
//
// In: the image, mask and additional-image arrays are checked and held, and a
// typed view of the caller's memory is recorded for each; later, without the
// interpreter lock, each view becomes a buffer that borrows a packed array
// read-only or holds a copy of any other. Box and keypoint rows are small and
// copied right away, padded to four columns.
//
// Out: every output buffer becomes the storage of a new NumPy array without a
// copy; box and keypoint rows become new float64 arrays; ids become lists.
//
// Everything here runs with the interpreter lock held, except the copies of
// views into buffers, which touch no Python object.
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding.hpp"
#include "core/buffer.hpp"
#include "geo/sample.hpp"

namespace kavro::py {

// One box or keypoint row: four 64-bit floats, missing columns 0.0; the
// engine's annotation row, so rows move into a SampleInput as they are.
using Row = AnnotationRow;

// Makes sure NumPy's array API is reachable: it is obtained from NumPy's
// capsule on first use. On failure returns false with the module's internal
// error raised.
bool ensure_numpy_api();

// A caller's array, held for the length of a call. The hold is a strong
// reference; the call relies on the caller not changing the array's contents
// meanwhile, as views of it are read without the interpreter lock.
struct HeldArray {
    Ref array;
    ImageDtype dtype = ImageDtype::Uint8;
};

// The engine's view of one held image, mask or additional image. Strides are
// kept in bytes rather than elements: NumPy allows strides that are not whole
// elements and data that is not aligned to the element size, and a view must
// describe any array that passed the checks. Owns nothing; valid while its
// array is held.
struct ImageView {
    ImageDtype dtype = ImageDtype::Uint8;
    const std::byte* data = nullptr;  // element (0, 0, 0)
    Shape3 shape{0, 0, 0};            // H, W, C as the caller's axes
    std::array<int64_t, 3> byte_strides{0, 0, 0};
};

// ---------------------------------------------------------------------------
// Arrays in

// A NumPy array (or subclass) with exactly two dimensions and an element type
// equivalent to float64 in native byte order, taken as it is. Otherwise
// TypeError "'{}' object is not an instance of '{}'" with NumPy's array type
// as the second name.
bool extract_f64_matrix(PyObject* obj, Ref& out);

// A 3-D array of uint8, float32, uint16 or int32 (tried in this order, native
// byte order), held with its element type. Otherwise TypeError "{name} must
// be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", without
// a note. Nothing is ever converted or copied here.
bool extract_image_array(PyObject* obj, const char* name, HeldArray& out);

// extract_image_array on each object, in order; the first failure ends it.
bool extract_image_list(std::span<const Ref> objs, const char* name, std::vector<HeldArray>& out);

// The same for the per-image lists of a batch.
bool extract_batch_image_lists(std::span<const std::vector<Ref>> lists, const char* name,
                               std::vector<std::vector<HeldArray>>& out);

// The `masks` or `extra_images` argument of `apply_batch`: none gives one
// empty list per image; otherwise its length must equal the number of images
// (ValueError "{} has {} entries but there are {} images", before any item is
// looked at), and each item list is checked with `name`.
bool convert_batch_image_lists(const std::optional<std::vector<std::vector<Ref>>>& arg, size_t image_count,
                               const char* name, std::vector<std::vector<HeldArray>>& out);

// The rows of a float64 matrix (from extract_f64_matrix), each padded with
// 0.0 to four values; values are copied unchanged, NaN and infinities
// included. More than 4 columns, or fewer than 2 with at least one row,
// raise ValueError "{} must have shape (N, 2..4), got ({}, {})".
bool extract_rows(PyObject* matrix, const char* name, std::vector<Row>& out);

// No matrix (an empty reference) gives no rows; otherwise extract_rows.
bool extract_sample_rows(const Ref& matrix, const char* name, std::vector<Row>& out);

// The `bboxes` or `keypoints` argument of `apply_batch` (items are matrices
// or empty references for None): none gives one empty row list per image;
// otherwise the same length rule as convert_batch_image_lists, then
// extract_sample_rows per image.
bool convert_batch_row_lists(const std::optional<std::vector<Ref>>& arg, size_t image_count, const char* name,
                             std::vector<std::vector<Row>>& out);

ImageView make_image_view(const HeldArray& held);
std::vector<ImageView> make_image_views(std::span<const HeldArray> held);
std::vector<std::vector<ImageView>> make_batch_image_views(std::span<const std::vector<HeldArray>> held);

// Copies the viewed elements into a new owned buffer of the view's element
// type and shape, in standard layout: one block copy when the caller's array
// is already row-major and contiguous, one per row when only the rows lie
// apart, one fixed-size copy per pixel when only the pixels do, else a strided
// copy of any strides, negative ones included. Touches no Python object, so it runs without the
// interpreter lock, on any thread.
ImageBuffer copy_view_to_buffer(const ImageView& view);

// The buffer a sample runs on: a packed row-major array whose data is aligned
// for its element type is borrowed read-only, without a copy (valid while the
// array is held, which is the whole call); any other is copied as
// copy_view_to_buffer does. Without the interpreter lock, on any thread.
ImageBuffer view_to_buffer(const ImageView& view);
std::vector<ImageBuffer> views_to_buffers(std::span<const ImageView> views);

// ---------------------------------------------------------------------------
// Arrays out. Each returns a new reference, or null with the internal error
// raised when Python cannot create the object.

// A writable array of the buffer's element type, shape and strides, whose
// storage is the buffer's own block: no pixel is copied. The block is freed
// by mimalloc when the array and every view of it are gone.
PyObject* image_buffer_to_array(ImageBuffer buffer);

// A list of such arrays, in order.
PyObject* image_buffers_to_arrays(std::vector<ImageBuffer> buffers);

// A new writable float64 array of shape (rows, columns) holding the first
// `columns` (at most 4) values of each row; shape (0, columns) without rows.
PyObject* build_row_array(std::span<const Row> rows, size_t columns);

// A list of Python ints.
PyObject* build_id_list(std::span<const uint64_t> ids);

// The 9-tuple (image, masks, bboxes, bbox_ids, keypoints, keypoint_ids,
// applied_json, seed, extra_images) of one sample's output; boxes get 4
// columns, keypoints `keypoint_columns`. The applied-record list, when the
// output carries one, is written as JSON text. The buffers are taken out of
// `output`; on failure everything made so far is released, and the buffers
// not yet taken stay in `output`.
PyObject* build_result_tuple(SampleOutput&& output, size_t keypoint_columns);

}  // namespace kavro::py
