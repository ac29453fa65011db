/*
 * Turns an exception caught at an outer boundary into an HRESULT for the agent, recording it
 * through the log with class name, operation name and severity. CZvrException pointers have Delete
 * called on them here, so the caller must not use the pointer afterwards; a _com_error keeps its
 * own code, and anything unknown becomes E_UNEXPECTED.
 */
#include "ZvrOutermostBoundary.h"

#include "qamutility/agentlog.h"

HRESULT ZvrAnswerException(CZvrException* exception, LPCWSTR className, LPCWSTR operationName, DWORD severity) noexcept {
    // The OS error is read before logging and Delete, because the object cannot be used once
    // deleted.
    HRESULT result = HRESULT_FROM_WIN32(exception->GetOSError());
    try {
        exception->Log(className, operationName, severity);
    } catch (...) {
        // Formatting the description ran out of memory; the HRESULT still goes back to the agent.
    }
    exception->Delete();
    return result;
}

HRESULT ZvrAnswerComError(const _com_error& error, LPCWSTR className, LPCWSTR operationName, DWORD severity) noexcept {
    LogMessage(severity, u"COM Exception", u"%ls::%ls(): %ls (%08X)", className, operationName,
               error.ErrorMessage(), static_cast<DWORD>(error.Error()));
    return error.Error();
}

HRESULT ZvrAnswerUnknown(LPCWSTR className, LPCWSTR operationName, DWORD severity) noexcept {
    LogMessage(severity, u"Unknown Exception", u"%ls::%ls(): Unhandled exception!", className, operationName);
    return E_UNEXPECTED;
}
