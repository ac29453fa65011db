// The outermost boundary, where the agent calls in (the IClientTask operations): nothing escapes;
// every failure becomes an HRESULT and an error record in the agent log.
#pragma once

#include <type_traits>

#include "ZvrException.h"
#include "qamutility/agentlog.h"
#include "win32/comdef.h"

// Each answer writes its record at `severity` (an error unless the operation says otherwise).
// HRESULT for a family member's OS error: Win32 codes in their HRESULT form, HRESULTs and 0 as
// they are. The exception logs itself and is deleted.
HRESULT ZvrAnswerException(CZvrException* exception, LPCWSTR className, LPCWSTR operationName,
                           DWORD severity = LOG_SEVERITY_ERROR) noexcept;
// The COM error's HRESULT, logged under "COM Exception".
HRESULT ZvrAnswerComError(const _com_error& error, LPCWSTR className, LPCWSTR operationName,
                          DWORD severity = LOG_SEVERITY_ERROR) noexcept;
// E_UNEXPECTED, logged under "Unknown Exception".
HRESULT ZvrAnswerUnknown(LPCWSTR className, LPCWSTR operationName, DWORD severity = LOG_SEVERITY_ERROR) noexcept;

// Runs `body` (returning an HRESULT, or nothing for S_OK) and answers whatever it throws.
template <typename Body>
HRESULT ZvrOutermostBoundary(LPCWSTR className, LPCWSTR operationName, Body&& body,
                             DWORD severity = LOG_SEVERITY_ERROR) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (CZvrException* exception) {
        return ZvrAnswerException(exception, className, operationName, severity);
    } catch (const _com_error& error) {
        return ZvrAnswerComError(error, className, operationName, severity);
    } catch (...) {
        return ZvrAnswerUnknown(className, operationName, severity);
    }
}
