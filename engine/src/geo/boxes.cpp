#include "geo/boxes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "json/number_text.hpp"

namespace kavro {

namespace {

// Off-diagonal terms below this are rounding noise (the cosine of a quarter
// turn is about 6e-17): the matrix counts as axis-aligned, and a box follows
// its two corners rather than the ellipse rule.
constexpr double kAxisAlignedTerm = 1e-12;

// Rows may overstep the image by this much per pixel of its longer side (at
// least one) when clip is off, so that rows written from rounded sizes pass.
constexpr double kReadSlackPerPixel = 1e-6;

// A perspective box is cut a hair in front of the camera plane, at this
// fraction of its corners' largest weight, and never nearer than the floor.
constexpr double kCameraPlaneOffset = 1e-6;
constexpr double kCameraPlaneFloor = 1e-9;

// max(0, v) and min(hi, v) with the constant first: a NaN v gives the constant,
// and -0.0 comes out as +0.0.
inline double at_least_zero(double v) { return std::max(0.0, v); }
inline double at_most(double hi, double v) { return std::min(hi, v); }
inline double clamp_to(double v, double hi) { return at_most(hi, at_least_zero(v)); }

bool all_finite(const AnnotationRow& r) {
    return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]);
}

std::string row_text(const AnnotationRow& r) { return json::format_debug_list(std::span<const double>(r)); }

}  // namespace

std::string_view bbox_format_display_name(BboxFormat format) {
    switch (format) {
        case BboxFormat::PascalVoc: return "PascalVoc";
        case BboxFormat::Coco: return "Coco";
        case BboxFormat::Yolo: return "Yolo";
        case BboxFormat::Normalized: return "Normalized";
    }
    internal_error("kavro: unknown bbox format");
}

Result<std::vector<AnnotatedBox>> read_bboxes(std::span<const AnnotationRow> rows, const BboxParams& params,
                                              uint64_t height, uint64_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    const double t = std::max({W, H, 1.0}) * kReadSlackPerPixel;

    std::vector<AnnotatedBox> boxes;
    boxes.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const AnnotationRow& r = rows[i];
        if (!all_finite(r))
            return err(CoreError::invalid_input("bbox " + std::to_string(i) + " has non-finite values: " + row_text(r)));

        double x_min = 0.0, y_min = 0.0, x_max = 0.0, y_max = 0.0;
        switch (params.format) {
            case BboxFormat::PascalVoc:
                x_min = r[0], y_min = r[1], x_max = r[2], y_max = r[3];
                break;
            case BboxFormat::Coco:
                x_min = r[0], y_min = r[1], x_max = r[0] + r[2], y_max = r[1] + r[3];
                break;
            case BboxFormat::Yolo: {
                const double cx = r[0] * W;
                const double cy = r[1] * H;
                const double hw = (r[2] * W) * 0.5;
                const double hh = (r[3] * H) * 0.5;
                x_min = cx - hw, y_min = cy - hh, x_max = hw + cx, y_max = hh + cy;
                break;
            }
            case BboxFormat::Normalized:
                x_min = r[0] * W, y_min = r[1] * H, x_max = r[2] * W, y_max = r[3] * H;
                break;
        }

        if (x_min > x_max || y_min > y_max)
            return err(CoreError::invalid_input("bbox " + std::to_string(i) + " " + row_text(r) + " (" +
                                                std::string(bbox_format_display_name(params.format)) +
                                                ") has negative width or height"));

        if (!params.clip && (x_min < -t || y_min < -t || x_max > W + t || y_max > H + t))
            return err(CoreError::invalid_input("bbox " + std::to_string(i) + " " + row_text(r) +
                                                " lies outside the " + std::to_string(width) + "x" +
                                                std::to_string(height) + " image (set clip=True to clip it)"));

        // Clamped even with clip off: there it only trims what the tolerance let through.
        boxes.push_back(AnnotatedBox{clamp_to(x_min, W), clamp_to(y_min, H), clamp_to(x_max, W), clamp_to(y_max, H),
                                     1.0, static_cast<uint64_t>(i)});
    }
    return boxes;
}

AnnotationRows write_bboxes(std::span<const AnnotatedBox> boxes, const BboxParams& params, uint64_t height,
                            uint64_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    AnnotationRows out;
    out.rows.reserve(boxes.size());
    out.ids.reserve(boxes.size());
    for (const AnnotatedBox& b : boxes) {
        const double w = b.x_max - b.x_min;
        const double h = b.y_max - b.y_min;
        if (w <= 0.0) continue;
        if (h <= 0.0) continue;
        if (params.min_area > h * w) continue;
        if (params.min_visibility > b.visibility) continue;
        if (params.min_width > w) continue;
        if (params.min_height > h) continue;
        if (params.max_accept_ratio && std::max(w / h, h / w) > *params.max_accept_ratio) continue;

        AnnotationRow row{};
        switch (params.format) {
            case BboxFormat::PascalVoc:
                row = {b.x_min, b.y_min, b.x_max, b.y_max};
                break;
            case BboxFormat::Coco:
                row = {b.x_min, b.y_min, w, h};
                break;
            case BboxFormat::Yolo:
                row = {((b.x_max + b.x_min) * 0.5) / W, ((b.y_max + b.y_min) * 0.5) / H, w / W, h / H};
                break;
            case BboxFormat::Normalized:
                row = {b.x_min / W, b.y_min / H, b.x_max / W, b.y_max / H};
                break;
        }
        out.rows.push_back(row);
        out.ids.push_back(b.id);
    }
    return out;
}

