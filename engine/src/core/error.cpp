/*
 * Renders a CoreError as a prefix plus its message; any kind other than InvalidParameter reads as
 * invalid input.
 */
#include "core/error.hpp"

namespace kavro {

std::string format_core_error(const CoreError& e) {
    return (e.kind == CoreError::Kind::InvalidParameter ? "invalid parameter: " : "invalid input: ") + e.message;
}

}  // namespace kavro
