// Registrar scripts: any text must parse or be refused with DISP_E_EXCEPTION, never crash. The
// input is the resource's bytes, converted as the module converts them.
#include <cstdint>
#include <string>

#include "registrar/RegistrarScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);
    std::u16string text(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0)), u'\0');
    if (!text.empty()) MultiByteToWideChar(CP_ACP, 0, bytes, length, text.data(), static_cast<int>(text.size()));
    std::vector<registrar::RootKey> script;
    HRESULT hr = registrar::ParseScript(
        text, {{u"APPID", u"{1350a533-57f7-42c1-b699-b50b110de872}"}, {u"MODULE", u"/opt/it''s.so"}}, &script);
    if (hr != S_OK && hr != DISP_E_EXCEPTION && hr != E_OUTOFMEMORY) __builtin_trap();
    if (hr != S_OK && !script.empty()) __builtin_trap();
    return 0;
}
