#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kavro::json {

namespace {

// The shortest digits d1 d2 ... dn (no trailing zeros, n <= 17) that read back
// as the magnitude of a finite non-zero float, and the decimal exponent E of d1:
// the magnitude is d1.d2...dn x 10^E.
struct Digits {
    char d[24];
    int n = 0;
    int exp = 0;
};

// std::to_chars in scientific form without a precision yields exactly the
// shortest round-trip digits (the closest of them when several are equally
// short), as "d.ddde+XX". We only take that text apart; the notation is ours.
Digits shortest_digits(double magnitude) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    Digits out;
    while (p < end && *p != 'e') {
        if (*p != '.') out.d[out.n++] = *p;
        ++p;
    }
    // Shortest output carries no trailing zeros, except "0" itself, which
    // never gets here; trim anyway so the rules below can rely on it.
    while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
    ++p;  // 'e'
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    int e = 0;
    std::from_chars(p, end, e);
    out.exp = neg ? -e : e;
    return out;
}

void append_zeros(std::string& out, int count) {
    if (count > 0) out.append(static_cast<size_t>(count), '0');
}

// Fixed notation of the digits, without sign. An integral value gets ".0" when
// fraction_on_integral is set, and nothing after its digits otherwise.
void append_fixed(std::string& out, const Digits& g, bool fraction_on_integral) {
    if (g.exp < 0) {
        out += "0.";
        append_zeros(out, -g.exp - 1);
        out.append(g.d, static_cast<size_t>(g.n));
    } else if (g.exp < g.n - 1) {
        out.append(g.d, static_cast<size_t>(g.exp + 1));
        out += '.';
        out.append(g.d + g.exp + 1, static_cast<size_t>(g.n - g.exp - 1));
    } else {
        out.append(g.d, static_cast<size_t>(g.n));
        append_zeros(out, g.exp - g.n + 1);
        if (fraction_on_integral) out += ".0";
    }
}

// Scientific notation of the digits, without sign: the first digit, the rest
// after a point when there is a rest, then "e" and the exponent. The JSON text
// signs every exponent (1e+16); the debug form signs only negative ones (1e16).
void append_scientific(std::string& out, const Digits& g, bool plus_sign) {
    out += g.d[0];
    if (g.n > 1) {
        out += '.';
        out.append(g.d + 1, static_cast<size_t>(g.n - 1));
    }
    out += 'e';
    if (g.exp < 0) {
        out += '-';
    } else if (plus_sign) {
        out += '+';
    }
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(g.exp));
    out.append(buf, res.ptr);
}

// NaN carries no sign in messages; the infinities do.
bool append_non_finite(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void write_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) out += '-';
    const double a = std::fabs(v);
    if (a == 0.0) {
        out += "0.0";
        return;
    }
    const Digits g = shortest_digits(a);
    if (g.exp >= -5 && g.exp <= 15) {
        append_fixed(out, g, true);
    } else {
        append_scientific(out, g, true);
    }
}

std::string json_float_text(double v) {
    std::string out;
    write_json_number(out, v);
    return out;
}

std::string format_single_f64(double v) {
    std::string out;
    if (append_non_finite(out, v)) return out;
    if (std::signbit(v)) out += '-';
    const double a = std::fabs(v);
    if (a == 0.0) {
        out += '0';
        return out;
    }
    append_fixed(out, shortest_digits(a), false);
    return out;
}

void append_debug_f64(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    if (std::signbit(v)) out += '-';
    const double a = std::fabs(v);
    if (a == 0.0) {
        out += "0.0";
        return;
    }
    const Digits g = shortest_digits(a);
    // The bounds are on the value itself, not on its digits.
    if (a >= 1e16 || a < 1e-4) {
        append_scientific(out, g, false);
    } else {
        append_fixed(out, g, true);
    }
}

std::string format_debug_f64(double v) {
    std::string out;
    append_debug_f64(out, v);
    return out;
}

std::string format_debug_pair(double lo, double hi) {
    std::string out = "(";
    append_debug_f64(out, lo);
    out += ", ";
    append_debug_f64(out, hi);
    out += ')';
    return out;
}

std::string format_debug_list(std::span<const double> values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_f64(out, values[i]);
    }
    out += ']';
    return out;
}

namespace {

void append_unicode_escape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (code >= 0x10) out += kHex[(code >> 4) & 15];
    out += kHex[code & 15];
    out += '}';
}

}  // namespace

std::string format_debug_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    append_unicode_escape(out, c);
                } else if (c == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                    // U+0080..U+009F, the second block of control characters,
                    // arrives as the two bytes C2 80..C2 9F.
                    append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kavro::json
