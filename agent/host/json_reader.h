// Reads the JSON the agent writes itself (a spooled task's description): objects, arrays,
// strings, numbers, true, false and null. Strings come back as UTF-8.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hearthline {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    std::string text;  // a string's text, a number's digits, "true" or "false"
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member's string, or "" when it is missing or no string.
    std::string String(const std::string& name) const;
};

// False when the text is not one JSON value (with white space around it).
bool ParseJson(std::string_view text, JsonValue* value);

}  // namespace hearthline
