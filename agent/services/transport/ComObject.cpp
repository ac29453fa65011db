/*
 * Keeps a module-wide count of live COM objects and provides the helpers those objects share. It
 * sets thread error information for a failing HRESULT and converts between UTF-8 and UTF-16 text.
 * The counter is atomic, so objects may be created and destroyed on any thread.
 */
#include "ComObject.h"

namespace transport {

namespace {

std::atomic<LONG> g_locks{0};

}  // namespace

void ModuleLock() { ++g_locks; }
void ModuleUnlock() { --g_locks; }
LONG ModuleLockCount() { return g_locks.load(); }

// If error information cannot be created, hr is still returned, just without a description.
// SetErrorInfo holds its own reference, so the local one is released after handing it over.
HRESULT Fail(HRESULT hr, REFIID iid, const std::u16string& description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return hr;
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(u"Zenvar.NetworkTransport"));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return hr;
}

// Converts in two passes: the first measures the length in UTF-16 units and the second fills a
// string of that size. Empty input or a failed measurement gives an empty string.
std::u16string Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (chars <= 0) return {};
    std::u16string wide(static_cast<size_t>(chars), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), chars);
    return wide;
}

// Uses the same two passes as Utf8ToWide, measuring in bytes. A null pointer, zero length or
// failed measurement gives an empty string.
std::string WideToUtf8(const WCHAR* text, size_t length) {
    if (!text || length == 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace transport
