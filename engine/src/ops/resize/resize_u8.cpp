// The uint8 instance of resize_image: nearest, the fixed-point linear resize
// with its two-row cache, and the dispatch of cubic, area and lanczos to the
// convolution resizer.
//
// Linear works in 11-bit fixed point: a horizontal pass turns a source row
// into 32-bit values of about pixel·2^11, and a vertical pass blends two such
// rows with weights of 11 bits and rounds to a byte. The whole call exists in
// a portable build and in an AVX2-compiled twin chosen by the processor.
// Behind simd_kernels_allowed, images of 1 to 15 channels whose rows hold at
// least 16 bytes take explicit AVX2 kernels instead: rows of 16-bit values,
// horizontal passes through byte windows, vertical passes 32 bytes per step.
// Every path gives the same bytes.
#include <algorithm>
#include <bit>
#include <tuple>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/twin.hpp"
#include "ops/resize/resize.hpp"
#include "ops/resize/resize_u8_avx2.hpp"

namespace kavro {

namespace {


// The weights of a tap with fraction f: rint((1 − f)·2048) and rint(f·2048),
// each step rounded to float, ties to even. 2048 stands for 1.0.
inline int32_t weight0(float f) {
    const float rest = 1.0f - f;
    return rint_saturate<int32_t>(rest * 2048.0f);
}
inline int32_t weight1(float f) { return rint_saturate<int32_t>(f * 2048.0f); }

// The two weights of a tap, remembered for the last few fractions seen. The
// taps of a scale factor of small ratio cycle through a few fractions (all
// 0.5 when halving), and a memo hit saves the two roundings and their
// hard-to-predict branches.
class WeightMemo {
public:
    std::pair<int32_t, int32_t> operator()(float f) {
        const uint32_t key = std::bit_cast<uint32_t>(f);
        for (int s = 0; s < kSlots; ++s)
            if (used_[s] && key_[s] == key) return {w0_[s], w1_[s]};
        const int s = next_;
        next_ = (next_ + 1) % kSlots;
        used_[s] = true;
        key_[s] = key;
        w0_[s] = weight0(f);
        w1_[s] = weight1(f);
        return {w0_[s], w1_[s]};
    }

private:
    static constexpr int kSlots = 4;
    uint32_t key_[kSlots] = {};
    int32_t w0_[kSlots] = {}, w1_[kSlots] = {};
    bool used_[kSlots] = {};
    int next_ = 0;
};

// One output value from two row values: each term keeps two fractional bits
// after its own shift, and (+ 2) >> 2 rounds them half up.
[[gnu::always_inline]] inline uint8_t blend_fixed(int32_t a, int32_t b, int32_t wy0, int32_t wy1) {
    const int32_t v = ((((a >> 4) * wy0) >> 16) + (((b >> 4) * wy1) >> 16) + 2) >> 2;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The vertical pass of one output row. Whole chunks of 16 go through local
// copies, so that the compiler sees fixed-length loops free of aliasing and
// turns them into vector code in either build; the rest one by one.
[[gnu::always_inline]] inline void blend_row_fixed(const int32_t* a, const int32_t* b, size_t n, int32_t wy0,
                                                   int32_t wy1, uint8_t* dst) {
    constexpr size_t kChunk = 16;
    size_t k = 0;
    for (; k + kChunk <= n; k += kChunk) {
        int32_t la[kChunk], lb[kChunk];
        uint8_t lo[kChunk];
        std::memcpy(la, a + k, sizeof la);
        std::memcpy(lb, b + k, sizeof lb);
        for (size_t t = 0; t < kChunk; ++t) lo[t] = blend_fixed(la[t], lb[t], wy0, wy1);
        std::memcpy(dst + k, lo, sizeof lo);
    }
    for (; k < n; ++k) dst[k] = blend_fixed(a[k], b[k], wy0, wy1);
}

struct ColumnTables {
    std::vector<uint64_t> off0, off1;  // element offsets into a source row
    std::vector<int32_t> wx0, wx1;
};

ColumnTables build_column_tables(uint64_t x_min, uint64_t n_x, uint64_t out_w, uint64_t c) {
    const std::vector<LinearTap> taps = build_linear_taps(n_x, out_w);
    ColumnTables t;
    WeightMemo memo;
    t.off0.resize(out_w);
    t.off1.resize(out_w);
    t.wx0.resize(out_w);
    t.wx1.resize(out_w);
    for (uint64_t j = 0; j < out_w; ++j) {
        t.off0[j] = (x_min + taps[j].i0) * c;
        t.off1[j] = (x_min + taps[j].i1) * c;
        std::tie(t.wx0[j], t.wx1[j]) = memo(taps[j].frac);
    }
    return t;
}

// The horizontal passes of two absolute source rows, kept between output rows:
// A serves the upper tap of the current output row, B the lower one.
struct RowCache {
    std::vector<int32_t> a, b;
    std::optional<uint64_t> tag_a, tag_b;

    explicit RowCache(size_t len) : a(len, 0), b(len, 0) {}

    // Brings rows r0 into A and r1 into B, reusing or exchanging what the
    // buffers already hold; `pass(r, dst)` computes a row afresh.
    template <class Pass>
    [[gnu::always_inline]] void load(uint64_t r0, uint64_t r1, Pass&& pass) {
        if (tag_a != r0) {
            if (tag_b == r0) {
                std::swap(a, b);
                std::swap(tag_a, tag_b);
            } else {
                pass(r0, a.data());
                tag_a = r0;
            }
        }
        if (tag_b != r1) {
            pass(r1, b.data());
            tag_b = r1;
        }
    }
};

// ---- Portable passes (compiled twice, see resize_linear_body) ---------------

// R[j·C + c] = wx0[j]·src[r][off0[j] + c] + wx1[j]·src[r][off1[j] + c].
template <size_t K>
[[gnu::always_inline]] inline void lerp_row_fixed(const uint8_t* in, uint64_t in_len, uint64_t w, uint64_t c,
                                                  const ColumnTables& t, uint64_t r, int32_t* dst) {
    const uint64_t start = r * w * c;
    if (start + w * c > in_len) internal_error("kavro: resize read outside the source");
    const uint8_t* row = in + start;
    const size_t n = K != 0 ? K : c;
    const size_t out_w = t.off0.size();
    for (size_t j = 0; j < out_w; ++j) {
        const uint8_t* p0 = row + t.off0[j];
        const uint8_t* p1 = row + t.off1[j];
        const int32_t w0 = t.wx0[j], w1 = t.wx1[j];
        for (size_t ch = 0; ch < n; ++ch) dst[ch] = w0 * p0[ch] + w1 * p1[ch];
        dst += n;
    }
}

template <size_t K>
[[gnu::always_inline]] inline void resize_linear_general(const ImageBuffer& src, const PixelRect& rect,
                                                         ImageBuffer& out) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const uint64_t y_min = rect.y_min;
    const ColumnTables cols = build_column_tables(rect.x_min, rect.width(), out_w, c);
    const std::vector<LinearTap> rows = build_linear_taps(rect.height(), out_h);
    const size_t row_len = out_w * c;
    RowCache cache(row_len);
    const uint8_t* in = src.data<uint8_t>();
    const uint64_t in_len = src.size();
    uint8_t* dst = out.data<uint8_t>();
    auto pass = [&](uint64_t r, int32_t* buf) __attribute__((always_inline)) {
        lerp_row_fixed<K>(in, in_len, w, c, cols, r, buf);
    };
    for (uint64_t i = 0; i < out_h; ++i) {
        cache.load(y_min + rows[i].i0, y_min + rows[i].i1, pass);
        const int32_t wy0 = weight0(rows[i].frac), wy1 = weight1(rows[i].frac);
        blend_row_fixed(cache.a.data(), cache.b.data(), row_len, wy0, wy1, dst);
        dst += row_len;
    }
}

// ---- Explicit AVX2 path: 16-bit rows and windowed horizontal passes ----------
//
// The vertical blend reads a row value only as R >> 4, so the rows of this path
// hold R >> 4 as 16-bit integers, and both passes work 16 lanes at a time. The
// ranges make every step exact:
//
// - Weights. For a fraction f in [0, 1), 1 − f rounded to float lies within
//   2^-25 of 1 − f (it is exact for f ≥ 1/2), so w0 = rint((1 − f)·2048) ≤
//   2048 − 2048f + 2^-14 + 1/2 and w1 = rint(2048f) ≤ 2048f + 1/2: each weight
//   lies in [0, 2048] and w0 + w1 ≤ 2049. Row weights obey the same bounds.
// - Horizontal. R = w0·p0 + w1·p1 ≤ 2049·255 = 522495, so R >> 4 ≤ 32655 fits
//   a signed 16-bit lane. Each weight is split as w = 32·h + l (h = w >> 5 in
//   [0, 64], l = w & 31); with h0 + h1 ≤ floor(2049 / 32) = 64 the sums
//   H = h0·p0 + h1·p1 ≤ 16320 and L = l0·p0 + l1·p1 ≤ 2·31·255 = 15810 come
//   out of pmaddubsw (bytes times signed bytes, pairs summed) without
//   saturation. R = 32·H + L, hence R >> 4 = 2·H + (L >> 4), where 2·H ≤ 32640
//   and the sum is R >> 4 itself.
// - Vertical. With a = R_a >> 4 and b = R_b >> 4 in [0, 32655] and row weights
//   in [0, 2048], pmulhw gives exactly the arithmetic (a·wy) >> 16 of the
//   32-bit product, at most 1020; the sum plus 2 stays below 2048, the shift by
//   2 leaves at most 510, and packing with unsigned saturation is the clamp to
//   [0, 255].
//
// The horizontal pass gathers its bytes through windows: the output elements
// of a row (pixel j, channel c reads bytes off0[j] + c and off1[j] + c of the
// source row) are cut, in order, into blocks of at most 8 whose bytes lie in
// one 16-byte window of the row; pshufb places each element's two bytes side
// by side and two pmaddubsw apply the split weights. A block holds at least
// one element whenever C ≤ 15 (an element's two bytes are at most C apart),
// so every scale factor works; blocks are fewer and fuller when enlarging.
// The tables are built once per call and serve every source row.

// Elements of slack behind a row buffer: a block stores 8 lanes whatever it
// holds, and a pair of full blocks 16.
constexpr size_t kRowSlack = 16;

// The windowed path needs rows of at least 16 bytes (the windows stay inside
// the row) and at most 15 channels (a block holds at least one element).
bool windows_apply(uint64_t w, uint64_t c) { return c >= 1 && c <= 15 && w * c >= 16; }

WindowTables build_window_tables(const ColumnTables& t, uint64_t c, uint64_t row_len) {
    WindowTables wt;
    const uint64_t out_w = t.off0.size();
    wt.elements = out_w * c;
    const uint64_t last_base = row_len - 16;
    // Element (j, ch) reads bytes off0[j] + ch and off1[j] + ch, the second
    // being the higher. When enlarging, the next pixel may start below the
    // current one's channels, so a block tracks both ends of its bytes.
    struct Cursor {
        uint64_t j = 0, ch = 0;
    };
    auto block_at = [&](Cursor at, uint64_t& n, uint64_t& lo) {
        uint64_t hi = 0;
        lo = UINT64_MAX;
        n = 0;
        for (; n < 8 && at.j < out_w; ++n) {
            const uint64_t nlo = std::min(lo, t.off0[at.j] + at.ch), nhi = std::max(hi, t.off1[at.j] + at.ch);
            if (nhi - nlo > 15) break;
            lo = nlo;
            hi = nhi;
            if (++at.ch == c) at = {at.j + 1, 0};
        }
        if (n == 0) internal_error("kavro: resize window cannot hold an element");
    };
    auto advance = [&](Cursor& at, uint64_t n) {
        at.ch += n;
        at.j += at.ch / c;
        at.ch %= c;
    };
    // Count the blocks first so that the table is allocated once.
    uint64_t blocks = 0, n = 0, lo = 0;
    for (Cursor at; at.j < out_w; ++blocks) {
        block_at(at, n, lo);
        advance(at, n);
    }
    wt.pairs.assign((blocks + 1) / 2, WindowPair{});
    uint64_t first = 0;
    Cursor at;
    for (uint64_t bi = 0; bi < blocks; ++bi) {
        block_at(at, n, lo);
        const uint64_t base = std::min(lo, last_base);
        WindowPair& p = wt.pairs[bi / 2];
        const size_t lane = bi % 2;
        p.base[lane] = static_cast<int32_t>(base);
        p.pos[lane] = static_cast<int32_t>(first);
        if (first != 8 * bi) wt.full = false;
        for (uint64_t e = 0; e < 8; ++e) {
            uint8_t* sh = &p.shuffle[16 * lane + 2 * e];
            int8_t* wh = &p.high[16 * lane + 2 * e];
            int8_t* wl = &p.low[16 * lane + 2 * e];
            if (e >= n) {
                sh[0] = sh[1] = 0x80;  // zero lanes, zero weights
                continue;
            }
            const uint64_t j = at.j;
            sh[0] = static_cast<uint8_t>(t.off0[j] + at.ch - base);
            sh[1] = static_cast<uint8_t>(t.off1[j] + at.ch - base);
            wh[0] = static_cast<int8_t>(t.wx0[j] >> 5);
            wh[1] = static_cast<int8_t>(t.wx1[j] >> 5);
            wl[0] = static_cast<int8_t>(t.wx0[j] & 31);
            wl[1] = static_cast<int8_t>(t.wx1[j] & 31);
            if (++at.ch == c) at = {at.j + 1, 0};
        }
        first += n;
    }
    if (blocks % 2 == 1) {
        // The spare lane reads the last block's window and stores eight
        // zeros into the slack behind the row.
        WindowPair& p = wt.pairs.back();
        for (int e = 16; e < 32; ++e) p.shuffle[e] = 0x80;
        p.base[1] = p.base[0];
        p.pos[1] = static_cast<int32_t>(wt.elements);
    }
    return wt;
}

// What one output row blends: source rows r0 and r1 with weights wy0 and wy1.
// A row of weight 0 adds (x·0) >> 16 = 0 whatever it holds, so it is not
// needed; one row serving both taps is needed once.
struct RowNeed {
    int64_t r0, r1;
    int32_t wy0, wy1;
    bool need0, need1;
};

std::vector<RowNeed> plan_rows(const std::vector<LinearTap>& taps, uint64_t y_min) {
    std::vector<RowNeed> plan(taps.size());
    WeightMemo memo;
    for (size_t i = 0; i < taps.size(); ++i) {
        RowNeed& n = plan[i];
        n.r0 = static_cast<int64_t>(y_min + taps[i].i0);
        n.r1 = static_cast<int64_t>(y_min + taps[i].i1);
        std::tie(n.wy0, n.wy1) = memo(taps[i].frac);
        n.need0 = n.wy0 != 0;
        n.need1 = n.wy1 != 0;
        if (n.r0 == n.r1) {
            n.need0 = n.need0 || n.need1;
            n.need1 = false;
        }
    }
    return plan;
}

// Four row buffers of R >> 4, each tagged with the source row it holds. A
// missing row is computed together with the next row still to come, so that
// both share the table reads; the buffers given up are those of the lowest
// rows not needed now. The taps never go back, so every used row is
// computed once.
struct RowRing {
    static constexpr int kSlots = 4;
    size_t len;
    std::vector<int16_t> store;
    int64_t tag[kSlots] = {-1, -1, -1, -1};

