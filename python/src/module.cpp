// The extension module `_kavro`: module initialisation, the class `_Pipeline`
// and the function `_validate_transform`.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrays.hpp"
#include "batch.hpp"
#include "batch_pools.hpp"
#include "binding.hpp"
#include "pipeline.hpp"
#include "records/read.hpp"
#include "records/validate.hpp"

namespace kavro::py {
namespace {

// ---------------------------------------------------------------------------
// The class `_Pipeline`

struct PipelineObject {
    PyObject_HEAD
    // The engine pipeline, owned for the whole life of the instance and
    // released with it. Never null in a constructed instance.
    Pipeline* pipeline;
    // Columns of the keypoint arrays handed back: 2, 3 or 4, from the
    // specification's keypoint format.
    uint64_t keypoint_columns;
};

// Moves a built pipeline into a new instance. If Python cannot allocate the
// instance, the pipeline is released and Python's allocation error stands.
PyObject* wrap_pipeline(PyTypeObject* type, PipelinePtr pipeline, uint64_t keypoint_columns) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* obj = reinterpret_cast<PipelineObject*>(self);
    obj->pipeline = pipeline.release();
    obj->keypoint_columns = keypoint_columns;
    return self;
}

// The engine pipeline of an instance. Every method takes the instance as
// shared: the pipeline guards its own stream, and nothing else changes.
Pipeline* as_pipeline(PyObject* self) { return reinterpret_cast<PipelineObject*>(self)->pipeline; }

uint64_t keypoint_columns_of(PyObject* self) { return reinterpret_cast<PipelineObject*>(self)->keypoint_columns; }

void pipeline_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* obj = reinterpret_cast<PipelineObject*>(self);
    delete obj->pipeline;
    obj->pipeline = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    // Instances of a heap type hold a reference to their type.
    Py_DECREF(type);
}

PyObject* pipeline_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const CallArguments call = CallArguments::classic(args, kwargs);
    return guard([&]() -> PyObject* {
        static constexpr Param params[] = {{"spec_json", true}, {"seed", false}};
        PyObject* bound[2];
        if (!bind_arguments("_Pipeline.__new__()", params, call, bound)) return nullptr;
        Text spec_json;
        if (!convert_text(bound[0], "spec_json", spec_json)) return nullptr;
        std::optional<uint64_t> seed;
        if (!convert_optional_u64(bound[1], "seed", seed)) return nullptr;

        auto built = build_pipeline_from_json(spec_json.view(), seed);
        if (!built.ok()) {
            raise_core_error(built.error());
            return nullptr;
        }
        PipelinePtr pipeline = std::move(built).value();
        const uint64_t columns = keypoint_columns(pipeline->spec());
        return wrap_pipeline(type, std::move(pipeline), columns);
    });
}

PyObject* pipeline_set_seed(PyObject* self, const CallArguments& call) {
    return guard([&]() -> PyObject* {
        static constexpr Param params[] = {{"seed", false}};
        PyObject* bound[1];
        if (!bind_arguments("_Pipeline.set_seed()", params, call, bound)) return nullptr;
        std::optional<uint64_t> seed;
        if (!convert_optional_u64(bound[0], "seed", seed)) return nullptr;

        reseed_pipeline(*as_pipeline(self), seed);
        Py_RETURN_NONE;
    });
}

PyObject* pipeline_next_seed(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        const uint64_t drawn = draw_pipeline_seed(*as_pipeline(self));
        return checked_result(PyLong_FromUnsignedLongLong(drawn));
    });
}

PyObject* pipeline_to_json(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        const std::string text = kavro::pipeline_to_json(*as_pipeline(self));
        return checked_result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    });
}

PyObject* pipeline_apply(PyObject* self, const CallArguments& call) {
    return guard([&]() -> PyObject* {
        static constexpr Param params[] = {
            {"image", true},  {"masks", false},  {"bboxes", false},       {"keypoints", false},
            {"seed", false},  {"record", false}, {"extra_images", false},
        };
        PyObject* bound[7];
        if (!bind_arguments("_Pipeline.apply()", params, call, bound)) return nullptr;
        // The image itself is checked with the arrays.
        std::vector<Ref> masks;
        if (!convert_sequence(bound[1], "masks", masks)) return nullptr;
        Ref bboxes;
        if (!convert_optional_f64_matrix(bound[2], "bboxes", bboxes)) return nullptr;
        Ref keypoints;
        if (!convert_optional_f64_matrix(bound[3], "keypoints", keypoints)) return nullptr;
        std::optional<uint64_t> seed;
        if (!convert_optional_u64(bound[4], "seed", seed)) return nullptr;
        bool record = false;
        if (!convert_bool(bound[5], "record", false, record)) return nullptr;
        std::vector<Ref> extra_images;
        if (!convert_sequence(bound[6], "extra_images", extra_images)) return nullptr;

        // The arrays, held until the call returns; their views are read
        // without the interpreter lock.
        HeldArray image;
        if (!extract_image_array(bound[0], "image", image)) return nullptr;
        std::vector<HeldArray> held_masks;
        if (!extract_image_list(masks, "mask", held_masks)) return nullptr;
        std::vector<HeldArray> held_extra_images;
        if (!extract_image_list(extra_images, "image", held_extra_images)) return nullptr;
        std::vector<Row> bbox_rows;
        std::vector<Row> keypoint_rows;
        if (!extract_sample_rows(bboxes, "bboxes", bbox_rows)) return nullptr;
        if (!extract_sample_rows(keypoints, "keypoints", keypoint_rows)) return nullptr;

        // The views are made where the call's argument lies, not assigned
        // into it field by field and then copied.
        SampleOutcome outcome = run_sample_without_gil(
            SampleViews{make_image_view(image), make_image_views(held_extra_images), make_image_views(held_masks),
                        std::move(bbox_rows), std::move(keypoint_rows)},
            seed, record, *as_pipeline(self));
        return sample_outcome_to_python(std::move(outcome), keypoint_columns_of(self));
    });
}

