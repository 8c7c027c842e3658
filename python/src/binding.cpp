#include "binding.hpp"

#include <exception>
#include <new>
#include <string>

#include "arrays.hpp"

namespace kavro::py {

// ---------------------------------------------------------------------------
// Raising errors

PyObject* internal_error_type() {
    // Lives for the rest of the process, like the class type; only created and
    // read with the interpreter lock held.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewException("kavro._kavro.InternalError", PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_text(PyObject* type, std::string_view message) {
    // Decoded from UTF-8 by length, so a message quoting user text keeps every
    // character, an embedded NUL included.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return;
    PyErr_SetObject(type, text.get());
}

void raise_internal_error(std::string_view message) {
    PyObject* type = internal_error_type();
    if (type == nullptr) return;
    raise_text(type, message);
}

void raise_core_error(const CoreError& e) { raise_text(PyExc_ValueError, format_core_error(e)); }

void raise_out_of_memory() { PyErr_NoMemory(); }

Fault current_fault() noexcept {
    try {
        try {
            throw;
        } catch (const InternalError& e) {
            return {Fault::Kind::Internal, e.what()};
        } catch (const std::bad_alloc&) {
            return {Fault::Kind::OutOfMemory, {}};
        } catch (const std::exception& e) {
            return {Fault::Kind::Internal, e.what()};
        } catch (...) {
            return {Fault::Kind::Internal, "unexpected failure in the engine"};
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out while the message was copied, so that is the fault.
        return {Fault::Kind::OutOfMemory, {}};
    }
}

void raise_fault(const Fault& fault) {
    if (fault.kind == Fault::Kind::OutOfMemory) {
        raise_out_of_memory();
    } else {
        raise_internal_error(fault.message);
    }
}

void raise_current_exception() noexcept { raise_fault(current_fault()); }

PyObject* checked_result(PyObject* created) {
    if (created == nullptr) {
        PyErr_Clear();
        raise_internal_error("kavro: could not create a Python result object");
    }
    return created;
}

// ---------------------------------------------------------------------------
// Argument binding

namespace {

void raise_missing(const char* full_name, const std::vector<const char*>& names) {
    std::string msg = full_name;
    msg += " missing ";
    msg += std::to_string(names.size());
    msg += " required positional ";
    msg += names.size() == 1 ? "argument" : "arguments";
    msg += ": ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            if (names.size() > 2) msg += ',';
            msg += i + 1 == names.size() ? " and " : " ";
        }
        msg += '\'';
        msg += names[i];
        msg += '\'';
    }
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

void raise_too_many(const char* full_name, size_t required, size_t total, size_t given) {
    const char* was = given == 1 ? "was" : "were";
    std::string msg = full_name;
    if (required == total) {
        msg += " takes " + std::to_string(total);
    } else {
        msg += " takes from " + std::to_string(required) + " to " + std::to_string(total);
    }
    msg += " positional arguments but " + std::to_string(given) + " " + was + " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

// The names of a parameter table as interned strings, made on the table's
// first call. The interpreter interns the keywords a call spells out, so such
// a key is found by its address alone; any other key (a str built at run
// time, a subclass) is then compared by its text. Kept for the rest of the
// process and only touched with the interpreter lock held, like the class
// type. A table that cannot be cached is matched by text alone.
constexpr size_t kMaxInternedParams = 8;
struct InternedNames {
    const Param* table = nullptr;
    PyObject* names[kMaxInternedParams] = {};
};
InternedNames interned_tables[8];

const InternedNames* interned_names(std::span<const Param> params) {
    if (params.size() > kMaxInternedParams) return nullptr;
    for (InternedNames& t : interned_tables) {
        if (t.table == params.data()) return &t;
        if (t.table != nullptr) continue;
        for (size_t i = 0; i < params.size(); ++i) {
            t.names[i] = PyUnicode_InternFromString(params[i].name);
            if (t.names[i] == nullptr) {
                PyErr_Clear();
                for (size_t j = 0; j < i; ++j) Py_CLEAR(t.names[j]);
                return nullptr;
            }
        }
        t.table = params.data();
        return &t;
    }
    return nullptr;
}

// The index of the parameter named `key`, or params.size().
size_t find_keyword(std::span<const Param> params, const InternedNames* interned, PyObject* key) {
    if (interned != nullptr)
        for (size_t i = 0; i < params.size(); ++i)
            if (interned->names[i] == key) return i;
    for (size_t i = 0; i < params.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) return i;
    return params.size();
}

// Binds the `nargs` positional values (`positional(i)`), then the keywords that
// `next_keyword` gives in the caller's order; the first fault wins.
template <class Positional, class NextKeyword>
bool bind_in_order(const char* full_name, std::span<const Param> params, size_t nargs, Positional&& positional,
                   NextKeyword&& next_keyword, std::span<PyObject*> out) {
    for (PyObject*& slot : out) slot = nullptr;

    const size_t total = params.size();
    size_t required = 0;
    for (const Param& p : params) required += p.required ? 1 : 0;

    // Positional arguments fill the parameters from the left.
    if (nargs > total) {
        raise_too_many(full_name, required, total, nargs);
        return false;
    }
    for (size_t i = 0; i < nargs; ++i) out[i] = positional(i);

    const InternedNames* interned = nullptr;
    bool looked_up = false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (next_keyword(key, value)) {
        if (!looked_up) {
            interned = interned_names(params);
            looked_up = true;
        }
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s keywords must be strings", full_name);
            return false;
        }
        const size_t index = find_keyword(params, interned, key);
        if (index == total) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", full_name, key);
            return false;
        }
        if (index < nargs) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full_name, params[index].name);
            return false;
        }
        out[index] = value;
    }

    std::vector<const char*> missing;
    for (size_t i = 0; i < total; ++i) {
        if (params[i].required && out[i] == nullptr) missing.push_back(params[i].name);
    }
    if (!missing.empty()) {
        raise_missing(full_name, missing);
        return false;
    }
    return true;
}

}  // namespace

