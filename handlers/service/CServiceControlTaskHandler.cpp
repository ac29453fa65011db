/*
 * Runs one service control task. Run reads the task's settings from its XML into m_settings, then
 * calls DoServiceControl. DoServiceControl opens the service through CServiceController, applies
 * any start-type and account changes, then performs the one requested operation. Run writes the
 * final state and outcome into the result list. An exception from the service work is caught in
 * Run and written as an exception type and text. The account name and password are held only for
 * one Run.
 */
#include "CServiceControlTaskHandler.h"

#include "CServiceController.h"
#include "ZvrBoundary.h"
#include "ZvrOutermostBoundary.h"
#include "handlers/TaskResults.h"
#include "win32/atlbase.h"

namespace {

constexpr WCHAR kTaskClass[] = u"CServiceControlTask";
constexpr WCHAR kAgentService[] = u"QamHubClient";

struct ExceptionName {
    const char16_t* message;
    const char16_t* type;
};

constexpr ExceptionName kExceptionTypes[] = {
    {u"OpenSCManager", u"OpenSCManagerException"},
    {u"OpenService", u"OpenServiceException"},
    {u"StartService", u"StartServiceException"},
    {u"StopService", u"StopServiceException"},
    {u"ControlService", u"ControlServiceException"},
    {u"QueryServiceStatusEx", u"QueryServiceStatusExException"},
};

// The match ignores case. A message outside the table, such as "ChangeServiceConfig" from a failed
// start-type or account change, gets the unknown type.
LPCWSTR ExceptionTypeFor(const CZvrString& message) {
    for (const ExceptionName& name : kExceptionTypes)
        if (message.CompareNoCase(name.message) == 0) return name.type;
    return u"Zenvar.ServiceControlTask.UnknownException";
}

// An empty value never matches, so an absent attribute counts as none of the keywords.
bool Is(const std::u16string& value, LPCWSTR text) { return !value.empty() && CZvrString(value).CompareNoCase(text) == 0; }

// The final state against the operation's target: 0 when reached, else the state itself.
LONG Outcome(DWORD state, DWORD target, bool& success) {
    // Example: a Start that times out with the service still start-pending returns that pending
    // state as the return value, and success keeps whatever the configuration steps set.
    if (state != target) return static_cast<LONG>(state);
    success = true;
    return 0;
}

}  // namespace

// This is ATL's interface map for QueryInterface; the null entry marks its end.
const _ATL_INTMAP_ENTRY* CServiceControlTaskHandler::_GetEntries() {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IServiceControlTaskHandler, offsetofclass(IServiceControlTaskHandler, CServiceControlTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CServiceControlTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// A failure of the service work is written into the results and Run still succeeds; a task that
// cannot be read (invalid credentials above all) ends Run with its HRESULT and no results.
STDMETHODIMP CServiceControlTaskHandler::Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) {
    CComPtr<ITaskParamList> input = inputParams;
    CComPtr<ITaskParamList> results = resultParams;
    // Clears the credentials read for this run however Run leaves, including when
    // GetTaskInformation throws, so they do not stay in the handler between tasks.
    struct WipeOnExit {
        CServiceControlSettings& settings;
        ~WipeOnExit() {
            settings.userName.Clear();
            settings.password.Clear();
        }
    } wipe{m_settings};
    return ZvrOutermostBoundary(kTaskClass, u"Run", [&]() -> HRESULT {
        // This call is outside the try, so its failure reaches the outer boundary, which gives Run
        // its HRESULT and writes no results.
        GetTaskInformation(taskXml);
        DWORD finalState = 0;
        bool success = false;
        LONG returnValue = 0;
        try {
            returnValue = DoServiceControl(finalState, success);
            // ServiceState is written only when the work returns; after an exception none is
            // recorded.
            SetIntResult(results, u"ServiceState", static_cast<LONG>(finalState));
        } catch (CZvrException* exception) {
            // These are copied before Delete frees the heap-allocated exception.
            const CZvrString message(exception->GetMessage());
            const CZvrString description(exception->GetDescription());
            returnValue = static_cast<LONG>(exception->GetOSError());
            exception->Delete();
            // Example: a refused StartService call yields StartServiceException, with the OS error
            // as the return value.
            SetExceptionType(results, ExceptionTypeFor(message));
            SetExceptionText(results, description.GetString());
        }
        SetSuccess(results, success);
        SetReturnValue(results, returnValue);
        return S_OK;
    });
}

LONG CServiceControlTaskHandler::DoServiceControl(DWORD& finalState, bool& success) {
    return ZvrBoundary(kTaskClass, u"DoServiceControl", this, [&]() -> LONG {
        success = false;
        // The constructor connects at once and throws OpenSCManager or OpenService if it cannot.
        CServiceController controller(m_settings.serviceName.c_str());

        const std::u16string& startup = m_settings.startupType;
        if (!startup.empty() && !Is(startup, u"NoChange")) {
            // Any other value, "Disabled" or an unknown word alike, disables the service.
            controller.SetStartupType(Is(startup, u"Automatic") ? SERVICE_AUTO_START
                                      : Is(startup, u"Manual")  ? SERVICE_DEMAND_START
                                                                : SERVICE_DISABLED);
            success = true;
        }

        // The local-system account wins over a user name when both are given; with neither, the
        // account is left alone.
        if (Is(m_settings.logonLSA, u"true")) {
            controller.SetLocalSystemLogon(Is(m_settings.desktopInteraction, u"true"));
            success = true;
        } else if (!m_settings.userName.empty()) {
            // These are local copies, since SetUserLogon clears the strings it is given; Run
            // clears the settings' own copies on exit.
            WipedString user, password;
            user.Assign(m_settings.userName.c_str(), m_settings.userName.Str().size());
            password.Assign(m_settings.password.c_str(), m_settings.password.Str().size());
            controller.SetUserLogon(user, password);
            success = true;
        }

        const std::u16string& operation = m_settings.operation;
        // With no operation, finalState stays 0 and success reflects only the configuration
        // changes.
        if (operation.empty() || Is(operation, u"NoAction")) return 0;
        if (Is(operation, u"Start")) return Outcome(finalState = controller.Start(), SERVICE_RUNNING, success);
        if (Is(operation, u"Stop")) return Outcome(finalState = controller.Stop(), SERVICE_STOPPED, success);
        if (Is(operation, u"Restart")) {
            // The agent's own service, compared without case, is restarted by a detached script
            // rather than in place.
            const bool plain = controller.ServiceName().CompareNoCase(kAgentService) != 0;
            return Outcome(finalState = controller.Restart(plain), SERVICE_RUNNING, success);
        }
        if (Is(operation, u"Pause")) return Outcome(finalState = controller.Pause(), SERVICE_PAUSED, success);
        if (Is(operation, u"Resume")) return Outcome(finalState = controller.Resume(), SERVICE_RUNNING, success);
        // Any other operation word only reads the current state and counts as success.
        finalState = controller.GetStatus();
        success = true;
        return 0;
    });
}
