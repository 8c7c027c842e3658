#pragma once
// Running samples and batches: the sections of `apply` and `apply_batch` that
// run with the interpreter lock released, and the turning of their outcomes
// into Python results once it is held again.
//
// Without the lock nothing touches a Python object: the callers' arrays are
// read through views, which become buffers (packed arrays borrowed read-only,
// any other copied), and the engine runs on those.
// No C++ exception crosses back over the lock either: a broken invariant or
// exhausted memory is caught where it happens, kept as a `Fault`, and raised
// as a Python exception only after the lock has been taken back.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arrays.hpp"
#include "batch_pools.hpp"
#include "binding.hpp"
#include "core/error.hpp"
#include "geo/sample.hpp"
#include "pipeline.hpp"

namespace kavro::py {

// What one sample ends in.
using SampleOutcome = std::variant<SampleOutput, CoreError, Fault>;

// The views and rows of the one sample of `apply`.
struct SampleViews {
    ImageView image;
    std::vector<ImageView> extra_images;
    std::vector<ImageView> masks;
    std::vector<Row> bbox_rows;
    std::vector<Row> keypoint_rows;
};

// The unlocked section of `apply`, called with the interpreter lock held: it
// releases the lock, turns the image, the additional images and the masks
// into buffers, takes the seed (the call's own, else one draw from the
// pipeline's stream, made after the buffers), runs the sample, and takes the
// lock back before returning.
SampleOutcome run_sample_without_gil(SampleViews views, std::optional<uint64_t> seed, bool record,
                                     Pipeline& pipeline);

// What `apply_batch` shares, read-only, with every sample it runs.
struct BatchTask {
    std::vector<ImageView> images;
    std::vector<std::vector<ImageView>> extra_images;  // per image
    std::vector<std::vector<ImageView>> masks;         // per image
    std::vector<std::vector<Row>> bbox_rows;           // per image
    std::vector<std::vector<Row>> keypoint_rows;       // per image
    Pipeline* pipeline = nullptr;                      // only read by the samples
    uint64_t base_seed = 0;                            // fixed before the first sample runs
    bool record = false;
};

// The results of a batch in index order, or the fault that ended the batch
// outside any one sample (a failed base-seed draw, say), or the mark of a
// batch stopped by a signal handler that raised.
struct BatchOutcome {
    std::vector<SampleOutcome> results;
    std::optional<Fault> fault;
    // The handler's exception is set on the calling thread, and the results
    // are gone.
    bool interrupted = false;
};

// The unlocked section of `apply_batch`, called with the interpreter lock
// held, run where `pool` says (batch_pools.hpp). The base seed is taken once,
// also for an empty batch. Every sample runs to its end, whether others fail
// or not.
//
// On Python's main thread the waiting caller runs the pending signal
// handlers, taking the interpreter lock back only for that, every 20 ms.
// When a handler raises, no further sample starts, the running ones finish,
// every result is released, and the outcome is marked interrupted with the
// handler's exception set. The base seed is drawn all the same.
BatchOutcome run_batch_without_gil(BatchTask& task, std::optional<uint64_t> seed, const BatchPool& pool);

// With the interpreter lock held again. A sample output becomes its 9-tuple;
// an engine error is raised as ValueError "invalid parameter: {}" or
// "invalid input: {}"; a fault as the module's internal error or MemoryError.
PyObject* sample_outcome_to_python(SampleOutcome&& outcome, size_t keypoint_columns);

// The list of 9-tuples of a batch, in index order. The failure with the
// lowest index is raised instead (an engine error as ValueError "sample {}:
// {}"), and every other result is released. An interrupted batch returns
// null, its exception already set.
PyObject* batch_outcome_to_python(BatchOutcome outcome, size_t keypoint_columns);

}  // namespace kavro::py
