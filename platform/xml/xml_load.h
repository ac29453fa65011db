// Loading task text into a tree: the checks a load makes before any node is built, and the faults
// it reports.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "xml_source.h"

namespace hl::xml {

// A loaded document. Nodes handed out keep their tree alive, so a document that loads new text
// never leaves an earlier node dangling.
struct XmlTree {
    pugi::xml_document doc;
    bool preserveWhiteSpace = false;
};

struct LoadFailure {
    HRESULT code = 0;
    std::u16string reason;
    SourcePosition where;
};

// The tree of `text`, or null with *failure filled.
std::shared_ptr<const XmlTree> LoadXmlTree(std::u16string_view text, bool preserveWhiteSpace, LoadFailure* failure);

}  // namespace hl::xml
