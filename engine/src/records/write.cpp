#include "records/write.hpp"

#include <type_traits>
#include <variant>

#include "core/error.hpp"
#include "records/fields.hpp"

namespace kavro {

namespace {

// Appends the members of R from its field table: "," before each (unless it
// opens the object), the quoted key, ":" and the value in its form.
template <class R>
void write_members(std::string& out, const R& record, bool opens_object) {
    for_each_field<R>([&](const auto& f, size_t i) {
        using F = std::decay_t<decltype(f)>;
        if (i > 0 || !opens_object) out += ',';
        write_json_string(out, f.name);
        out += ':';
        F::form::write(out, record.*(F::member));
    });
}

template <class R>
void write_record_object(std::string& out, const R& record) {
    out += '{';
    write_members(out, record, true);
    out += '}';
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHexDigits[c >> 4];
                    out += kHexDigits[c & 0xF];
                } else {
                    // Non-ASCII UTF-8 bytes and DEL pass through unchanged.
                    out += ch;
                }
        }
    }
    out += '"';
}

void write_transform_json(std::string& out, const Transform& transform) {
    // A stored transform always holds a record; an empty variant means the
    // tree was broken by an earlier failure, not a specification we can write.
    if (transform.v.valueless_by_exception()) internal_error("spec is serialisable");
    out += "{\"type\":";
    write_json_string(out, transform.type_name());
    std::visit([&](const auto& record) { write_members(out, record, false); }, transform.v);
    out += '}';
}

void write_bbox_params_json(std::string& out, const BboxParams& params) { write_record_object(out, params); }

void write_keypoint_params_json(std::string& out, const KeypointParams& params) {
    write_record_object(out, params);
}

std::string write_pipeline_spec_json(const PipelineSpec& spec) {
    std::string out;
    out.reserve(128);
    write_record_object(out, spec);
    return out;
}

}  // namespace kavro