// A sequence (not str) of sequences (not str); omitted or None gives none.
bool convert_optional_nested(PyObject* obj, const char* param, std::optional<std::vector<std::vector<Ref>>>& out) {
    out.reset();
    if (obj == nullptr || obj == Py_None) return true;
    std::vector<Ref> outer;
    if (!convert_sequence(obj, param, outer)) return false;
    std::vector<std::vector<Ref>> lists(outer.size());
    for (size_t i = 0; i < outer.size(); ++i) {
        if (!extract_sequence(outer[i].get(), lists[i])) {
            add_processing_note(param);
            return false;
        }
    }
    out = std::move(lists);
    return true;
}

PyObject* pipeline_apply_batch(PyObject* self, const CallArguments& call) {
    return guard([&]() -> PyObject* {
        static constexpr Param params[] = {
            {"images", true}, {"masks", false},       {"bboxes", false}, {"keypoints", false},
            {"seed", false},  {"num_threads", false}, {"record", false}, {"extra_images", false},
        };
        PyObject* bound[8];
        if (!bind_arguments("_Pipeline.apply_batch()", params, call, bound)) return nullptr;
        std::vector<Ref> images;
        if (!convert_sequence(bound[0], "images", images)) return nullptr;
        std::optional<std::vector<std::vector<Ref>>> masks;
        if (!convert_optional_nested(bound[1], "masks", masks)) return nullptr;
        std::optional<std::vector<Ref>> bboxes;
        if (!convert_optional_f64_matrix_list(bound[2], "bboxes", bboxes)) return nullptr;
        std::optional<std::vector<Ref>> keypoints;
        if (!convert_optional_f64_matrix_list(bound[3], "keypoints", keypoints)) return nullptr;
        std::optional<uint64_t> seed;
        if (!convert_optional_u64(bound[4], "seed", seed)) return nullptr;
        std::optional<uint64_t> num_threads;
        if (!convert_optional_u64(bound[5], "num_threads", num_threads)) return nullptr;
        bool record = false;
        if (!convert_bool(bound[6], "record", false, record)) return nullptr;
        std::optional<std::vector<std::vector<Ref>>> extra_images;
        if (!convert_optional_nested(bound[7], "extra_images", extra_images)) return nullptr;

        // The arrays, held until the call returns; their views are read by
        // the workers without the interpreter lock.
        const size_t n = images.size();
        std::vector<HeldArray> held_images;
        if (!extract_image_list(images, "image", held_images)) return nullptr;
        std::vector<std::vector<HeldArray>> held_masks;
        if (!convert_batch_image_lists(masks, n, "masks", held_masks)) return nullptr;
        std::vector<std::vector<HeldArray>> held_extra_images;
        if (!convert_batch_image_lists(extra_images, n, "extra_images", held_extra_images)) return nullptr;
        BatchTask task;
        if (!convert_batch_row_lists(bboxes, n, "bboxes", task.bbox_rows)) return nullptr;
        if (!convert_batch_row_lists(keypoints, n, "keypoints", task.keypoint_rows)) return nullptr;
        task.images = make_image_views(held_images);
        task.masks = make_batch_image_views(held_masks);
        task.extra_images = make_batch_image_views(held_extra_images);
        task.pipeline = as_pipeline(self);
        task.record = record;

        const std::optional<BatchPool> pool = choose_batch_pool(num_threads);
        if (!pool) return nullptr;
        BatchOutcome outcome = run_batch_without_gil(task, seed, *pool);
        return batch_outcome_to_python(std::move(outcome), keypoint_columns_of(self));
    });
}

