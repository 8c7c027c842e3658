#pragma once
// Building pipelines in tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pipeline.hpp"

namespace test_support {

// The pipeline of a specification text; a failure to build is a test failure
// and gives nullptr.
inline kavro::PipelinePtr build(const std::string& text, std::optional<uint64_t> seed = 1) {
    auto r = kavro::build_pipeline_from_json(text, seed);
    if (!r.ok()) ADD_FAILURE() << text << ": " << kavro::format_core_error(r.error());
    return r.ok() ? std::move(r).value() : nullptr;
}

}  // namespace test_support
