// Reading the fields of a part file, with messages that name the file and
// the field when the shape is wrong: what merge needs for codeword and line
// parts alike.
#ifndef RS_SWEEP_JSON_FIELDS_H
#define RS_SWEEP_JSON_FIELDS_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace sweep {

// The field key of obj; InputError (run/cli.h) when obj is no object or has none.
const nlohmann::ordered_json& field(const nlohmann::ordered_json& obj, const char* key, const std::string& name);

// A non-negative whole number (also written -0, which a JSON reader takes as
// a signed zero); InputError otherwise.
std::uint64_t unsigned_field(const nlohmann::ordered_json& obj, const char* key, const std::string& name);

// InputError when the document is a run whose points stopped by a rule
// (--until, --precision): such a run is whole, with no parts.
void refuse_stopped_run(const nlohmann::ordered_json& doc, const std::string& name);

}  // namespace sweep

#endif