PyObject* create_pipeline_type() {
    static PyMethodDef methods[] = {
        keyword_method<pipeline_set_seed>("set_seed",
                                          "set_seed($self, seed=None)\n--\n\n"
                                          "Reset the random stream (`None` = reseed from entropy)."),
        {"next_seed", as_cfunction(pipeline_next_seed), METH_NOARGS, "next_seed($self)\n--\n\n"},
        {"to_json", as_cfunction(pipeline_to_json), METH_NOARGS, "to_json($self)\n--\n\n"},
        keyword_method<pipeline_apply>(
            "apply",
            "apply($self, image, masks=..., bboxes=None, keypoints=None, seed=None, record=False, extra_images=...)\n"
            "--\n\n"
            "Augment one sample; the interpreter lock (GIL) is released while the engine runs.\n"
            "Returns `(image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json, seed, extra_images)`."),
        keyword_method<pipeline_apply_batch>(
            "apply_batch",
            "apply_batch($self, images, masks=None, bboxes=None, keypoints=None, seed=None, num_threads=None, "
            "record=False, extra_images=None)\n--\n\n"
            "Augment a batch in parallel on worker threads, with the interpreter lock (GIL) released.\n"
            "Sample `i` uses a seed derived from `(seed, i)`, independent of `num_threads`."),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&pipeline_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&pipeline_dealloc)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("_Pipeline(spec_json, seed=None)\n--\n\n"
                                      "Low-level pipeline. Use `kavro.Compose` instead.")},
        {0, nullptr},
    };
    // Not a base type, no instance dictionary, no weak references: the
    // instance is exactly the pipeline it owns.
    static PyType_Spec spec = {
        "kavro._kavro._Pipeline", static_cast<int>(sizeof(PipelineObject)), 0, Py_TPFLAGS_DEFAULT, slots,
    };
    return PyType_FromSpec(&spec);
}

// The class object, created on the first execution of the module and shared by
// every later one for the rest of the process. Borrowed reference.
PyObject* get_pipeline_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = create_pipeline_type();
    return type;
}

// ---------------------------------------------------------------------------
// The function `_validate_transform`

PyObject* validate_transform(PyObject* /*module*/, const CallArguments& call) {
    return guard([&]() -> PyObject* {
        static constexpr Param params[] = {{"spec_json", true}};
        PyObject* bound[1];
        if (!bind_arguments("_validate_transform()", params, call, bound)) return nullptr;
        Text spec_json;
        if (!convert_text(bound[0], "spec_json", spec_json)) return nullptr;

        // The whole text is one transform; only whitespace may follow it.
        auto transform = read_transform_text(spec_json.view());
        if (!transform.ok()) {
            // A reading failure is not a CoreError: no "invalid parameter: " prefix.
            raise_text(PyExc_ValueError, "invalid transform parameters: " + transform.error().display());
            return nullptr;
        }

        Status valid = kavro::validate_transform(transform.value(), 0);
        if (!valid.ok()) {
            raise_core_error(valid.error());
            return nullptr;
        }

        Py_RETURN_NONE;
    });
}

// ---------------------------------------------------------------------------
// Module initialisation

// Adds a module attribute, listing its name in `__all__` first; `__all__` is
// created as an empty list when the module has none.
int add_attribute(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* dict = PyModule_GetDict(module);
    if (dict == nullptr) return -1;
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    Ref created;
    if (all == nullptr) {
        created = Ref::steal(PyList_New(0));
        if (!created || PyDict_SetItemString(dict, "__all__", created.get()) < 0) return -1;
        all = created.get();
    } else if (!PyList_Check(all)) {
        raise_not_an_instance(all, "list");
        return -1;
    }
    if (PyList_Append(all, name) < 0) return -1;
    return PyObject_SetAttr(module, name, value);
}

int add_attribute(PyObject* module, const char* name, PyObject* value) {
    Ref key = Ref::steal(PyUnicode_FromString(name));
    if (!key) return -1;
    return add_attribute(module, key.get(), value);
}

int exec_module(PyObject* module) {
    return guard_status([&]() -> int {
        PyObject* type = get_pipeline_type();
        if (type == nullptr || add_attribute(module, "_Pipeline", type) < 0) return -1;

        // Bound to the module, and listed under the function's own name.
        Ref module_name = Ref::steal(PyModule_GetNameObject(module));
        if (!module_name) return -1;
        static PyMethodDef validate_transform_def = keyword_method<validate_transform>(
            "_validate_transform",
            "_validate_transform(spec_json)\n--\n\n"
            "Validate one transform's spec (JSON, as built by the Python classes). Raises `ValueError`\n"
            "naming the transform and the offending parameter. Called by every transform constructor, so\n"
            "invalid parameters fail where the transform is created.");
        Ref function = Ref::steal(PyCFunction_NewEx(&validate_transform_def, module, module_name.get()));
        if (!function) return -1;
        Ref function_name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
        if (!function_name || add_attribute(module, function_name.get(), function.get()) < 0) return -1;

        Ref version = Ref::steal(PyUnicode_FromString("0.1.0"));
        if (!version || add_attribute(module, "__version__", version.get()) < 0) return -1;
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_kavro",
    "",  // documentation
    0,   // no per-module state
    nullptr,  // no function table: the function is added by exec_module
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kavro::py

// The one exported symbol. Everything else is hidden by the build.
PyMODINIT_FUNC PyInit__kavro(void) { return PyModuleDef_Init(&kavro::py::module_def); }
