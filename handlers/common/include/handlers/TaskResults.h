// The result setters: each writes one (name, type name, VARIANT) triple into the agent's result
// list. True when the list accepted it; false when the list, the name or the type name is null or
// the list answered a negative HRESULT. A refused value never changes the outcome of a task.
#pragma once

#include "handlers/ClientTask.h"

bool SetBoolResult(ITaskParamList* results, LPCWSTR name, bool value);
bool SetIntResult(ITaskParamList* results, LPCWSTR name, LONG value);
bool SetStringResult(ITaskParamList* results, LPCWSTR name, LPCWSTR value);
// A text the caller already holds as a BSTR, which it keeps and frees: handed on as it is, so a long
// text is not copied on its way into the list.
bool SetBstrResult(ITaskParamList* results, LPCWSTR name, BSTR value);
// A text the caller gives up: a list that can take it over owns it then and *value is null; any
// other list is given a copy, and *value stays the caller's to free.
bool GiveBstrResult(ITaskParamList* results, LPCWSTR name, BSTR* value);

bool SetSuccess(ITaskParamList* results, bool success);              // "@Success"
bool SetReturnValue(ITaskParamList* results, LONG value);            // "@ReturnValue"
bool SetExceptionType(ITaskParamList* results, LPCWSTR type);        // "@ExceptionType"
bool SetExceptionText(ITaskParamList* results, LPCWSTR text);        // "@Exception"
bool SetInProgress(ITaskParamList* results, LPCWSTR text);           // "@InProgress"

// The lower-level form: the type name and VARIANT as given.
bool SetResultValue(ITaskParamList* results, LPCWSTR name, LPCWSTR typeName, const VARIANT& value);
