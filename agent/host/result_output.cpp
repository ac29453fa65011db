#include "result_output.h"

#include <cstdio>

namespace hearthline {

namespace {

enum class Kind { Null, Boolean, Number, Text };

// The value's kind and its text (the digits of a number, "true"/"false", or the string).
Kind Render(const VARIANT& v, std::string* text) {
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return Kind::Null;
        case VT_BOOL:
            *text = v.boolVal ? "true" : "false";
            return Kind::Boolean;
        case VT_I1: *text = std::to_string(static_cast<int>(v.cVal)); return Kind::Number;
        case VT_UI1: *text = std::to_string(v.bVal); return Kind::Number;
        case VT_I2: *text = std::to_string(v.iVal); return Kind::Number;
        case VT_UI2: *text = std::to_string(v.uiVal); return Kind::Number;
        case VT_I4:
        case VT_INT: *text = std::to_string(v.lVal); return Kind::Number;
        case VT_UI4:
        case VT_UINT: *text = std::to_string(v.ulVal); return Kind::Number;
        case VT_I8: *text = std::to_string(v.llVal); return Kind::Number;
        case VT_UI8: *text = std::to_string(v.ullVal); return Kind::Number;
        case VT_BSTR:
            *text = v.bstrVal ? Utf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) : std::string();
            return Kind::Text;
        default: {
            VARIANT s;
            VariantInit(&s);
            if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return Kind::Null;
            Render(s, text);
            VariantClear(&s);
            return Kind::Text;
        }
    }
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    int length = static_cast<int>(text.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::string ResultsAsJson(HRESULT hr, const std::vector<TaskParamList::Entry>& results) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::string out = std::string("{\"hresult\": \"") + code + "\", \"results\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const TaskParamList::Entry& e = results[i];
        std::string text;
        Kind kind = Render(e.value, &text);
        out += i ? ", " : "";
        out += "{\"name\": " + JsonString(Utf8(e.name)) + ", \"type\": " + JsonString(Utf8(e.typeName)) + ", \"value\": ";
        out += kind == Kind::Null ? "null" : kind == Kind::Text ? JsonString(text) : text;
        out += "}";
    }
    return out + "]}\n";
}

std::string ResultsAsText(const std::vector<TaskParamList::Entry>& results) {
    std::string out;
    for (const TaskParamList::Entry& e : results) {
        std::string text;
        Kind kind = Render(e.value, &text);
        out += Utf8(e.name) + " = " + (kind == Kind::Null ? "(empty)" : text) + "\n";
    }
    return out;
}

bool Succeeded(const std::vector<TaskParamList::Entry>& results) {
    for (const TaskParamList::Entry& e : results) {
        if (_wcsicmp(e.name.c_str(), u"@Success") != 0) continue;
        VARIANT b;
        VariantInit(&b);
        bool success = SUCCEEDED(VariantChangeType(&b, &e.value, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
        VariantClear(&b);
        return success;
    }
    return false;
}

}  // namespace hearthline