bool clip_box_to_output(AnnotatedBox& box, double x_min, double y_min, double x_max, double y_max,
                        double out_width, double out_height) {
    if (!std::isfinite(x_min) || !std::isfinite(y_min) || !std::isfinite(x_max) || !std::isfinite(y_max))
        return false;
    const double area0 = at_least_zero(x_max - x_min) * at_least_zero(y_max - y_min);
    if (area0 <= 0.0) return false;
    const double cx_min = clamp_to(x_min, out_width);
    const double cy_min = clamp_to(y_min, out_height);
    const double cx_max = clamp_to(x_max, out_width);
    const double cy_max = clamp_to(y_max, out_height);
    const double area1 = at_least_zero(cx_max - cx_min) * at_least_zero(cy_max - cy_min);
    if (area1 <= 0.0) return false;
    box.visibility = (area1 / area0) * box.visibility;
    box.x_min = cx_min;
    box.y_min = cy_min;
    box.x_max = cx_max;
    box.y_max = cy_max;
    return true;
}

bool map_bbox_affine(AnnotatedBox& box, const AffineMatrix& m, bool ellipse, double out_width, double out_height) {
    const bool axis_aligned = std::fabs(m.b) < kAxisAlignedTerm && std::fabs(m.d) < kAxisAlignedTerm;
    double x_min, y_min, x_max, y_max;
    if (axis_aligned) {
        // The tiny b and d terms still count, so a near-flip lands where the image does.
        const Point2 p = apply_affine(m, box.x_min, box.y_min);
        const Point2 q = apply_affine(m, box.x_max, box.y_max);
        x_min = std::min(p.x, q.x);
        y_min = std::min(p.y, q.y);
        x_max = std::max(p.x, q.x);
        y_max = std::max(p.y, q.y);
    } else if (ellipse) {
        // The bounds of the image of the ellipse inscribed in the box: a rotated
        // box does not grow the way its corners would.
        const double hw = (box.x_max - box.x_min) * 0.5;
        const double hh = (box.y_max - box.y_min) * 0.5;
        const Point2 c = apply_affine(m, (box.x_min + box.x_max) * 0.5, (box.y_min + box.y_max) * 0.5);
        const double rx = std::hypot(m.a * hw, m.b * hh);
        const double ry = std::hypot(m.d * hw, m.e * hh);
        x_min = c.x - rx;
        y_min = c.y - ry;
        x_max = c.x + rx;
        y_max = c.y + ry;
    } else {
        const Point2 corners[4] = {apply_affine(m, box.x_min, box.y_min), apply_affine(m, box.x_max, box.y_min),
                                   apply_affine(m, box.x_min, box.y_max), apply_affine(m, box.x_max, box.y_max)};
        x_min = x_max = corners[0].x;
        y_min = y_max = corners[0].y;
        for (int k = 1; k < 4; ++k) {
            x_min = std::min(x_min, corners[k].x);
            y_min = std::min(y_min, corners[k].y);
            x_max = std::max(x_max, corners[k].x);
            y_max = std::max(y_max, corners[k].y);
        }
    }
    return clip_box_to_output(box, x_min, y_min, x_max, y_max, out_width, out_height);
}

void move_bboxes_affine(std::vector<AnnotatedBox>& boxes, const AffineMatrix& m, bool ellipse, uint64_t out_height,
                        uint64_t out_width) {
    const double wo = static_cast<double>(out_width);
    const double ho = static_cast<double>(out_height);
    size_t kept = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        AnnotatedBox b = boxes[i];
        if (map_bbox_affine(b, m, ellipse, wo, ho)) boxes[kept++] = b;
    }
    boxes.resize(kept);
}

bool map_bbox_perspective(AnnotatedBox& box, const Homography& h, double out_width, double out_height) {
    const Point2 corners[4] = {{box.x_min, box.y_min}, {box.x_max, box.y_min}, {box.x_max, box.y_max},
                               {box.x_min, box.y_max}};
    double w[4];
    for (int k = 0; k < 4; ++k) w[k] = homography_weight(h, corners[k].x, corners[k].y);
    // The camera plane sits a hair in front of w = 0, relative to the box's own
    // weights, so projected points stay bounded.
    const double eps = std::max(
        kCameraPlaneOffset * std::max({std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2]), std::fabs(w[3])}),
        kCameraPlaneFloor);

    constexpr double kInf = std::numeric_limits<double>::infinity();
    double x_min = kInf, y_min = kInf, x_max = -kInf, y_max = -kInf;
    auto project = [&](double x, double y) {
        const double pw = homography_weight(h, x, y);
        if (pw <= kHorizonWeight) return;
        const Point2 n = homography_numerators(h, x, y);
        const double px = n.x / pw;
        const double py = n.y / pw;
        // Comparisons with NaN are false, so a NaN coordinate widens nothing.
        if (px < x_min) x_min = px;
        if (px > x_max) x_max = px;
        if (py < y_min) y_min = py;
        if (py > y_max) y_max = py;
    };

    for (int k = 0; k < 4; ++k) {
        const Point2& p = corners[k];
        const Point2& q = corners[(k + 1) % 4];
        const double wp = w[k];
        const double wq = w[(k + 1) % 4];
        const bool p_in = wp >= eps;
        const bool q_in = wq >= eps;
        if (p_in) project(p.x, p.y);
        if (p_in != q_in) {
            const double s = (eps - wp) / (wq - wp);
            project(p.x + s * (q.x - p.x), p.y + s * (q.y - p.y));
        }
    }
    // With nothing projected the bounds stay infinite and the clipping rule removes the box.
    return clip_box_to_output(box, x_min, y_min, x_max, y_max, out_width, out_height);
}

}  // namespace kavro
