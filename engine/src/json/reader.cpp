/*
 * A recursive-descent JSON reader over a text view with a byte cursor pos_. parse_value_into looks
 * at the first non-whitespace byte and builds null, booleans, strings, numbers, arrays or objects
 * into a Value. Containers pass through begin_container, a next_element or next_key loop,
 * end_array or end_object, and then end_container, while depth_allowance_ limits nesting. Integers
 * keep an unsigned or signed kind while they fit; other numbers become doubles, with underflow
 * turned into a signed zero and overflow reported as an error. Errors carry a position that
 * position_at turns into a line and column. finish rejects anything other than whitespace after
 * the top-level value.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>
#include <utility>

namespace kavro::json {

namespace {

// These are the only four whitespace bytes JSON allows; form feed and vertical tab are not among
// them.
bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, so the caller can flag it.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes 1 to 4 bytes depending on the code point. For example, U+00E9 becomes C3 A9. The
// surrogate-pair path produces at most U+10FFFF.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether a number text whose conversion left the double range lies above it
// (overflow) rather than below (underflow). The decimal exponent of its first
// significant digit decides; an all-zero mantissa never gets here.
bool decimal_text_overflows(std::string_view t) {
    // The text has already passed parse_number's grammar, so only an optional minus sign comes
    // before the digits.
    size_t i = (t[0] == '-') ? 1 : 0;
    int64_t first_digit_exp = 0;
    bool seen = false;
    int64_t int_digits = 0;
    // Leading zeros are not counted. "120" has 3 significant integer digits, so its first digit
    // has exponent 2.
    for (; i < t.size() && is_digit(t[i]); ++i) {
        if (!seen && t[i] != '0') seen = true;
        if (seen) ++int_digits;
    }
    if (seen) {
        first_digit_exp = int_digits - 1;
    }
    // When the first nonzero digit is at the k-th fractional place, its exponent is -k. For
    // example, "0.005" gives -3.
    if (i < t.size() && t[i] == '.') {
        ++i;
        int64_t k = 0;
        for (; i < t.size() && is_digit(t[i]); ++i) {
            ++k;
            if (!seen && t[i] != '0') {
                seen = true;
                first_digit_exp = -k;
            }
        }
    }
    int64_t e = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        // A digit always follows here, because parse_number required one after the e and the
        // optional sign.
        if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
        // The clamp keeps a very long exponent from overflowing int64, while still outweighing any
        // digit count.
        for (; i < t.size(); ++i) e = std::min<int64_t>(e * 10 + (t[i] - '0'), int64_t{1} << 40);
        if (neg) e = -e;
    }
    // A value that is out of range and has a first digit at 10^0 or above can only be too large.
    // For example, "1e400" gives 0 + 400, which is overflow, and "1e-400" gives -400, which is
    // underflow.
    return first_digit_exp + e >= 0;
}

}  // namespace

std::string ReadError::display() const {
    // An error without a position shows only its message.
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

Position Reader::position_at(size_t offset) const {
    offset = std::min(offset, text_.size());
    std::string_view before = text_.substr(0, offset);
    size_t nl = before.rfind('\n');
    size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    uint64_t line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    return Position{line, offset - line_start};
}

int Reader::peek_ws() {
    while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // Callers compare this with -1 to detect the end of the text.
    return peek();
}

ReadResult<Value> Reader::parse_value() {
    Value v;
    KAVRO_TRY(parse_value_into(v));
    return v;
}

// The result is filled in place, so that arrays and objects can append an empty element first and
// then parse straight into it.
ReadStatus Reader::parse_value_into(Value& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return err(error_after_peek("EOF while parsing a value"));
        case 'n':
            eat();
            // The first letter has already been eaten, so only the rest of the word is matched
            // here.
            KAVRO_TRY(parse_ident("ull"));
            out.v = Null{};
            return {};
        case 't':
            eat();
            KAVRO_TRY(parse_ident("rue"));
            out.v = true;
            return {};
        case 'f':
            eat();
            KAVRO_TRY(parse_ident("alse"));
            out.v = false;
            return {};
        case '"': {
            KAVRO_ASSIGN_OR_RETURN(std::string s, parse_string());
            out.v = std::move(s);
            return {};
        }
        case '[': {
            // begin_container checks the depth and consumes the bracket.
            KAVRO_TRY(begin_container());
            Array arr;
            bool first = true;
            for (;;) {
                KAVRO_ASSIGN_OR_RETURN(bool more, next_element(first));
                if (!more) break;
                arr.emplace_back();
                // A failure inside the element returns at once, and the partly built array is
                // abandoned.
                KAVRO_TRY(parse_value_into(arr.back()));
            }
            KAVRO_TRY(end_array());
            end_container();
            out.v = std::move(arr);
            return {};
        }
        case '{': {
            KAVRO_TRY(begin_container());
            Object obj;
            bool first = true;
            std::string key;
            for (;;) {
                KAVRO_ASSIGN_OR_RETURN(bool more, next_key(first, key));
                if (!more) break;
                KAVRO_TRY(parse_colon());
                // The key is moved in and the value is default-built, then filled. Duplicate keys
                // are each appended, since nothing here checks for them.
                obj.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
                KAVRO_TRY(parse_value_into(obj.back().second));
            }
            KAVRO_TRY(end_object());
            end_container();
            out.v = std::move(obj);
            return {};
        }
        default:
            if (c == '-' || is_digit(c)) return parse_number(out);
            return err(error_after_peek("expected value"));
    }
}

// Bytes are consumed one at a time, so an error is positioned just past the mismatching byte.
ReadStatus Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return err(error_here("EOF while parsing a value"));
        char got = text_[pos_++];
        if (got != expected) return err(error_here("expected ident"));
    }
    return {};
}

ReadStatus Reader::parse_number(Value& out) {
    const size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) eat();
    if (pos_ >= text_.size()) return err(error_here("EOF while parsing a value"));
    const int lead = static_cast<unsigned char>(text_[pos_++]);
    // A leading zero cannot be followed by another digit: "01" fails, while "0" and "0.5" pass.
    if (lead == '0') {
        if (is_digit(peek())) return err(error_after_peek("invalid number"));
    } else if (is_digit(lead)) {
        while (is_digit(peek())) eat();
    } else {
        return err(error_here("invalid number"));
    }
    // Marks the end of the integer part, which is used below for the exact integer conversion.
    const size_t int_end = pos_;
    bool is_float = false;
    if (peek() == '.') {
        eat();
        is_float = true;
        // A decimal point needs at least one digit after it, so "1." is rejected.
        if (!is_digit(peek())) {
            return err(error_after_peek(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        }
        while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        is_float = true;
        if (peek() == '+' || peek() == '-') eat();
        // The exponent marker with an optional sign must be followed by at least one digit.
        if (pos_ >= text_.size()) return err(error_here("EOF while parsing a value"));
        if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return err(error_here("invalid number"));
        while (is_digit(peek())) eat();
    }
    const std::string_view num = text_.substr(start, pos_ - start);

    if (!is_float) {
        // Integers keep their kind while they fit: unsigned from 0, signed below 0.
        const std::string_view digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
        uint64_t mag = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
            if (!negative) {
                out.v = mag;
                return {};
            }
            // A magnitude up to 2^63 fits once negated, so "-9223372036854775808" becomes the
            // smallest int64. "-0", or a magnitude too large for uint64, falls through to the
            // double path.
            if (mag != 0 && mag <= (uint64_t{1} << 63)) {
                // The unsigned subtraction wraps around, and the cast then yields −mag.
                out.v = static_cast<int64_t>(0 - mag);
                return {};
            }
        }
    }
    double d = 0.0;
    // The whole text, sign included, is converted.
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
    // from_chars reports both overflow and underflow this way; the decimal exponent tells them
    // apart.
    if (ec == std::errc::result_out_of_range) {
        if (decimal_text_overflows(num)) return err(error_here("number out of range"));
        // Underflow becomes zero with the number's sign.
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != num.data() + num.size()) {
        return err(error_here("invalid number"));
    }
    out.v = d;
    return {};
}

ReadResult<std::string> Reader::parse_string() {
    eat();  // the opening quote
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) return err(error_here("EOF while parsing a string"));
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c == '\\') {
            ++pos_;
            KAVRO_TRY(parse_escape(out));
            continue;
        }
        // Raw bytes below 0x20 are rejected. Bytes from 0x80 up are copied without any UTF-8
        // check.
        if (c < 0x20) {
            ++pos_;
            return err(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Copy the run of plain bytes in one go.
        size_t end = pos_ + 1;
        while (end < text_.size()) {
            const unsigned char d = static_cast<unsigned char>(text_[end]);
            if (d == '"' || d == '\\' || d < 0x20) break;
            ++end;
        }
        out.append(text_.data() + pos_, end - pos_);
        pos_ = end;
    }
}

ReadResult<uint16_t> Reader::parse_hex4() {
    // With fewer than four bytes left, the cursor moves to the end so that the error points there.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return err(error_here("EOF while parsing a string"));
    }
    int v = 0;
    bool bad = false;
    // All four bytes are consumed even after a bad one, so the error is positioned after the whole
    // escape.
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
        if (h < 0) bad = true;
        v = v * 16 + (h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (bad) return err(error_here("invalid escape"));
    return static_cast<uint16_t>(v);
}

ReadStatus Reader::parse_escape(std::string& out) {
    if (pos_ >= text_.size()) return err(error_here("EOF while parsing a string"));
    const char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return err(error_here("invalid escape"));
    }
    KAVRO_ASSIGN_OR_RETURN(const uint16_t n1, parse_hex4());
    // A trailing surrogate that comes first is rejected.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return err(error_here("lone leading surrogate in hex escape"));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed at once by the escape of a trailing one.
    for (char want : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return err(error_here("EOF while parsing a string"));
        if (text_[pos_++] != want) return err(error_here("unexpected end of hex escape"));
    }
    KAVRO_ASSIGN_OR_RETURN(const uint16_t n2, parse_hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return err(error_here("lone leading surrogate in hex escape"));
    append_utf8(out, ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

ReadStatus Reader::begin_container() {
    // The allowance is decremented before the test, so an allowance of N admits N − 1 nested
    // containers. On failure the bracket is left unconsumed.
    if (--depth_allowance_ == 0) return err(error_after_peek("recursion limit exceeded"));
    eat();
    return {};
}

// The first element needs no comma. Every later one needs a comma, and after it neither ']' nor
// the end of the text may follow.
ReadResult<bool> Reader::next_element(bool& first) {
    int c = peek_ws();
    if (c == -1) return err(error_after_peek("EOF while parsing a list"));
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return err(error_after_peek("expected `,` or `]`"));
    eat();
    c = peek_ws();
    if (c == ']') return err(error_after_peek("trailing comma"));
    if (c == -1) return err(error_after_peek("EOF while parsing a value"));
    return true;
}

// This mirrors next_element for objects, but also reads the key string after the optional comma.
ReadResult<bool> Reader::next_key(bool& first, std::string& key) {
    int c = peek_ws();
    if (c == -1) return err(error_after_peek("EOF while parsing an object"));
    if (c == '}') return false;
    if (first) {
        first = false;
    } else if (c == ',') {
        eat();
        c = peek_ws();
        if (c == -1) return err(error_after_peek("EOF while parsing a value"));
    } else {
        return err(error_after_peek("expected `,` or `}`"));
    }
    if (c == '"') {
        KAVRO_ASSIGN_OR_RETURN(key, parse_string());
        return true;
    }
    // A '}' right after a comma is reported as a trailing comma, not as a bad key.
    if (c == '}') return err(error_after_peek("trailing comma"));
    return err(error_after_peek("key must be a string"));
}

ReadStatus Reader::parse_colon() {
    const int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c == -1) return err(error_after_peek("EOF while parsing an object"));
    return err(error_after_peek("expected `:`"));
}

// Reports a trailing comma or the end of the text with its own message; any other byte counts as
// trailing characters.
ReadStatus Reader::end_object() {
    const int c = peek_ws();
    if (c == '}') {
        eat();
        return {};
    }
    if (c == ',') return err(error_after_peek("trailing comma"));
    if (c == -1) return err(error_after_peek("EOF while parsing an object"));
    return err(error_after_peek("trailing characters"));
}

ReadStatus Reader::end_array() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return {};
    }
    // The comma is consumed so that the error points at the byte after it, and that byte chooses
    // the message.
    if (c == ',') {
        eat();
        c = peek_ws();
        return err(error_after_peek(c == ']' ? "trailing comma" : "trailing characters"));
    }
    if (c == -1) return err(error_after_peek("EOF while parsing a list"));
    return err(error_after_peek("trailing characters"));
}

// After an error, consumes a closing brace if it is the next non-whitespace byte.
void Reader::settle_object_after_error() {
    if (peek_ws() == '}') eat();
}

// After an error, consumes a closing bracket, or a comma together with the whitespace after it.
void Reader::settle_array_after_error() {
    const int c = peek_ws();
    if (c == ']') {
        eat();
    } else if (c == ',') {
        eat();
        peek_ws();
    }
}

ReadStatus Reader::finish() {
    // Only whitespace may follow the top-level value.
    if (peek_ws() != -1) return err(error_after_peek("trailing characters"));
    return {};
}

}  // namespace kavro::json
