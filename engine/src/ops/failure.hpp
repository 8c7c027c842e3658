#pragma once
// How kernels word their failures. A kernel knows no transform, yet most of
// its messages name the transform that ran it ("RandomGamma: unsupported image
// dtype uint16"). Such a message starts with kSubject where the name goes;
// the dispatcher writes the name there before the failure leaves the
// transform (dispatch/photometric.hpp).
#include <string>
#include <string_view>

#include "core/buffer.hpp"
#include "core/error.hpp"

namespace kavro {

inline constexpr std::string_view kSubject = "{}";

// "unsupported image dtype {}".
inline CoreError unsupported_dtype(ImageDtype d) {
    return CoreError::invalid_input("unsupported image dtype " + std::string(dtype_name(d)));
}

// The same, named: "{subject}: unsupported image dtype {}".
inline CoreError subject_unsupported_dtype(ImageDtype d) {
    return CoreError::invalid_input(std::string(kSubject) + ": unsupported image dtype " + std::string(dtype_name(d)));
}

// "{subject} expects 1- or 3-channel images, got {} channels", or success.
inline Status check_one_or_three_channels(uint64_t channels) {
    if (channels == 1 || channels == 3) return {};
    return err(CoreError::invalid_input(std::string(kSubject) + " expects 1- or 3-channel images, got " +
                                        std::to_string(channels) + " channels"));
}

}  // namespace kavro
