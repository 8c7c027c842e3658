#include "batch.hpp"

#include <unistd.h>

#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "binding.hpp"
#include "run.hpp"
#include "sample_seed.hpp"

namespace kavro::py {

namespace {

// Releases the interpreter lock for the life of the object. Nothing inside
// may throw past it (see catch_fault), so the lock is always taken back on
// the thread that released it.
class InterpreterLockReleased {
public:
    InterpreterLockReleased() : state_(PyEval_SaveThread()) {}
    ~InterpreterLockReleased() { PyEval_RestoreThread(state_); }
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

    // Runs `body`, which must not throw, with the lock taken back meanwhile.
    template <class F>
    void relocked(F&& body) {
        PyEval_RestoreThread(state_);
        body();
        state_ = PyEval_SaveThread();
    }

private:
    PyThreadState* state_;
};

// Runs `body` and keeps any exception it throws as a fault.
template <class F>
std::optional<Fault> catch_fault(F&& body) noexcept {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        return current_fault();
    }
}

std::vector<BufferShape> shapes_of(std::span<const ImageView> views) {
    std::vector<BufferShape> shapes;
    shapes.reserve(views.size());
    for (const ImageView& v : views) shapes.push_back({v.dtype, v.shape});
    return shapes;
}

// The engine's buffer checks, made on the views before anything is copied:
// a view can describe far more elements than its memory holds (a broadcast
// view has stride 0), and copying such a view before the size check would
// exhaust memory instead of failing with the size message.
Status check_views(const ImageView& image, std::span<const ImageView> extra_images,
                   std::span<const ImageView> masks) {
    return check_input_buffers({image.dtype, image.shape}, shapes_of(extra_images), shapes_of(masks));
}

// One sample, from views to outcome, without the interpreter lock. The seed
// is the given one, else one draw from the pipeline's stream, made after the
// buffers. A sample refused by the buffer checks is never copied; its draw is
// still made, so the stream advances the same whether the sample fails early
// or late.
SampleOutcome run_one(const ImageView& image, std::span<const ImageView> extra_images,
                      std::span<const ImageView> masks, std::vector<Row> bbox_rows, std::vector<Row> keypoint_rows,
                      std::optional<uint64_t> seed, bool record, Pipeline& pipeline) {
    SampleOutcome outcome = Fault{};
    std::optional<Fault> fault = catch_fault([&] {
        Status checked = check_views(image, extra_images, masks);
        if (!checked.ok()) {
            if (!seed) draw_pipeline_seed(pipeline);
            outcome = std::move(checked).error();
            return;
        }
        SampleInput input{view_to_buffer(image), views_to_buffers(extra_images), views_to_buffers(masks),
                          std::move(bbox_rows), std::move(keypoint_rows)};
        const uint64_t sample_seed = seed ? *seed : draw_pipeline_seed(pipeline);
        Result<SampleOutput> run = run_checked_sample(pipeline, std::move(input), sample_seed, record);
        if (run.ok()) {
            outcome = std::move(run).value();
        } else {
            outcome = std::move(run).error();
        }
    });
    if (fault) outcome = std::move(*fault);
    return outcome;
}

// Sample i of a batch, on a worker thread.
SampleOutcome run_batch_sample(const BatchTask& task, size_t i) {
    return run_one(task.images[i], task.extra_images[i], task.masks[i], task.bbox_rows[i], task.keypoint_rows[i],
                   derive_sample_seed(task.base_seed, i), task.record, *task.pipeline);
}

// The base seed, then every sample on the pool that the calling thread is in
// or waits on, until `stop` is raised. The seed is drawn even when the stop
// came first, so that a call always takes one draw.
std::optional<std::vector<SampleOutcome>> run_batch_in_pool(BatchTask& task, std::optional<uint64_t> seed,
                                                            ThreadPool& pool, const StopFlag& stop,
                                                            const PeriodicCheck* watch) {
    task.base_seed = seed ? *seed : draw_pipeline_seed(*task.pipeline);
    const BatchTask& shared = task;
    return pool.map_until_stopped(
        shared.images.size(), [&shared](size_t i) { return run_batch_sample(shared, i); }, &stop, watch);
}

// How often a waiting batch looks for pending signals.
constexpr std::chrono::milliseconds kSignalCheckPeriod{20};

// Python runs signal handlers only on its main thread: the thread that
// started the process, or in a child made by fork the thread that forked
// (then the child's only one). A batch called from any other thread is not
// watched, so it never takes the interpreter lock before it ends.
bool on_signal_handling_thread() { return gettid() == getpid(); }

// Runs the pending signal handlers with the interpreter lock taken back just
// for that. When one raises, its exception stays set on this thread for the
// call to raise, and the batch is stopped; nothing is looked at after that.
void look_for_signals(InterpreterLockReleased& unlocked, StopFlag& stop) {
    if (stop.raised()) return;
    unlocked.relocked([&] {
        if (PyErr_CheckSignals() < 0) stop.raise();
    });
}

}  // namespace

