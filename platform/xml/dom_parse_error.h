// The parse error object: what the last load of a document found.
#pragma once

#include "xml_load.h"
#include "win32/msxml.h"

namespace hl::xml {

// A snapshot of `failure` (code 0: the load succeeded).
IXMLDOMParseError* MakeParseError(const LoadFailure& failure);

}  // namespace hl::xml
