// How `hearthline run` shows a task's outcome: the result values in the order they were written,
// as lines or as one JSON object.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "task_param_list.h"

namespace hearthline {

// {"hresult": "0x00000000", "results": [{"name": ..., "type": ..., "value": ...}, ...]}: booleans
// and integers as JSON values, strings as JSON strings, empty values as null.
// Takes the output a piece at a time, in order.
using ResultSink = std::function<void(std::string_view)>;

void WriteResultsAsJson(HRESULT hr, const std::vector<TaskParamList::Entry>& results, const ResultSink& sink);
void WriteResultsAsText(const std::vector<TaskParamList::Entry>& results, const ResultSink& sink);
std::string ResultsAsJson(HRESULT hr, const std::vector<TaskParamList::Entry>& results);
// One "NAME = VALUE" line per result.
std::string ResultsAsText(const std::vector<TaskParamList::Entry>& results);
// True when "@Success" is there and true.
bool Succeeded(const std::vector<TaskParamList::Entry>& results);

// Appends UTF-8 text to a JSON string's inside, escaped.
void AppendJsonEscaped(std::string* out, std::string_view bytes);

// UTF-16 to UTF-8.
std::string Utf8(const std::u16string& text);

}  // namespace hearthline