SampleOutcome run_sample_without_gil(SampleViews views, std::optional<uint64_t> seed, bool record,
                                     Pipeline& pipeline) {
    InterpreterLockReleased unlocked;
    return run_one(views.image, views.extra_images, views.masks, std::move(views.bbox_rows),
                   std::move(views.keypoint_rows), seed, record, pipeline);
}

BatchOutcome run_batch_without_gil(BatchTask& task, std::optional<uint64_t> seed, const BatchPool& batch_pool) {
    BatchOutcome outcome;
    StopFlag stop;
    InterpreterLockReleased unlocked;
    const PeriodicCheck watch{kSignalCheckPeriod, [&] { look_for_signals(unlocked, stop); }};
    const PeriodicCheck* watching = on_signal_handling_thread() ? &watch : nullptr;
    std::optional<std::vector<SampleOutcome>> results;
    ThreadPool& pool = batch_pool.pool();
    outcome.fault = catch_fault([&] {
        if (batch_pool.runs_inside()) {
            // Only the calling thread watches: the workers never take the
            // interpreter lock.
            results = pool.run([&] { return run_batch_in_pool(task, seed, pool, stop, nullptr); }, watching);
        } else {
            results = run_batch_in_pool(task, seed, pool, stop, watching);
        }
    });
    // Results of an interrupted batch are released here, without the lock.
    outcome.interrupted = stop.raised();
    if (results && !outcome.interrupted) outcome.results = std::move(*results);
    return outcome;
}

PyObject* sample_outcome_to_python(SampleOutcome&& outcome, size_t keypoint_columns) {
    if (auto* output = std::get_if<SampleOutput>(&outcome)) {
        return build_result_tuple(std::move(*output), keypoint_columns);
    }
    if (const auto* error = std::get_if<CoreError>(&outcome)) {
        raise_core_error(*error);
    } else {
        raise_fault(std::get<Fault>(outcome));
    }
    return nullptr;
}

PyObject* batch_outcome_to_python(BatchOutcome outcome, size_t keypoint_columns) {
    if (outcome.interrupted) return nullptr;  // the signal handler's exception is set
    if (outcome.fault) {
        raise_fault(*outcome.fault);
        return nullptr;
    }
    std::vector<SampleOutcome>& results = outcome.results;
    Ref list = Ref::steal(checked_result(PyList_New(static_cast<Py_ssize_t>(results.size()))));
    if (!list) return nullptr;
    // Walked in index order, so the failure raised is the one with the lowest
    // index, whatever order the samples ran in. On a failure the tuples built
    // so far go with `list`, the remaining outputs with `outcome`.
    for (size_t i = 0; i < results.size(); ++i) {
        if (const auto* error = std::get_if<CoreError>(&results[i])) {
            raise_text(PyExc_ValueError, "sample " + std::to_string(i) + ": " + format_core_error(*error));
            return nullptr;
        }
        if (const auto* fault = std::get_if<Fault>(&results[i])) {
            raise_fault(*fault);
            return nullptr;
        }
        PyObject* tuple = build_result_tuple(std::move(std::get<SampleOutput>(results[i])), keypoint_columns);
        if (tuple == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), tuple);  // steals `tuple`
    }
    return list.release();
}

}  // namespace kavro::py
