// The web service header block: any text gives four parameters or the runtime's exception, never a
// crash; no parameter ever holds a line feed, and the method is empty, "POST" or "GET".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "WebServiceParameters.h"
#include "ZvrException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);
    std::u16string text(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes, length, nullptr, 0)), u'\0');
    if (!text.empty()) MultiByteToWideChar(CP_UTF8, 0, bytes, length, text.data(), static_cast<int>(text.size()));

    CZvrString method, path, host, action;
    try {
        GetWSParameters(CZvrString(text), method, path, host, action);
    } catch (CZvrException* exception) {
        exception->Delete();
        return 0;
    }
    for (const CZvrString* value : {&method, &path, &host, &action})
        if (value->Str().find(u'\n') != std::u16string::npos) std::abort();
    if (!(method.IsEmpty() || method == CZvrString(u"POST") || method == CZvrString(u"GET"))) std::abort();
    return 0;
}
