// The operation boundary: every runtime and handler operation that can fail runs its body through
// ZvrBoundary, so a failure leaves it as a family member whose trail names the operation.
#pragma once

#include "ZvrException.h"
#include "win32/comdef.h"

// Runs `body` and passes on what it returns. A family member is re-thrown with this operation in
// its trail; a COM error becomes a CZvrException with the COM error's text and HRESULT; anything
// else becomes a CZvrUnhandledException naming `object` (the object whose operation this is).
template <typename Body>
decltype(auto) ZvrBoundary(LPCWSTR className, LPCWSTR operationName, const void* object, Body&& body) {
    try {
        return body();
    } catch (CZvrException* exception) {
        CZvrException::Rethrow(exception, className, operationName);
    } catch (const _com_error& error) {
        throw new CZvrException(error.ErrorMessage(), className, operationName, static_cast<DWORD>(error.Error()));
    } catch (...) {
        throw new CZvrUnhandledException(className, operationName, object);
    }
}
