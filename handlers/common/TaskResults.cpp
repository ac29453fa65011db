/*
 * Writes a handler's results into the agent's parameter list as name, type name and VARIANT. Each
 * typed setter builds a VARIANT and passes it to SetResultValue, which makes temporary BSTRs of
 * the name and type name for SetValue. GiveBstrResult instead hands over ownership of a string
 * through ITaskParamListTake when the list offers it. The fixed names starting with "@" at the end
 * carry success, the return value, the exception and progress.
 */
#include "handlers/TaskResults.h"

namespace {

// Hands the name and the type name to `store` as BSTRs; true when both could be made and it succeeded.
template <typename Store>
bool StoreNamed(LPCWSTR name, LPCWSTR typeName, Store store) {
    BSTR n = SysAllocString(name);
    BSTR t = SysAllocString(typeName);
    // Both BSTRs are freed in every case; if either allocation is null, the && stops before store
    // is called and false is returned.
    bool accepted = n && t && SUCCEEDED(store(n, t));
    SysFreeString(n);
    SysFreeString(t);
    return accepted;
}

// The VARIANT only borrows value, with no copy, so callers must not VariantClear it;
// SetStringResult frees the BSTR itself afterwards.
VARIANT BstrVariant(BSTR value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
    return v;
}

}  // namespace

bool SetResultValue(ITaskParamList* results, LPCWSTR name, LPCWSTR typeName, const VARIANT& value) {
    if (!results || !name || !typeName) return false;
    return StoreNamed(name, typeName, [&](BSTR n, BSTR t) { return results->SetValue(n, t, value); });
}

bool SetBoolResult(ITaskParamList* results, LPCWSTR name, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return SetResultValue(results, name, u"System.Boolean", v);
}

bool SetIntResult(ITaskParamList* results, LPCWSTR name, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return SetResultValue(results, name, u"System.Int32", v);
}

bool SetStringResult(ITaskParamList* results, LPCWSTR name, LPCWSTR value) {
    BSTR text = SysAllocString(value ? value : u"");
    if (!text) return false;
    bool accepted = SetBstrResult(results, name, text);
    SysFreeString(text);
    return accepted;
}

bool SetBstrResult(ITaskParamList* results, LPCWSTR name, BSTR value) {
    return SetResultValue(results, name, u"System.String", BstrVariant(value));
}

bool GiveBstrResult(ITaskParamList* results, LPCWSTR name, BSTR* value) {
    ITaskParamListTake* taker = nullptr;
    // With no list, no name, or no take interface, this falls back to the copying store, and the
    // caller keeps ownership of *value.
    if (!results || !name ||
        FAILED(results->QueryInterface(IID_ITaskParamListTake, reinterpret_cast<void**>(&taker))) || !taker)
        return SetBstrResult(results, name, *value);
    VARIANT v = BstrVariant(*value);
    const bool accepted =
        StoreNamed(name, u"System.String", [&](BSTR n, BSTR t) { return taker->TakeValue(n, t, &v); });
    // Only on success does the list own the string, so *value is nulled to stop the caller from
    // freeing it twice; on failure it is still the caller's.
    if (accepted) *value = nullptr;
    taker->Release();
    return accepted;
}

bool SetSuccess(ITaskParamList* results, bool success) { return SetBoolResult(results, u"@Success", success); }
bool SetReturnValue(ITaskParamList* results, LONG value) { return SetIntResult(results, u"@ReturnValue", value); }
bool SetExceptionType(ITaskParamList* results, LPCWSTR type) { return SetStringResult(results, u"@ExceptionType", type); }
bool SetExceptionText(ITaskParamList* results, LPCWSTR text) { return SetStringResult(results, u"@Exception", text); }
bool SetInProgress(ITaskParamList* results, LPCWSTR text) { return SetStringResult(results, u"@InProgress", text); }
