// The task document that `hearthline run` hands to a handler.
#pragma once

#include <string>

namespace hearthline {

// Reads the task file ("-" is standard input) as text: UTF-8, or UTF-16 with its byte-order mark.
// False when it cannot be read.
bool ReadTaskFile(const std::string& path, std::u16string* text);

// The name of the document's root element ("" when the text has none), skipping the XML
// declaration, processing instructions, comments and a document type declaration.
std::u16string RootElementName(const std::u16string& xml);

}  // namespace hearthline
