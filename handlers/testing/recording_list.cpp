/*
 * Records each value a handler writes into a result list, so tests can inspect names and values
 * afterwards. Every call is recorded, and each is answered with the HRESULT the list was made
 * with.
 */
#include "recording_list.h"

#include "hl/strings.h"

namespace handler_test {

STDMETHODIMP RecordingList::SetValue(BSTR name, BSTR typeName, VARIANT value) {
    Entry e{name, typeName, value.vt, 0, {}, {}};
    // VARIANT_TRUE is -1, so a true boolean records number -1.
    if (value.vt == VT_BOOL) {
        e.number = value.boolVal;
        e.value = value.boolVal ? u"true" : u"false";
    }
    if (value.vt == VT_I4) {
        e.number = value.lVal;
        e.value = hl::Utf8ToUtf16(std::to_string(value.lVal));
    }
    if (value.vt == VT_BSTR) {
        e.text.assign(value.bstrVal, SysStringLen(value.bstrVal));
        e.value = e.text;
    }
    // Other variant types are recorded with number 0 and empty text and value.
    entries.push_back(e);
    return m_answer;
}

STDMETHODIMP RecordingList::TakeValue(BSTR name, BSTR typeName, VARIANT* value) {
    const HRESULT answer = SetValue(name, typeName, *value);
    entries.back().taken = true;
    // A refused value stays the caller's to free.
    if (SUCCEEDED(answer)) VariantClear(value);
    return answer;
}

std::vector<std::u16string> RecordingList::Names() const {
    std::vector<std::u16string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
}

std::u16string RecordingList::Value(const std::u16string& name) const {
    // The first entry written under the name wins.
    for (const Entry& e : entries)
        if (e.name == name) return e.value;
    return u"(none)";
}

}  // namespace handler_test