    explicit RowRing(size_t row_len) : len(row_len + kRowSlack), store(kSlots * len, 0) {}

    int16_t* slot(int s) { return store.data() + static_cast<size_t>(s) * len; }
    int find(int64_t r) const {
        for (int s = 0; s < kSlots; ++s)
            if (tag[s] == r) return s;
        return -1;
    }
    // The slot of the lowest row other than the rows of `now` and slot `taken`.
    int victim(const RowNeed& now, int taken) const {
        int best = -1;
        for (int s = 0; s < kSlots; ++s) {
            if (s == taken || (now.need0 && tag[s] == now.r0) || (now.need1 && tag[s] == now.r1)) continue;
            if (best < 0 || tag[s] < tag[best]) best = s;
        }
        return best;
    }
};

// The vertical pass of the 16-bit rows from element k on, one by one: what
// the explicit kernel leaves of a row.
void blend_rows_i16_from(size_t k, const int16_t* a, const int16_t* b, size_t n, int32_t wy0, int32_t wy1,
                         uint8_t* out) {
    for (; k < n; ++k) {
        const int32_t v = (((a[k] * wy0) >> 16) + ((b[k] * wy1) >> 16) + 2) >> 2;
        out[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

// ---- Halving on both axes ------------------------------------------------------
//
// When the rectangle is exactly twice the output on both axes, every tap of
// either axis pairs pixels 2i and 2i + 1 with frac 0.5, whose weights are
// rint(0.5·2048) = 1024 each (the taps are checked, not assumed: at lengths
// where positions no longer fit a float they stop doing so). A row value is
// then R = 1024·(p0 + p1), R >> 4 = 64·(p0 + p1) exactly, and each vertical
// term ((R >> 4)·1024) >> 16 = p0 + p1 exactly. The output byte is therefore
// (the four source bytes + 2) >> 2, at most 255, so no clamp acts.

// Whether every tap of the axis pairs neighbours 2i and 2i + 1 (counted from
// `start`, in units of `unit` elements) with weights 1024 and 1024.
template <class Get>
bool taps_halve(size_t n, uint64_t start, uint64_t unit, Get&& get) {
    for (size_t i = 0; i < n; ++i) {
        const auto [o0, o1, w0, w1] = get(i);
        if (o0 != (start + 2 * i) * unit || o1 != o0 + unit || w0 != 1024 || w1 != 1024) return false;
    }
    return true;
}

bool halves(const ColumnTables& cols, const std::vector<RowNeed>& plan, const PixelRect& rect, uint64_t c) {
    return taps_halve(cols.off0.size(), rect.x_min, c,
                      [&](size_t j) {
                          return std::tuple{cols.off0[j], cols.off1[j], cols.wx0[j], cols.wx1[j]};
                      }) &&
           taps_halve(plan.size(), rect.y_min, 1, [&](size_t i) {
               return std::tuple{static_cast<uint64_t>(plan[i].r0), static_cast<uint64_t>(plan[i].r1), plan[i].wy0,
                                 plan[i].wy1};
           });
}

// The linear call on the explicit kernels: each source row needed goes
// through the windowed horizontal pass once, and each output row blends two
// of them; a halving on both axes averages each output's four bytes instead.
void resize_linear_windows(const ImageBuffer& src, const PixelRect& rect, ImageBuffer& out) {
    const auto [h, w, c] = src.shape();
    const uint64_t out_h = out.height(), out_w = out.width();
    const ColumnTables cols = build_column_tables(rect.x_min, rect.width(), out_w, c);
    const std::vector<RowNeed> plan = plan_rows(build_linear_taps(rect.height(), out_h), rect.y_min);
    const WindowTables wt = build_window_tables(cols, c, w * c);
    const size_t row_len = out_w * c;
    const uint8_t* in = src.data<uint8_t>();
    const uint64_t in_len = src.size();
    auto source_row = [&](int64_t r) {
        const uint64_t start = static_cast<uint64_t>(r) * w * c;
        if (start + w * c > in_len) internal_error("kavro: resize read outside the source");
        return in + start;
    };
    if (halves(cols, plan, rect, c)) {
        uint8_t* dst = out.data<uint8_t>();
        for (uint64_t i = 0; i < out_h; ++i) {
            const uint8_t* row0 = source_row(plan[i].r0);
            const uint8_t* row1 = source_row(plan[i].r1);
            // The next two rows, while these are averaged (see below).
            if (i + 1 < out_h)
                for (uint64_t k = 0; k < 2 * w * c; k += 64) __builtin_prefetch(row1 + w * c + k);
            resize_average_rows_avx2(row0, row1, wt, dst);
            dst += row_len;
        }
        return;
    }
    RowRing ring(row_len);
    // The slot holding row r, computed (with a partner row when one is due)
    // if missing.
    auto fetch = [&](int64_t r, size_t i) {
        int s = ring.find(r);
        if (s >= 0) return s;
        const RowNeed& now = plan[i];
        int64_t partner = -1;
        auto consider = [&](bool needed, int64_t q) {
            if (partner < 0 && needed && q != r && ring.find(q) < 0) partner = q;
        };
        if (r == now.r0) consider(now.need1, now.r1);
        if (i + 1 < out_h) {
            consider(plan[i + 1].need0, plan[i + 1].r0);
            consider(plan[i + 1].need1, plan[i + 1].r1);
        }
        s = ring.victim(now, -1);
        if (partner >= 0) {
            const int s2 = ring.victim(now, s);
            resize_lerp_rows_avx2(source_row(r), source_row(partner), wt, ring.slot(s), ring.slot(s2));
            ring.tag[s2] = partner;
        } else {
            resize_lerp_rows_avx2(source_row(r), nullptr, wt, ring.slot(s), nullptr);
        }
        ring.tag[s] = r;
        return s;
    };
    // The source rows of the next output row, while this one is made: a
    // source read in place from the caller may not be in cache, and the
    // windows read it in runs too short for the hardware prefetchers.
    auto prefetch_row = [&](bool needed, int64_t r) {
        if (!needed || ring.find(r) >= 0) return;
        const uint8_t* p = source_row(r);
        for (uint64_t k = 0; k < w * c; k += 64) __builtin_prefetch(p + k);
    };
    uint8_t* dst = out.data<uint8_t>();
    for (uint64_t i = 0; i < out_h; ++i) {
        const RowNeed& now = plan[i];
        const int16_t* a = nullptr;
        const int16_t* b = nullptr;
        if (now.need0) a = ring.slot(fetch(now.r0, i));
        if (now.need1) b = ring.slot(fetch(now.r1, i));
        if (i + 1 < out_h) {
            prefetch_row(plan[i + 1].need0, plan[i + 1].r0);
            prefetch_row(plan[i + 1].need1, plan[i + 1].r1);
        }
        if (a == nullptr) a = b != nullptr ? b : ring.slot(0);
        if (b == nullptr) b = a;
        const size_t left = resize_blend_rows_i16_avx2(a, b, row_len, now.wy0, now.wy1, dst);
        blend_rows_i16_from(row_len - left, a, b, row_len, now.wy0, now.wy1, dst);
        dst += row_len;
    }
}

// The whole linear call without explicit kernels; compiled into a portable
// and an AVX2 build below.
[[gnu::always_inline]] inline void resize_linear_body(const ImageBuffer& src, const PixelRect& rect,
                                                      ImageBuffer& out) {
    switch (src.channels()) {
        case 1: return resize_linear_general<1>(src, rect, out);
        case 3: return resize_linear_general<3>(src, rect, out);
        case 4: return resize_linear_general<4>(src, rect, out);
        default: return resize_linear_general<0>(src, rect, out);
    }
}

// The explicit kernels need their gate and a source they apply to; the twin
// runs the whole call otherwise.
ImageBuffer resize_linear(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size,
                          bool allow_kernels) {
    require_standard_layout(src);
    ImageBuffer out = ImageBuffer::allocate(ImageDtype::Uint8, {out_size.height, out_size.width, src.channels()});
    if (allow_kernels && windows_apply(src.width(), src.channels()) && simd_kernels_allowed())
        resize_linear_windows(src, rect, out);
    else
        twin<resize_linear_body>(src, rect, out);
    return out;
}

}  // namespace

ImageBuffer resize_linear_u8(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out) {
    return resize_linear(src, rect, out, false);
}

namespace resize_detail {

ImageBuffer resize_u8(const ImageBuffer& src, const PixelRect& rect, const PixelSize& out_size,
                      Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::Nearest: {
            require_standard_layout(src);
            ImageBuffer out =
                ImageBuffer::allocate(ImageDtype::Uint8, {out_size.height, out_size.width, src.channels()});
            resize_nearest_u8(src, rect, out);
            return out;
        }
        case Interpolation::Linear:
            return resize_linear(src, rect, out_size, true);
        default:
            if (auto filtered = resize_with_filter(src, rect, out_size, interpolation)) return std::move(*filtered);
            return resize_linear_u8(src, rect, out_size);
    }
}

}  // namespace resize_detail

}  // namespace kavro