bool bind_arguments(const char* full_name, std::span<const Param> params, const CallArguments& call,
                    std::span<PyObject*> out) {
    if (call.fast) {
        const Py_ssize_t keywords = call.kwnames != nullptr ? PyTuple_Size(call.kwnames) : 0;
        if (keywords < 0) return false;
        Py_ssize_t next = 0;
        return bind_in_order(
            full_name, params, static_cast<size_t>(call.nargs),
            [&](size_t i) { return call.vector[i]; },
            [&](PyObject*& key, PyObject*& value) {
                if (next == keywords) return false;
                key = PyTuple_GetItem(call.kwnames, next);
                value = call.vector[call.nargs + next];
                ++next;
                return true;
            },
            out);
    }
    const Py_ssize_t nargs = call.args != nullptr ? PyTuple_Size(call.args) : 0;
    if (nargs < 0) return false;
    Py_ssize_t pos = 0;
    return bind_in_order(
        full_name, params, static_cast<size_t>(nargs),
        [&](size_t i) { return PyTuple_GetItem(call.args, static_cast<Py_ssize_t>(i)); },
        [&](PyObject*& key, PyObject*& value) {
            return call.kwargs != nullptr && PyDict_Next(call.kwargs, &pos, &key, &value) != 0;
        },
        out);
}

bool fast_calls_available() {
    // "3.11.2 (main, ...)": the interpreter's own major and minor version.
    const char* v = Py_GetVersion();
    int major = 0;
    int minor = 0;
    while (*v >= '0' && *v <= '9') major = major * 10 + (*v++ - '0');
    if (*v == '.') ++v;
    while (*v >= '0' && *v <= '9') minor = minor * 10 + (*v++ - '0');
    return major > 3 || (major == 3 && minor >= 10);
}

// ---------------------------------------------------------------------------
// Conversions

