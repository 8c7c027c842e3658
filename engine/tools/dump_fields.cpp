// Prints the field tables of every record as JSON, for the generator of the
// parameter reference (scripts/transform_reference.py): each transform in
// JSON index order with its fields in declaration order (name, value form,
// whether it is required, and the default exactly as the writer writes it),
// the option records of a specification, and the parameter enums with every
// spelling their readers accept.
//
// It reads the same tables the readers and the writer walk, so the reference
// cannot describe a field, a default or a name that the code does not have. A
// value form or an enum without an entry below fails to compile here.
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "records/enum_names.hpp"
#include "records/fields.hpp"
#include "records/forms.hpp"
#include "records/pipeline_spec.hpp"
#include "records/transform.hpp"
#include "records/write.hpp"

namespace kavro {
namespace {

template <class E>
struct EnumTitle;
#define KAVRO_ENUM_TITLE(E)                                 \
    template <>                                             \
    struct EnumTitle<E> {                                   \
        static constexpr std::string_view text = #E;        \
    };
KAVRO_ENUM_TITLE(BorderMode)
KAVRO_ENUM_TITLE(PadPosition)
KAVRO_ENUM_TITLE(Interpolation)
KAVRO_ENUM_TITLE(RotateMethod)
KAVRO_ENUM_TITLE(GrayMethod)
KAVRO_ENUM_TITLE(NormalizationMode)
KAVRO_ENUM_TITLE(NoiseDistribution)
KAVRO_ENUM_TITLE(BboxHandling)
KAVRO_ENUM_TITLE(KeypointHandling)
KAVRO_ENUM_TITLE(BboxFormat)
KAVRO_ENUM_TITLE(KeypointFormat)
#undef KAVRO_ENUM_TITLE

// The name of each value form; the generator turns it into words.
template <class Form>
struct FormName;
#define KAVRO_FORM_NAME(Form, name)                          \
    template <>                                              \
    struct FormName<form::Form> {                            \
        static std::string text() { return name; }           \
    };
KAVRO_FORM_NAME(F64, "number")
KAVRO_FORM_NAME(OptF64, "optional_number")
KAVRO_FORM_NAME(Unsigned, "unsigned")
KAVRO_FORM_NAME(OptUnsigned, "optional_unsigned")
KAVRO_FORM_NAME(Bool, "bool")
KAVRO_FORM_NAME(Pair, "pair")
KAVRO_FORM_NAME(UPair, "unsigned_pair")
KAVRO_FORM_NAME(FloatList, "number_list")
KAVRO_FORM_NAME(Transforms, "transforms")
KAVRO_FORM_NAME(NvFloats, "number_or_list")
KAVRO_FORM_NAME(NvSizes, "unsigned_or_list")
KAVRO_FORM_NAME(OptNvFloats, "optional_number_or_list")
KAVRO_FORM_NAME(Fill, "dropout_fill")
KAVRO_FORM_NAME(OptBboxParams, "bbox_params")
KAVRO_FORM_NAME(OptKeypointParams, "keypoint_params")
#undef KAVRO_FORM_NAME
template <class E>
struct FormName<form::Enum<E>> {
    static std::string text() { return "enum:" + std::string(EnumTitle<E>::text); }
};

std::string quoted(std::string_view text) {
    std::string out;
    write_json_string(out, text);
    return out;
}

// The fields of R as a JSON array; defaults are the writer's text of a
// record built with no arguments.
template <class R>
std::string fields_json() {
    const R record{};
    std::string out = "[";
    for_each_field<R>([&](const auto& f, size_t i) {
        using F = std::decay_t<decltype(f)>;
        if (i > 0) out += ",";
        out += "\n      {\"name\":" + quoted(f.name) + ",\"form\":" + quoted(FormName<typename F::form>::text()) +
               ",\"required\":" + (f.required ? "true" : "false") + ",\"default\":";
        F::form::write(out, record.*(F::member));
        out += "}";
    });
    return out + "]";
}

template <class... Rs>
std::string transforms_json(std::variant<Rs...>*) {
    std::string out = "[";
    bool first = true;
    auto one = [&]<class R>(R*) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"name\":" + quoted(record_name<R>) + ",\"composition\":" + (is_composition<R> ? "true" : "false") +
               ",\"fields\":" + fields_json<R>() + "}";
    };
    (one(static_cast<Rs*>(nullptr)), ...);
    return out + "]";
}

// The backquoted names of an "unknown variant" message: every spelling the
// reader accepts, listed in the reader's own words.
std::vector<std::string> backquoted(std::string_view message) {
    std::vector<std::string> names;
    const size_t listed = message.find("expected");
    for (size_t at = message.find('`', listed); at != std::string_view::npos;) {
        const size_t end = message.find('`', at + 1);
        names.emplace_back(message.substr(at + 1, end - at - 1));
        at = message.find('`', end + 1);
    }
    return names;
}

// An enum: its names in index order and each accepted spelling with the name
// it stands for. The transform enums take their spellings from the reader's
// message; the two formats are matched by name alone.
template <class E, bool FromMessage>
std::string enum_json() {
    std::vector<std::string> spellings;
    if constexpr (FromMessage) {
        spellings = backquoted(unknown_enum_name_message<E>(""));
    } else {
        for (std::string_view n : EnumNames<E>::names) spellings.emplace_back(n);
    }
    std::string out = "{\"name\":" + quoted(EnumTitle<E>::text) + ",\"values\":[";
    bool first = true;
    for (std::string_view n : EnumNames<E>::names) {
        out += (first ? "" : ",") + quoted(n);
        first = false;
    }
    out += "],\"accepted\":[";
    first = true;
    for (const std::string& s : spellings) {
        const auto value = match_enum_name<E>(s);
        out += (first ? "[" : ",[") + quoted(s) + "," + (value ? quoted(enum_name(*value)) : "null") + "]";
        first = false;
    }
    return out + "]}";
}

std::string dump() {
    std::string out = "{\"transforms\":" + transforms_json(static_cast<TransformVariant*>(nullptr));
    out += ",\n\"records\":{";
    out += "\n  \"PipelineSpec\":" + fields_json<PipelineSpec>();
    out += ",\n  \"BboxParams\":" + fields_json<BboxParams>();
    out += ",\n  \"KeypointParams\":" + fields_json<KeypointParams>();
    out += "},\n\"enums\":[";
    out += "\n  " + enum_json<BorderMode, true>();
    out += ",\n  " + enum_json<PadPosition, true>();
    out += ",\n  " + enum_json<Interpolation, true>();
    out += ",\n  " + enum_json<RotateMethod, true>();
    out += ",\n  " + enum_json<GrayMethod, true>();
    out += ",\n  " + enum_json<NormalizationMode, true>();
    out += ",\n  " + enum_json<NoiseDistribution, true>();
    out += ",\n  " + enum_json<BboxHandling, true>();
    out += ",\n  " + enum_json<KeypointHandling, true>();
    out += ",\n  " + enum_json<BboxFormat, false>();
    out += ",\n  " + enum_json<KeypointFormat, false>();
    return out + "]}\n";
}

}  // namespace
}  // namespace kavro

int main() {
    const std::string text = kavro::dump();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
