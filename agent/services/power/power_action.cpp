/*
 * Turns a power action element into a PowerRequest and decides whether and how to act on it
 * against a PowerMachine. The kTypes table links the element's type names to verbs and to the
 * names the machines record; VerbForType and VerbName both read it. CarryOutPowerAction checks in
 * a fixed order: known type, pending reboot, machine support, then inhibitor lock. Only after all
 * checks pass does it call Start, so a refused request never reaches the machine.
 */
#include "power_action.h"

#include "ZvrString.h"
#include "handlers/PowerService.h"
#include "handlers/TaskXml.h"
#include "qamutility/agentlog.h"
#include "win32/comdef.h"

namespace {

constexpr WCHAR kSource[] = u"QamPowerService";

// One known type: its name in the element, its verb, and the name recorded for the verb.
struct TypeVerb {
    const char16_t* type;
    PowerVerb verb;
    const char16_t* name;
};

constexpr TypeVerb kTypes[] = {
    {u"Restart", PowerVerb::Reboot, u"reboot"},
    {u"Shutdown", PowerVerb::PowerOff, u"poweroff"},
    {u"Suspend", PowerVerb::Suspend, u"suspend"},
    {u"Hibernate", PowerVerb::Hibernate, u"hibernate"},
};

}  // namespace

// The XML helpers report failure by throwing _com_error, which is turned into an HRESULT here.
// `request` is written only on success, from a local copy.
HRESULT ParsePowerAction(LPCWSTR xml, PowerRequest* request) {
    try {
        CComPtr<IXMLDOMElement> root = GetRootElement(xml);
        CComBSTR name;
        // The element name is compared exactly, case included.
        if (FAILED(root->get_nodeName(&name)) || !name.m_str || std::u16string(name.m_str) != u"powerAction")
            return E_INVALIDARG;
        std::u16string type;
        if (!GetAttributeString(root, u"type", type)) return E_INVALIDARG;
        PowerRequest read;
        read.type = type;
        // The results are not checked; `read` starts from the struct's defaults, both false.
        GetAttributeBool(root, u"forceAppToClose", read.forceAppToClose);
        GetAttributeBool(root, u"onPendingReboot", read.onPendingReboot);
        *request = read;
        return S_OK;
    } catch (const _com_error& error) {
        // A caught error whose code is not a failure still returns E_INVALIDARG, so the caller
        // always sees a failure.
        return FAILED(error.Error()) ? error.Error() : E_INVALIDARG;
    }
}

bool VerbForType(const std::u16string& type, PowerVerb* verb) {
    for (const TypeVerb& known : kTypes)
        if (CZvrString(type).CompareNoCase(known.type) == 0) {
            *verb = known.verb;
            return true;
        }
    return false;
}

// All four verbs are in the table, so the empty string comes back only for a value outside the
// enum.
const char16_t* VerbName(PowerVerb verb) {
    for (const TypeVerb& known : kTypes)
        if (known.verb == verb) return known.name;
    return u"";
}

HRESULT CarryOutPowerAction(const PowerRequest& request, const std::u16string& xml, PowerMachine& machine,
                            DWORD delaySeconds) {
    PowerVerb verb;
    if (!VerbForType(request.type, &verb)) {
        LogMessage(LOG_SEVERITY_ERROR, kSource, u"Power action type '%ls' is not known", request.type.c_str());
        return E_INVALIDARG;
    }
    // With onPendingReboot set, the action goes ahead only when the reboot marker exists.
    if (request.onPendingReboot && !machine.RebootPending()) {
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"No reboot is pending, power action '%ls' is not needed",
                   request.type.c_str());
        return QAM_E_NO_PENDING_REBOOT;
    }
    if (!machine.Supports(verb)) {
        LogMessage(LOG_SEVERITY_ERROR, kSource, u"This machine cannot carry out power action '%ls'", request.type.c_str());
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    // forceAppToClose both skips this check and reaches Start as `ignoreInhibitors`.
    if (!request.forceAppToClose) {
        const std::u16string blocker = machine.BlockingInhibitor(verb);
        if (!blocker.empty()) {
            LogMessage(LOG_SEVERITY_ERROR, kSource,
                       u"Power action '%ls' is blocked by an inhibitor lock of '%ls'; forceAppToClose overrides it",
                       request.type.c_str(), blocker.c_str());
            return HRESULT_FROM_WIN32(ERROR_BUSY);
        }
    }
    const HRESULT hr = machine.Start(verb, request.forceAppToClose, delaySeconds, xml);
    // The HRESULT is passed as the error code to log.
    if (FAILED(hr))
        LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(hr), u"Power action '%ls' could not be started",
                        request.type.c_str());
    else
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Power action '%ls' initiated", request.type.c_str());
    return hr;
}
