#pragma once
// The binding layer between Python and the engine: owned references, the
// internal-error exception, the guard every entry point runs its body in,
// argument binding and the first-stage conversions of Python arguments.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace kavro::py {

// An owned (strong) reference, released when it goes out of scope. Only
// touched with the interpreter lock held.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Raising errors

// The module's internal-error class. It derives directly from BaseException so
// that an ordinary `except Exception` does not swallow a broken invariant.
// Created once per process on first use; returns a borrowed reference, or
// nullptr with the creation failure set.
PyObject* internal_error_type();

// Raises the internal error with the given text.
void raise_internal_error(std::string_view message);

// Raises `type` with a text that may hold any UTF-8 (including NUL bytes).
void raise_text(PyObject* type, std::string_view message);

// ValueError "invalid parameter: {}" or "invalid input: {}".
void raise_core_error(const CoreError& e);

// Raises MemoryError for a std::bad_alloc: the host process goes on, and
// nothing shared is left half-changed because every buffer has one owner and
// is released while the exception unwinds. Which failures to get memory come
// here and which end the process: core/alloc.hpp.
void raise_out_of_memory();

// A new result object, or, when Python could not create it, the internal
// error in place of Python's own failure.
PyObject* checked_result(PyObject* created);

// A failure that is not the engine's own error: a broken invariant (raised
// as the module's internal error) or exhausted memory (MemoryError). Kept as
// a value where the exception cannot be raised at once, as without the
// interpreter lock.
struct Fault {
    enum class Kind : uint8_t { Internal, OutOfMemory };
    Kind kind = Kind::Internal;
    std::string message;
};

// The fault of the C++ exception being handled: exhausted memory for
// std::bad_alloc, else an internal fault with the exception's text. Call only
// from a catch block.
Fault current_fault() noexcept;

// Raises the fault's Python error.
void raise_fault(const Fault& fault);

// Raises the Python error for the C++ exception being handled (the one of
// current_fault). Call only from a catch block.
void raise_current_exception() noexcept;

// Runs an entry point's body so that no C++ exception crosses into Python:
// returns the body's value, or `failed` with the error raised when it throws.
template <class R, class F>
R guarded(F&& body, R failed) noexcept {
    try {
        return body();
    } catch (...) {
        raise_current_exception();
    }
    return failed;
}

// Bodies that return a new reference, or nullptr with a Python error set.
template <class F>
PyObject* guard(F&& body) noexcept {
    return guarded<PyObject*>(std::forward<F>(body), nullptr);
}

// Bodies that return a status: 0 on success, -1 with an error set.
template <class F>
int guard_status(F&& body) noexcept {
    return guarded<int>(std::forward<F>(body), -1);
}

// ---------------------------------------------------------------------------
// Argument binding

// One positional-or-keyword parameter.
struct Param {
    const char* name;
    bool required;
};

// The arguments of one call, in either of Python's two conventions: a
// tuple and a dict (the constructor, and every call on interpreters before
// 3.10), or, for a fast call, an array of the positional values followed by
// the keyword values, whose names a tuple holds in the caller's order. A fast
// call builds neither the tuple nor the dict, which was a fifth of what a
// small `apply` cost. All borrowed for the call.
struct CallArguments {
    PyObject* args = nullptr;  // classic: the tuple, or null for none
    PyObject* kwargs = nullptr;  // classic: the dict, or null for none
    PyObject* const* vector = nullptr;  // fast: positional, then keyword values
    Py_ssize_t nargs = 0;  // fast: how many of `vector` are positional
    PyObject* kwnames = nullptr;  // fast: the keywords' names, or null for none
    bool fast = false;

    static CallArguments classic(PyObject* args, PyObject* kwargs) { return {args, kwargs, nullptr, 0, nullptr, false}; }
    static CallArguments fast_call(PyObject* const* vector, Py_ssize_t nargs, PyObject* kwnames) {
        return {nullptr, nullptr, vector, nargs, kwnames, true};
    }
};

