// The logging operations: each composes its text and writes one record through the process's log.
// None of them ever throws.
#include "agentlog_object.h"
#include "agentlog_text.h"
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "win32/core.h"

namespace qam {

namespace {

// A text of exactly kMaxLogTextChars units is cut as well. With a limit of 10, an 11-unit text
// keeps 9 units, or 8 units when the 9th is a high surrogate.
void CutToLimit(std::u16string& text) {
    if (text.size() < kMaxLogTextChars) return;
    text.resize(kMaxLogTextChars - 1);
    // Never leave half of a surrogate pair at the end.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
}

}  // namespace

std::u16string FormatLogText(LPCWSTR format, const hl::FormatArg* args, size_t nargs) {
    // A null format gives empty text, which LogComposed then writes nowhere.
    if (!format) return {};
    std::u16string text = hl::VFormatW(format, args, nargs);
    CutToLimit(text);
    return text;
}

void AppendLogSuffix(std::u16string& text, std::u16string_view suffix) {
    // No suffix on empty text, so a null format logs nothing even when an error is given. Cutting
    // after appending may shorten the suffix itself.
    if (text.empty()) return;
    text += suffix;
    CutToLimit(text);
}

std::u16string SourceLineName(LPCSTR sourceFile, int line) {
    std::u16string name;
    if (sourceFile) {
        // The first call asks for the length including the NUL. The second fills the buffer, and
        // the resize then drops the NUL.
        int length = MultiByteToWideChar(CP_ACP, 0, sourceFile, -1, nullptr, 0);
        if (length > 0) {
            name.assign(static_cast<size_t>(length), u'\0');
            MultiByteToWideChar(CP_ACP, 0, sourceFile, -1, name.data(), length);
            name.resize(static_cast<size_t>(length) - 1);
        }
    }
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string::npos) name.erase(dot);
    return hl::FormatW(u"%ls(%d)", name, line);
}

}  // namespace qam

namespace {

// The caller's last error survives a record, so "log, then return GetLastError()" reports the
// caller's failure; only a thread that could not return to its user after the write finds that
// failure there instead.
template <typename Compose>
void LogComposed(DWORD severity, LPCWSTR source, Compose compose) {
    // Saved before composing, because formatting and writing may both change the thread's last
    // error.
    const DWORD callersError = GetLastError();
    DWORD result = ERROR_SUCCESS;
    try {
        // Composing runs inside the try, so an exception from formatting or allocation is
        // swallowed with the write.
        std::u16string text = compose();
        if (!text.empty())
            if (qam::AgentLog* log = qam::AgentLog::InstanceUnlessExiting())
                result = log->Write(severity, source, text.c_str());
    } catch (...) {
        // Logging never fails its caller.
    }
    // Only a failing Write result replaces the caller's error; otherwise the value saved before
    // composing comes back.
    SetLastError(result != ERROR_SUCCESS ? result : callersError);
}

}  // namespace

void LogMessageV(DWORD severity, LPCWSTR source, LPCWSTR format, const hl::FormatArg* args, size_t nargs) {
    LogComposed(severity, source, [&] { return qam::FormatLogText(format, args, nargs); });
}

void LogErrorMessageV(DWORD severity, LPCWSTR source, DWORD error, LPCWSTR format, const hl::FormatArg* args,
                      size_t nargs) {
    LogComposed(severity, source, [&] {
        std::u16string text = qam::FormatLogText(format, args, nargs);
        // The error text carries its code and is asked for in language 1033 (English, United
        // States).
        qam::AppendLogSuffix(text, hl::FormatW(u", error: %ls", GetErrorText(error, ERROR_TEXT_WITH_CODE, 1033)));
        return text;
    });
}

void LogComErrorMessageV(DWORD severity, LPCWSTR source, const _com_error& error, LPCWSTR format,
                         const hl::FormatArg* args, size_t nargs) {
    LogComposed(severity, source, [&] {
        std::u16string text = qam::FormatLogText(format, args, nargs);
        // Appends the COM error's message and its HRESULT as eight hex digits.
        qam::AppendLogSuffix(text, hl::FormatW(u", COM error: %ls (0x%08X)", error.ErrorMessage(), error.Error()));
        return text;
    });
}

void LogAtlErrorMessageV(DWORD severity, LPCWSTR source, HRESULT error, LPCWSTR format, const hl::FormatArg* args,
                         size_t nargs) {
    LogComposed(severity, source, [&] {
        std::u16string text = qam::FormatLogText(format, args, nargs);
        // The HRESULT is wrapped only for its message; unlike the COM variant, no number is
        // appended.
        qam::AppendLogSuffix(text, hl::FormatW(u", ATL error: %ls", _com_error(error).ErrorMessage()));
        return text;
    });
}

void LogCrtErrorMessageV(DWORD severity, LPCWSTR source, const std::exception& error, LPCWSTR format,
                         const hl::FormatArg* args, size_t nargs) {
    LogComposed(severity, source, [&] {
        std::u16string text = qam::FormatLogText(format, args, nargs);
        // what() is narrow text, hence "%hs".
        qam::AppendLogSuffix(text, hl::FormatW(u", CRT error: %hs", error.what()));
        return text;
    });
}

void LogUnknownErrorMessageV(DWORD severity, LPCWSTR source, LPCWSTR format, const hl::FormatArg* args, size_t nargs) {
    LogComposed(severity, source, [&] {
        std::u16string text = qam::FormatLogText(format, args, nargs);
        qam::AppendLogSuffix(text, u", unknown error");
        return text;
    });
}

void LogSourceLineMessageV(DWORD severity, LPCSTR sourceFile, int line, LPCWSTR format, const hl::FormatArg* args,
                           size_t nargs) {
    // A separate try is needed because the source name is built, and may throw, before
    // LogComposed's own try is entered. The string must outlive the write that uses its c_str().
    try {
        std::u16string source = qam::SourceLineName(sourceFile, line);
        LogComposed(severity, source.c_str(), [&] { return qam::FormatLogText(format, args, nargs); });
    } catch (...) {
    }
}
