/*
 * Looks up keys in a parsed JSON document and turns a missing key, a wrong type or a stopped run
 * into an InputError whose message starts with the caller's name for the document.
 */
#include "json_fields.h"

#include "run/cli.h"

namespace sweep {

const nlohmann::ordered_json& field(const nlohmann::ordered_json& obj, const char* key, const std::string& name)
{
    if (!obj.is_object() || !obj.contains(key)) {
        throw engine::InputError(name + ": no field \"" + key + "\"");
    }
    return obj.at(key);
}

std::uint64_t unsigned_field(const nlohmann::ordered_json& obj, const char* key, const std::string& name)
{
    const nlohmann::ordered_json& v = field(obj, key, name);
    // A value held as a signed integer passes from 0 up, so -0 reads as 0, while -1, 2.5 and a
    // quoted 3 throw.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        throw engine::InputError(name + ": \"" + key + "\" is not a non-negative whole number");
    }
    return v.get<std::uint64_t>();
}

void refuse_stopped_run(const nlohmann::ordered_json& doc, const std::string& name)
{
    for (const char* rule : {"until", "precision"}) {
        if (doc.contains(rule)) {
            throw engine::InputError(name + ": a run made with --" + rule + ", which is whole and has no parts to merge");
        }
    }
}

}  // namespace sweep
