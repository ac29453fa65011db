/*
 * Checks request header fields and keeps them in a COM collection that a transport hands out.
 * SetField checks the name and value first, then converts both to UTF-8 and stores them under a
 * mutex. A name that matches an earlier one, compared without regard to case, replaces that
 * field's value in place, so the order stays that of first setting. Fields returns a copy taken
 * under the same lock, so the caller can use it while others keep setting.
 */
#include "HeaderCollection.h"

namespace transport {

namespace {

// Only ASCII digits, letters and the listed punctuation pass, so any non-ASCII unit makes the name
// fail.
bool IsTokenChar(char16_t c) {
    if (c >= u'0' && c <= u'9') return true;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    for (char16_t allowed : std::u16string_view(u"!#$%&'*+-.^_`|~"))
        if (c == allowed) return true;
    return false;
}

}  // namespace

// For example, the name "X Id" fails at its space, and the value "a\r\nb" fails at the carriage
// return. A tab or an empty value passes.
std::u16string HeaderFieldFault(const std::u16string& name, const std::u16string& value) {
    if (name.empty()) return u"A header field needs a name.";
    for (char16_t c : name)
        if (!IsTokenChar(c)) return u"The header field name '" + name + u"' is not an HTTP token.";
    for (char16_t c : value)
        if ((c < 0x20 && c != u'\t') || c == 0x7F)
            return u"The value of the header field '" + name +
                   u"' holds a line break or another control character, which would end the field early.";
    return {};
}

// IUnknown, IDispatch and IHeaderCollection all answer with the same pointer. A reference is added
// only when an interface is handed out.
STDMETHODIMP HeaderCollection::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHeaderCollection)
        *ppv = static_cast<IHeaderCollection*>(this);
    else if (iid == IID_ISupportErrorInfo)
        *ppv = static_cast<ISupportErrorInfo*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP HeaderCollection::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_IHeaderCollection ? S_OK : S_FALSE;
}

// A null BSTR reads as empty, since SysStringLen gives 0 for it, and is then refused by the
// empty-name check. On any fault the collection is left unchanged and error information is set.
STDMETHODIMP HeaderCollection::SetField(BSTR name, BSTR value) {
    const std::u16string wideName(name ? name : u"", SysStringLen(name));
    const std::u16string wideValue(value ? value : u"", SysStringLen(value));
    std::u16string fault = HeaderFieldFault(wideName, wideValue);
    if (!fault.empty()) return Fail(E_INVALIDARG, IID_IHeaderCollection, fault);
    std::string field = WideToUtf8(wideName.data(), wideName.size());
    std::string text = WideToUtf8(wideValue.data(), wideValue.size());
    std::lock_guard<std::mutex> g(m_lock);
    // Setting "content-type" after "Content-Type" replaces the value but keeps the first spelling
    // and position.
    for (auto& existing : m_fields) {
        // Field names compare without regard to case, as HTTP compares them.
        if (existing.first.size() == field.size() &&
            std::equal(field.begin(), field.end(), existing.first.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
            existing.second = std::move(text);
            return S_OK;
        }
    }
    m_fields.emplace_back(std::move(field), std::move(text));
    return S_OK;
}

// Returns a copy, not a reference, so the post can read it without holding m_lock.
HeaderFields HeaderCollection::Fields() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_fields;
}

void HeaderCollection::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_fields.clear();
}

}  // namespace transport