// Binds the call's positional and keyword arguments to `params`. `out` gets a
// borrowed reference per parameter, nullptr for an omitted one. On failure
// raises TypeError naming `full_name` ("_Pipeline.apply()") and returns false.
bool bind_arguments(const char* full_name, std::span<const Param> params, const CallArguments& call,
                    std::span<PyObject*> out);

// A method or function that takes keywords: its body, and a table entry that
// calls it in the fastest convention the running interpreter's stable ABI
// offers (fast calls from Python 3.10 on).
using KeywordBody = PyObject* (*)(PyObject* self, const CallArguments& call);

// Python calls every entry through the one PyCFunction type; the flags in the
// table tell it the real signature.
template <class F>
PyCFunction as_cfunction(F* fn) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
}

template <KeywordBody Body>
PyObject* classic_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return Body(self, CallArguments::classic(args, kwargs));
}

template <KeywordBody Body>
PyObject* fast_entry(PyObject* self, PyObject* const* vector, Py_ssize_t nargs, PyObject* kwnames) {
    return Body(self, CallArguments::fast_call(vector, nargs, kwnames));
}

// Whether the running interpreter takes fast calls with keywords as part of
// its stable ABI (3.10 and later). The flag's value is fixed by that ABI; the
// headers, limited to the 3.9 stable ABI this module is built for, do not
// name it.
bool fast_calls_available();
inline constexpr int kFastCallFlag = 0x0080;

template <KeywordBody Body>
PyMethodDef keyword_method(const char* name, const char* doc) {
    if (fast_calls_available()) return {name, as_cfunction(&fast_entry<Body>), kFastCallFlag | METH_KEYWORDS, doc};
    return {name, as_cfunction(&classic_entry<Body>), METH_VARARGS | METH_KEYWORDS, doc};
}

// ---------------------------------------------------------------------------
// Conversions. The extract_* functions raise the conversion's own error; the
// convert_* functions also attach the note "while processing '{}'".

// Attaches "while processing '{param}'" to the exception being raised, where
// the running Python supports exception notes.
void add_processing_note(const char* param);

// TypeError "'{}' object is not an instance of '{}'" (for None: "'None' is
// not an instance of '{}'").
void raise_not_an_instance(PyObject* obj, const char* expected);

// The UTF-8 text of a str, kept alive with the object that holds its bytes.
class Text {
public:
    std::string_view view() const { return view_; }

private:
    friend bool extract_text(PyObject* obj, Text& out);
    Ref bytes_;
    std::string_view view_;
};

bool extract_text(PyObject* obj, Text& out);
bool extract_u64(PyObject* obj, uint64_t& out);
// Exactly True or False, or NumPy's boolean scalar.
bool extract_bool(PyObject* obj, bool& out);
// Any object of the sequence protocol other than str; items in iteration order.
bool extract_sequence(PyObject* obj, std::vector<Ref>& out);

bool convert_text(PyObject* obj, const char* param, Text& out);
bool convert_u64(PyObject* obj, const char* param, uint64_t& out);
// Omitted or None give no value.
bool convert_optional_u64(PyObject* obj, const char* param, std::optional<uint64_t>& out);
// Omitted gives `fallback`; None is refused.
bool convert_bool(PyObject* obj, const char* param, bool fallback, bool& out);
// Omitted gives an empty list; None is refused.
bool convert_sequence(PyObject* obj, const char* param, std::vector<Ref>& out);

// A float64 matrix: a NumPy array (or subclass) with exactly two dimensions
// and an element type equivalent to float64 in native byte order, taken as it
// is (extract_f64_matrix in arrays.hpp). Omitted or None give no matrix (an
// empty reference).
bool convert_optional_f64_matrix(PyObject* obj, const char* param, Ref& out);
// Omitted or None give none; otherwise a sequence (not str) whose items are
// each None (an empty reference) or a float64 matrix.
bool convert_optional_f64_matrix_list(PyObject* obj, const char* param, std::optional<std::vector<Ref>>& out);

}  // namespace kavro::py
