/*
 * Finds values by searching for fixed substrings instead of parsing the JSON, so each entry must
 * begin exactly as {"name": "X", with its "value" after it.
 */
#include "result_json.h"

namespace hl_test {

std::string ResultValue(const std::string& json, const std::string& name) {
    size_t at = json.find("{\"name\": \"" + name + "\", ");
    if (at == std::string::npos) return "(none)";
    // Adding 9 skips the text "value": plus its space. A value that is not a string runs up to the
    // next '}', so "value": 42} gives 42.
    at = json.find("\"value\": ", at) + 9;
    if (json[at] != '"') return json.substr(at, json.find('}', at) - at);
    std::string text;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            text += json[i];
            continue;
        }
        const char escaped = json[++i];
        if (escaped == 'n') text += '\n';
        else if (escaped == 'r') text += '\r';
        else if (escaped == 't') text += '\t';
        else if (escaped == 'u') text += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16)), i += 4;
        else text += escaped;
    }
    return text;
}

std::vector<std::string> ResultNames(const std::string& json) {
    std::vector<std::string> names;
    // 10 is the length of the text {"name": " that comes before each name.
    for (size_t at = json.find("{\"name\": \""); at != std::string::npos; at = json.find("{\"name\": \"", at + 1))
        names.push_back(json.substr(at + 10, json.find('"', at + 10) - at - 10));
    return names;
}

}  // namespace hl_test
