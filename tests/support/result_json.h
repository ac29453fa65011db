// Reading the result values that `hearthline run --json` prints.
#pragma once

#include <string>
#include <vector>

namespace hl_test {

// The JSON text of the value written under `name`, strings decoded; "(none)" when it was not written.
std::string ResultValue(const std::string& json, const std::string& name);
// The names of the values written, in order.
std::vector<std::string> ResultNames(const std::string& json);

}  // namespace hl_test
