#include "handlers/TaskResults.h"

bool SetResultValue(ITaskParamList* results, LPCWSTR name, LPCWSTR typeName, const VARIANT& value) {
    if (!results || !name || !typeName) return false;
    BSTR n = SysAllocString(name);
    BSTR t = SysAllocString(typeName);
    bool accepted = n && t && SUCCEEDED(results->SetValue(n, t, value));
    SysFreeString(n);
    SysFreeString(t);
    return accepted;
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
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
    return SetResultValue(results, name, u"System.String", v);
}

bool GiveBstrResult(ITaskParamList* results, LPCWSTR name, BSTR* value) {
    ITaskParamListTake* taker = nullptr;
    if (!results || !name ||
        FAILED(results->QueryInterface(IID_ITaskParamListTake, reinterpret_cast<void**>(&taker))) || !taker)
        return SetBstrResult(results, name, *value);
    BSTR n = SysAllocString(name);
    BSTR t = SysAllocString(u"System.String");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = *value;
    const bool accepted = n && t && SUCCEEDED(taker->TakeValue(n, t, &v));
    if (accepted) *value = nullptr;
    SysFreeString(n);
    SysFreeString(t);
    taker->Release();
    return accepted;
}

bool SetSuccess(ITaskParamList* results, bool success) { return SetBoolResult(results, u"@Success", success); }
bool SetReturnValue(ITaskParamList* results, LONG value) { return SetIntResult(results, u"@ReturnValue", value); }
bool SetExceptionType(ITaskParamList* results, LPCWSTR type) { return SetStringResult(results, u"@ExceptionType", type); }
bool SetExceptionText(ITaskParamList* results, LPCWSTR text) { return SetStringResult(results, u"@Exception", text); }
bool SetInProgress(ITaskParamList* results, LPCWSTR text) { return SetStringResult(results, u"@InProgress", text); }
