#pragma once
// The JSON text reader: one forward pass, positions in lines and byte columns,
// the nesting allowance, and the syntax messages users see.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/value.hpp"

namespace kavro::json {

struct Position {
    uint64_t line = 0;
    uint64_t column = 0;
};

struct ReadError {
    std::string message;
    std::optional<Position> position;

    // The message, followed by " at line {} column {}" when the position is known.
    std::string display() const;
};

template <class T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<void, ReadError>;

inline ReadError read_error(std::string msg) { return ReadError{std::move(msg), std::nullopt}; }

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips whitespace (space, tab, line feed, carriage return) and returns the
    // next byte without consuming it, or -1 at the end of the text.
    int peek_ws();
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    void eat() { ++pos_; }
    size_t offset() const { return pos_; }

    // Position of the point at the current offset, and just after the next byte.
    Position position_here() const { return position_at(pos_); }
    Position position_after_peek() const { return position_at(pos_ < text_.size() ? pos_ + 1 : pos_); }
    Position position_at(size_t offset) const;
    ReadError error_here(std::string msg) const { return {std::move(msg), position_here()}; }
    ReadError error_after_peek(std::string msg) const { return {std::move(msg), position_after_peek()}; }

    // Parses one whole value (whitespace first) into a buffered value.
    ReadResult<Value> parse_value();
    // Parses a string whose opening quote is the next byte.
    ReadResult<std::string> parse_string();

    // Containers. begin_* take one from the nesting allowance and consume the
    // bracket; the caller has checked (peek_ws) that it is the next byte.
    ReadStatus begin_container();
    void end_container() { ++depth_allowance_; }

    // Array elements: true when another element follows (the reader then stands
    // before it), false at "]" (not consumed).
    ReadResult<bool> next_element(bool& first);
    // Object entries: true and the key when another entry follows, false at "}"
    // (not consumed).
    ReadResult<bool> next_key(bool& first, std::string& key);
    // The ":" between a key and its value.
    ReadStatus parse_colon();

    // The closing steps taken after a container's contents were read, also when
    // reading them failed (the failure's position is then taken afterwards).
    // Object: whitespace, then "}" is consumed. Array: whitespace, then "]" is
    // consumed, or "," and the whitespace after it.
    ReadStatus end_object();
    ReadStatus end_array();
    void settle_object_after_error();
    void settle_array_after_error();
    // Gives an error without a position the current position.
    ReadError with_position_here(ReadError e) const {
        if (!e.position) e.position = position_here();
        return e;
    }

    // After the value that was read as the whole text only whitespace may follow.
    ReadStatus finish();

private:
    ReadStatus parse_value_into(Value& out);
    ReadStatus parse_number(Value& out);
    ReadStatus parse_ident(std::string_view word);
    ReadStatus parse_escape(std::string& out);
    ReadResult<uint16_t> parse_hex4();

    std::string_view text_;
    size_t pos_ = 0;
    int depth_allowance_ = 128;
};

}  // namespace kavro::json