void add_processing_note(const char* param) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return;
    // A broken invariant met while converting (NumPy unreachable, say) is not
    // a fault of the argument, so it goes out without the note.
    PyObject* internal = internal_error_type();
    if (internal == nullptr) PyErr_Clear();
    if (internal != nullptr && PyErr_GivenExceptionMatches(type, internal)) {
        PyErr_Restore(type, value, tb);
        return;
    }
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr) {
        if (tb != nullptr) PyException_SetTraceback(value, tb);
        // Exception notes exist from Python 3.11 on; without them the
        // exception goes out unchanged. A failure of the note itself must not
        // replace the error being reported.
        Ref add_note = Ref::steal(PyObject_GetAttrString(value, "add_note"));
        if (add_note) {
            Ref note = Ref::steal(PyUnicode_FromFormat("while processing '%s'", param));
            if (note) Ref::steal(PyObject_CallFunctionObjArgs(add_note.get(), note.get(), nullptr));
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

void raise_not_an_instance(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    Ref qualname = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
    if (!qualname) return;
    PyErr_Format(PyExc_TypeError, "'%S' object is not an instance of '%s'", qualname.get(), expected);
}

bool extract_text(PyObject* obj, Text& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_an_instance(obj, "str");
        return false;
    }
    // A lone surrogate has no UTF-8 form: Python's own encoding error.
    Ref bytes = Ref::steal(PyUnicode_AsUTF8String(obj));
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    out.view_ = std::string_view(data, static_cast<size_t>(size));
    out.bytes_ = std::move(bytes);
    return true;
}

bool extract_u64(PyObject* obj, uint64_t& out) {
    // Python's own errors: TypeError without an integer value, OverflowError
    // for a negative or too large one.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<uint64_t>(v);
    return true;
}

namespace {

// NumPy's boolean scalar, found by name so that no array API is needed:
// `numpy.bool_`, also called `numpy.bool` by newer NumPy.
bool is_numpy_bool(PyObject* obj) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    Ref name = module ? Ref::steal(PyObject_GetAttrString(type, "__name__")) : Ref();
    if (!module || !name) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) return false;
    if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

}  // namespace

bool extract_bool(PyObject* obj, bool& out) {
    if (obj == Py_True || obj == Py_False) {
        out = obj == Py_True;
        return true;
    }
    if (obj != Py_None && is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    // Integers such as 0 and 1 are refused: a flag must be a flag.
    raise_not_an_instance(obj, "bool");
    return false;
}

bool extract_sequence(PyObject* obj, std::vector<Ref>& out) {
    // A str is a sequence of characters, which is never what a list of arrays
    // means.
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "a str cannot be taken as a list");
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_not_an_instance(obj, "Sequence");
        return false;
    }
    Ref iter = Ref::steal(PyObject_GetIter(obj));
    if (!iter) return false;
    std::vector<Ref> items;
    while (PyObject* item = PyIter_Next(iter.get())) items.push_back(Ref::steal(item));
    if (PyErr_Occurred()) return false;
    out = std::move(items);
    return true;
}

namespace {

bool noted(bool ok, const char* param) {
    if (!ok) add_processing_note(param);
    return ok;
}

}  // namespace

bool convert_text(PyObject* obj, const char* param, Text& out) { return noted(extract_text(obj, out), param); }

bool convert_u64(PyObject* obj, const char* param, uint64_t& out) { return noted(extract_u64(obj, out), param); }

bool convert_optional_u64(PyObject* obj, const char* param, std::optional<uint64_t>& out) {
    out.reset();
    if (obj == nullptr || obj == Py_None) return true;
    uint64_t v = 0;
    if (!convert_u64(obj, param, v)) return false;
    out = v;
    return true;
}

bool convert_bool(PyObject* obj, const char* param, bool fallback, bool& out) {
    if (obj == nullptr) {
        out = fallback;
        return true;
    }
    return noted(extract_bool(obj, out), param);
}

bool convert_sequence(PyObject* obj, const char* param, std::vector<Ref>& out) {
    if (obj == nullptr) {
        out.clear();
        return true;
    }
    return noted(extract_sequence(obj, out), param);
}

bool convert_optional_f64_matrix(PyObject* obj, const char* param, Ref& out) {
    out = Ref();
    if (obj == nullptr || obj == Py_None) return true;
    return noted(extract_f64_matrix(obj, out), param);
}

bool convert_optional_f64_matrix_list(PyObject* obj, const char* param, std::optional<std::vector<Ref>>& out) {
    out.reset();
    if (obj == nullptr || obj == Py_None) return true;
    std::vector<Ref> items;
    if (!convert_sequence(obj, param, items)) return false;
    std::vector<Ref> matrices(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].get() == Py_None) continue;
        if (!noted(extract_f64_matrix(items[i].get(), matrices[i]), param)) return false;
    }
    out = std::move(matrices);
    return true;
}

}  // namespace kavro::py
