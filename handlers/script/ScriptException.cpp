// ProcessScriptException: the script failures that the agent learns of through result values.
#include "CScriptTaskHandler.h"
#include "ZvrBoundary.h"
#include "handlers/TaskResults.h"

namespace {

// Pairs an exception type name to match with the name written as the result's exception type.
struct ExceptionName {
    const char16_t* type;
    const char16_t* reported;
};

// Only the stopped exception is reported under another name. A type missing from this table is not
// treated as a script failure.
constexpr ExceptionName kReportedExceptions[] = {
    {u"ScriptInitializationException", u"ScriptInitializationException"},
    {u"ScriptWriteException", u"ScriptWriteException"},
    {u"ScriptImpersonationException", u"ScriptImpersonationException"},
    {u"ScriptExecutionException", u"ScriptExecutionException"},
    {u"ScriptInterpreterNotFoundException", u"ScriptInterpreterNotFoundException"},
    {u"CZvrWin32ExecuteStoppedException", u"TaskStoppedException"},
};

}  // namespace

void CScriptTaskHandler::ProcessScriptException(CZvrException* exception, LPCWSTR typeName, ITaskParamList* results) {
    ZvrBoundary(u"CScriptTaskHandler", u"ProcessScriptException", this, [&] {
        const char16_t* reported = nullptr;
        for (const ExceptionName& name : kReportedExceptions)
            if (typeName && CZvrString(typeName) == name.type) reported = name.reported;
        // A null or unlisted type name throws the same exception pointer on and leaves the results
        // untouched.
        if (!reported) throw exception;
        SetSuccess(results, false);
        // Every reported failure writes success false and return value -1, whatever exit code
        // there was.
        SetReturnValue(results, -1);
        SetExceptionType(results, reported);
        SetExceptionText(results, exception->GetDescription());
    });
}
