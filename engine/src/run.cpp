/*
 * Runs one sample through a pipeline. The input buffers are checked for shape, element type and
 * size, and annotations are read in against the input size. The root transform is then applied
 * with a stream seeded from the caller's seed, and annotations are written out against the output
 * size. run_sample makes the checks through check_input and then calls run_checked_sample for the
 * rest. A caller that checks shapes itself calls check_input_buffers and then run_checked_sample
 * directly. The checks see only a BufferShape, so no pixel data is touched.
 */
#include "run.hpp"

#include <string>
#include <vector>

#include "dispatch/dispatch.hpp"

namespace kavro {

namespace {

// Image buffers accept only these two element types; masks never pass through this test.
bool is_image_dtype(ImageDtype d) { return d == ImageDtype::Uint8 || d == ImageDtype::Float32; }

std::string shape2(uint64_t h, uint64_t w) { return "(" + std::to_string(h) + ", " + std::to_string(w) + ")"; }

// Shape, channel and size checks shared by additional images and masks.
Status check_companion(const BufferShape& b, size_t i, const char* label, const char* size_label, uint64_t H,
                       uint64_t W) {
    // Height and width must equal the image's, while the channel count may differ but must be at
    // least 1; a (100, 200, 1) mask beside a (100, 200, 3) image passes.
    const auto [h, w, c] = b.shape;
    if (h != H || w != W) {
        return err(CoreError::invalid_input(std::string(label) + " " + std::to_string(i) + " has shape " +
                                            shape2(h, w) + " but the image is " + shape2(H, W)));
    }
    if (c == 0) return err(CoreError::invalid_input(std::string(label) + " " + std::to_string(i) + " has no channels"));
    // The element limit uses the companion's own channel count, H*W*c.
    if (!within_element_limit(H, W, c)) return err(size_limit_error(size_label, H, W, c));
    return {};
}

BufferShape shape_of(const ImageBuffer& b) { return {b.dtype(), b.shape()}; }

std::vector<BufferShape> shapes_of(const std::vector<ImageBuffer>& buffers) {
    std::vector<BufferShape> shapes;
    shapes.reserve(buffers.size());
    for (const ImageBuffer& b : buffers) shapes.push_back(shape_of(b));
    return shapes;
}

Status check_input(const SampleInput& in) {
    return check_input_buffers(shape_of(in.image), shapes_of(in.extra_images), shapes_of(in.masks));
}

}  // namespace

Status check_input_buffers(const BufferShape& image, std::span<const BufferShape> extra_images,
                           std::span<const BufferShape> masks) {
    // The image is checked for emptiness, then size, then element type, and the first failure is
    // returned.
    const auto [H, W, C] = image.shape;
    if (H == 0 || W == 0 || C == 0) {
        return err(CoreError::invalid_input("image must be non-empty, got shape (" + std::to_string(H) + ", " +
                                            std::to_string(W) + ", " + std::to_string(C) + ")"));
    }
    // Side limits are tested before the product, so 2000000x1x1 is refused by kMaxSide though its
    // element count fits.
    if (H > kMaxSide || W > kMaxSide || !within_element_limit(H, W, C))
        return err(size_limit_error("the input image", H, W, C));
    if (!is_image_dtype(image.dtype)) {
        return err(CoreError::invalid_input(std::string("image dtype must be uint8 or float32, got ") +
                                            std::string(dtype_name(image.dtype))));
    }
    for (size_t i = 0; i < extra_images.size(); ++i) {
        const BufferShape& b = extra_images[i];
        // Shape and channel checks come before the dtype check, so a wrong shape is reported even
        // when the dtype is also wrong.
        KAVRO_TRY(check_companion(b, i, "additional image", "an additional image", H, W));
        if (!is_image_dtype(b.dtype)) {
            return err(CoreError::invalid_input("additional image " + std::to_string(i) +
                                                " dtype must be uint8 or float32, got " +
                                                std::string(dtype_name(b.dtype))));
        }
    }
    // Masks get the shape and size checks but no element-type check.
    for (size_t i = 0; i < masks.size(); ++i) KAVRO_TRY(check_companion(masks[i], i, "mask", "a mask", H, W));
    return {};
}

Result<SampleOutput> run_sample(const Pipeline& pipeline, SampleInput input, uint64_t seed, bool record) {
    KAVRO_TRY(check_input(input));
    return run_checked_sample(pipeline, std::move(input), seed, record);
}

Result<SampleOutput> run_checked_sample(const Pipeline& pipeline, SampleInput input, uint64_t seed, bool record) {
    const PipelineSpec& spec = pipeline.spec();
    // Input size, taken before any transform runs; bounding boxes are read relative to it.
    const uint64_t H = input.image.height(), W = input.image.width();

    Sample sample;
    // Rows given without the matching params are an error; params without rows just leave the list
    // empty.
    if (!input.bbox_rows.empty()) {
        if (!spec.bbox_params)
            return err(CoreError::invalid_input("bboxes were passed but the pipeline has no bbox_params"));
        KAVRO_ASSIGN_OR_RETURN(sample.boxes, read_bboxes(input.bbox_rows, *spec.bbox_params, H, W));
    }
    if (!input.keypoint_rows.empty()) {
        if (!spec.keypoint_params)
            return err(CoreError::invalid_input("keypoints were passed but the pipeline has no keypoint_params"));
        KAVRO_ASSIGN_OR_RETURN(sample.keypoints, read_keypoints(input.keypoint_rows, *spec.keypoint_params));
    }

    // Converted after the annotations are read, since Sample holds every buffer in standard
    // layout.
    sample.image = make_standard_layout(std::move(input.image));
    sample.extra_images = make_standard_layout_all(std::move(input.extra_images));
    sample.masks = make_standard_layout_all(std::move(input.masks));
    sample.applied = record ? AppliedList::on() : AppliedList::off();

    // Without keypoint_params, invisible keypoints are removed by default; with them, their
    // remove_invisible setting applies.
    const RunOptions options{.remove_invisible = spec.keypoint_params ? spec.keypoint_params->remove_invisible : true};
    RandomStream stream = seed_random_stream(seed);
    // A failure inside any transform ends the run with no output.
    KAVRO_TRY(apply_with_probability(pipeline.root(), sample, stream, options));

    // Annotations are written back against the output size, which a crop or resize may have
    // changed.
    const uint64_t out_h = sample.image.height(), out_w = sample.image.width();
    SampleOutput out;
    if (spec.bbox_params) {
        AnnotationRows rows = write_bboxes(sample.boxes, *spec.bbox_params, out_h, out_w);
        out.bboxes = std::move(rows.rows);
        out.bbox_ids = std::move(rows.ids);
    }
    if (spec.keypoint_params) {
        AnnotationRows rows = write_keypoints(sample.keypoints, *spec.keypoint_params, out_h, out_w);
        out.keypoints = std::move(rows.rows);
        out.keypoint_ids = std::move(rows.ids);
    }
    // The output outlives the call, and so the caller's memory that a buffer
    // no step replaced or wrote may still borrow: such a buffer is copied
    // here, and every output owns its storage.
    sample.image.make_owned();
    for (ImageBuffer& b : sample.extra_images) b.make_owned();
    for (ImageBuffer& b : sample.masks) b.make_owned();
    out.image = std::move(sample.image);
    out.extra_images = std::move(sample.extra_images);
    out.masks = std::move(sample.masks);
    out.applied = std::move(sample.applied).take();
    out.seed = seed;
    return out;
}

}  // namespace kavro
