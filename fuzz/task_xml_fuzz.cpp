// Task XML readers: any text loads or is refused with a COM error; the readers never crash on
// what loads, and the integer list and boolean rules take any attribute text.
#include <cstdint>
#include <string>
#include <vector>

#include "handlers/TaskXml.h"
#include "win32/comdef.h"
#include "win32/objbase.h"

// Inputs over 64 KiB are skipped; the string rules run on every input, and the XML readers run
// only on text that loads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A function-local static runs CoInitializeEx once per process, so the multithreaded apartment
    // stays entered for all later inputs; its result is ignored.
    static const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)initialized;
    if (size > (1u << 16)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);
    // The first call, with no buffer, returns the number of UTF-16 units needed; a count of zero
    // (empty input or a failed conversion) leaves text empty and skips the second call.
    std::u16string text(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes, length, nullptr, 0)), u'\0');
    if (!text.empty()) MultiByteToWideChar(CP_UTF8, 0, bytes, length, text.data(), static_cast<int>(text.size()));

    std::vector<int32_t> list;
    ParseIntegerList(text.c_str(), list, u",;", -100, 100000);
    BoolFromText(text.c_str());
    CZvrString escaped(text);
    EscapeXmlAttribute(escaped);
    EscapeXmlCData(escaped);

    try {
        CComPtr<IXMLDOMElement> root = GetRootElement(text.c_str());
        // Each path has its own try, so a COM error from one path does not stop the paths after
        // it.
        for (const char16_t* path : {u"/script/scriptText", u"//*", u"a/b"}) {
            try {
                GetElementText(root, path);
            } catch (const _com_error&) {
            }
        }
        std::u16string value;
        // Besides a plain name and a path ending in an @ step, these reach split edge cases: "/"
        // leaves an empty path and name, and "a/" leaves path "a" and an empty name.
        for (const char16_t* name : {u"a", u"scriptAdvanced/@returnCodeToSucceed", u"*/x", u"/", u"@", u"a/"}) {
            if (GetAttributeString(root, name, value)) {
                list.clear();
                ParseIntegerList(value.c_str(), list, u",", INT32_MIN, INT32_MAX);
            }
        }
        WipedString password;
        CredentialEncoding encoding;
        ReadProtectedCredential(root, {u"password_80", u"password", u"encryption"}, u"Fuzz", password, &encoding);
    } catch (const _com_error&) {
    }
    return 0;
}
