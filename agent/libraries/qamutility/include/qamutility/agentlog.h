// The agent log: every agent process appends XML event records to the shared "Agent.log".
// None of these functions ever throws or fails its caller; a record that cannot be written is dropped.
#pragma once

#include <exception>

#include "win32/comdef.h"
#include "win32/format.h"
#include "win32/types.h"

// Severities (the low byte of a write's severity argument); the upper bits carry mode bits.
#define LOG_SEVERITY_ERROR 1
// Each severity is a distinct single bit (1 to 32), all inside the low byte, so the upper bits
// stay free for mode bits.
#define LOG_SEVERITY_WARNING 2
#define LOG_SEVERITY_INFORMATION 4
#define LOG_SEVERITY_TRACE 8
#define LOG_SEVERITY_VERBOSE 16
#define LOG_SEVERITY_DEBUG 32

// Each V function takes the arguments as an array of nargs formatted values. The templates below
// build that array from their parameter packs.
void LogMessageV(DWORD severity, LPCWSTR source, LPCWSTR format, const hl::FormatArg* args, size_t nargs);
void LogErrorMessageV(DWORD severity, LPCWSTR source, DWORD error, LPCWSTR format, const hl::FormatArg* args,
                      size_t nargs);
void LogComErrorMessageV(DWORD severity, LPCWSTR source, const _com_error& error, LPCWSTR format,
                         const hl::FormatArg* args, size_t nargs);
void LogAtlErrorMessageV(DWORD severity, LPCWSTR source, HRESULT error, LPCWSTR format, const hl::FormatArg* args,
                         size_t nargs);
void LogCrtErrorMessageV(DWORD severity, LPCWSTR source, const std::exception& error, LPCWSTR format,
                         const hl::FormatArg* args, size_t nargs);
void LogUnknownErrorMessageV(DWORD severity, LPCWSTR source, LPCWSTR format, const hl::FormatArg* args,
                             size_t nargs);
void LogSourceLineMessageV(DWORD severity, LPCSTR sourceFile, int line, LPCWSTR format, const hl::FormatArg* args,
                           size_t nargs);

// Sizes the array sizeof...(Args) + 1 so that a call with no arguments still declares a
// one-element array. Only sizeof...(Args) is passed as the count, so the extra slot is never read.
// For example, two arguments give a[3] and nargs 2. The macro uses the enclosing template's args
// and Args, so it works only inside these templates.
#define HL_LOG_FORWARD(fn, ...)                                        \
    hl::FormatArg a[sizeof...(Args) + 1] = {hl::MakeFormatArg(args)...}; \
    fn(__VA_ARGS__, a, sizeof...(Args))

// Each argument goes through hl::MakeFormatArg. SaveEncodedTextFile, for example, passes a
// u16string error text and an int.
template <typename... Args>
void LogMessage(DWORD severity, LPCWSTR source, LPCWSTR format, const Args&... args) {
    HL_LOG_FORWARD(LogMessageV, severity, source, format);
}
template <typename... Args>
void LogErrorMessage(DWORD severity, LPCWSTR source, DWORD error, LPCWSTR format, const Args&... args) {
    HL_LOG_FORWARD(LogErrorMessageV, severity, source, error, format);
}
template <typename... Args>
void LogComErrorMessage(DWORD severity, LPCWSTR source, const _com_error& error, LPCWSTR format,
                        const Args&... args) {
    HL_LOG_FORWARD(LogComErrorMessageV, severity, source, error, format);
}
template <typename... Args>
void LogAtlErrorMessage(DWORD severity, LPCWSTR source, HRESULT error, LPCWSTR format, const Args&... args) {
    HL_LOG_FORWARD(LogAtlErrorMessageV, severity, source, error, format);
}
template <typename... Args>
void LogCrtErrorMessage(DWORD severity, LPCWSTR source, const std::exception& error, LPCWSTR format,
                        const Args&... args) {
    HL_LOG_FORWARD(LogCrtErrorMessageV, severity, source, error, format);
}
template <typename... Args>
void LogUnknownErrorMessage(DWORD severity, LPCWSTR source, LPCWSTR format, const Args&... args) {
    HL_LOG_FORWARD(LogUnknownErrorMessageV, severity, source, format);
}
template <typename... Args>
void LogSourceLineMessage(DWORD severity, LPCSTR sourceFile, int line, LPCWSTR format, const Args&... args) {
    HL_LOG_FORWARD(LogSourceLineMessageV, severity, sourceFile, line, format);
}
#undef HL_LOG_FORWARD
