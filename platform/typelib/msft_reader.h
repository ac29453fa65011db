// Reader of the MSFT type library format (what MIDL and widl write): the parts that registration
// and type lookup need. Every offset is checked against the data, so damaged input gives an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/typelib.h"

namespace hl {

struct TypeInfoData {
    GUID guid = GUID_NULL;
    TYPEKIND kind = TKIND_ENUM;
    WORD flags = 0;
    WORD majorVersion = 0, minorVersion = 0;
    WORD funcs = 0, vars = 0, implTypes = 0, vtableSize = 0;
    std::u16string name, docString;
    DWORD helpContext = 0;
};

struct TypeLibraryData {
    GUID libid = GUID_NULL;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN32;
    WORD majorVersion = 0, minorVersion = 0, flags = 0;
    std::u16string name, docString, helpFile;
    DWORD helpContext = 0;
    std::vector<TypeInfoData> types;
};

// S_OK, TYPE_E_CANTLOADLIBRARY when the data is no MSFT type library, TYPE_E_INVDATAREAD when it is
// damaged.
HRESULT ReadMsftTypeLibrary(const uint8_t* data, size_t size, TypeLibraryData* out);

}  // namespace hl
