/*
 * Walks a transform tree for one sample. apply_with_probability rolls one unit draw against a
 * transform's p. apply_transform visits the variant: Compose and Sequential go to apply_in_order,
 * OneOf and SomeOf to their choosers, and every other alternative to its dispatch_case overload.
 * Children of Compose, Sequential and SomeOf pass back through the gate, while OneOf's winner goes
 * straight to apply_transform. All randomness comes from the one RandomStream handed down, so the
 * order of draws here fixes every later draw of the sample.
 */
#include "dispatch/dispatch.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "dispatch/cases.hpp"

namespace kavro {

namespace {

// Compose and Sequential: every child through its own gate, in order.
Status apply_in_order(const std::vector<Transform>& children, Sample& sample, RandomStream& stream,
                      const RunOptions& run) {
    for (const auto& child : children) KAVRO_TRY(apply_with_probability(child, sample, stream, run));
    return {};
}

// A weighted choice of one child, by the children's own p; the chosen child's
// p is not rolled again.
Status apply_one_of(const OneOf& one_of, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const auto& children = one_of.transforms;
    if (children.empty()) return {};
    double sum = -0.0;
    for (const auto& c : children) sum += c.p();
    // The negated test also catches a NaN sum, and a list whose weights are all zero then draws
    // nothing from the stream.
    if (!(sum > 0.0)) return {};
    // The draw is walked down the list by subtraction: with p values 0.2, 0.5 and 0.3 the sum is
    // 1.0, and u = 0.6 fails the first (u becomes 0.4), then 0.5 > 0.4 picks the second.
    double u = draw_uniform_f64(stream, 0.0, sum);
    // The last child is the fallback when rounding leaves u at or above every remaining p.
    const Transform* chosen = &children.back();
    for (const auto& c : children) {
        if (c.p() > u) {
            chosen = &c;
            break;
        }
        u -= c.p();
    }
    return apply_transform(*chosen, sample, stream, run);
}

Status apply_some_of(const SomeOf& some_of, Sample& sample, RandomStream& stream, const RunOptions& run) {
    const auto& children = some_of.transforms;
    if (children.empty()) return {};
    const uint64_t len = children.size();
    std::vector<uint64_t> chosen;
    // With replacement, n indices may repeat. Without it, a shuffled identity list cut to its
    // first n gives min(n, len) distinct indices.
    if (some_of.replace) {
        chosen = draw_indices_with_replacement(stream, some_of.n, len);
    } else {
        std::vector<uint64_t> order(len);
        std::iota(order.begin(), order.end(), uint64_t{0});
        shuffle_values(stream, order);
        order.resize(std::min<uint64_t>(some_of.n, len));
        chosen = std::move(order);
    }
    // Sorting runs the chosen children in list order whatever the draw order, and repeated indices
    // run back to back.
    std::sort(chosen.begin(), chosen.end());
    // The record is pushed before any chosen child runs, so it comes ahead of the children's own
    // records.
    push_record(sample, some_of, [&] { return ParamValue::object({{"indices", ParamValue::u64_array(chosen)}}); });
    for (uint64_t i : chosen) {
        if (i >= len) internal_error("kavro: " + std::string(record_name<SomeOf>) + " drew an index outside its list");
        KAVRO_TRY(apply_with_probability(children[i], sample, stream, run));
    }
    return {};
}

}  // namespace

Status apply_with_probability(const Transform& transform, Sample& sample, RandomStream& stream,
                              const RunOptions& run) {
    // One output is taken every time, whatever p is, so the stream advances the same whether or
    // not the transform runs.
    const double u = unit_fraction(next_u64(stream));
    if (transform.p() > u) return apply_transform(transform, sample, stream, run);
    return {};
}

Status apply_transform(const Transform& transform, Sample& sample, RandomStream& stream, const RunOptions& run) {
    return std::visit(
        [&](const auto& r) -> Status {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Compose> || std::is_same_v<R, Sequential>) {
                return apply_in_order(r.transforms, sample, stream, run);
            } else if constexpr (std::is_same_v<R, OneOf>) {
                return apply_one_of(r, sample, stream, run);
            } else if constexpr (std::is_same_v<R, SomeOf>) {
                return apply_some_of(r, sample, stream, run);
            } else {
                return dispatch_case(r, sample, stream, run);
            }
        },
        transform.v);
}

}  // namespace kavro
