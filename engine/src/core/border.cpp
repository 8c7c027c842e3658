#include "core/border.hpp"

namespace kavro {

namespace {

// The length of [start, end), 0 when the range is empty. Positions are
// bounded by buffer sides, so the table always fits in memory.
uint64_t range_length(int64_t start, int64_t end) {
    return end > start ? static_cast<uint64_t>(end) - static_cast<uint64_t>(start) : 0;
}

}  // namespace

std::vector<FoldedIndex> build_folded_index_table(int64_t start, int64_t end, int64_t offset, uint64_t n,
                                                  BorderMode mode) {
    const uint64_t len = range_length(start, end);
    std::vector<FoldedIndex> table;
    table.reserve(len);
    for (int64_t p = start; p < end; ++p) table.push_back(fold_index(p - offset, n, mode));
    return table;
}

std::vector<uint64_t> build_reflect101_range_table(int64_t start, int64_t end, uint64_t n) {
    const uint64_t len = range_length(start, end);
    std::vector<uint64_t> table;
    table.reserve(len);
    for (int64_t q = start; q < end; ++q) {
        if (q >= 0 && static_cast<uint64_t>(q) < n) {
            table.push_back(static_cast<uint64_t>(q));
        } else if (n < 2) {
            table.push_back(0);
        } else {
            table.push_back(border_detail::mirror101(q, n));
        }
    }
    return table;
}

}  // namespace kavro
