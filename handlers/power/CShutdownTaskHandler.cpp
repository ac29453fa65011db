/*
 * Carries out a shutdown task's power action and reports it as results, always answering S_OK to
 * the agent. Run catches every failure of RunPowerAction and writes the Outcome through
 * WriteResults. RunPowerAction builds the power action XML from the task, reads the task GUID,
 * opens the records key and purges stale records. It then either reports on a restart started by
 * an earlier run or asks the power service to act. For a restart, a registry record named after
 * the task GUID and a run-once marker are kept across the reboot, so that the task's next run can
 * tell whether the restart happened.
 */
#include "CShutdownTaskHandler.h"

#include <exception>

#include "PowerActionRecords.h"
#include "PowerActionTime.h"
#include "RunOnceMarker.h"
#include "ZvrException.h"
#include "ZvrString.h"
#include "handlers/TaskResults.h"
#include "handlers/TaskXml.h"
#include "qamutility/agentlog.h"
#include "win32/comdef.h"
#include "win32/objbase.h"
#include "win32/registry.h"

namespace {

constexpr WCHAR kSource[] = u"Hearth Line";
constexpr WCHAR kTaskManagement[] = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Management";
constexpr WCHAR kDefaultPowerAction[] = u"<powerAction type='Restart' forceAppToClose='False' onPendingReboot='False' />";
constexpr WCHAR kPowerActionFormat[] = u"<powerAction type='%ls' forceAppToClose='%ls' onPendingReboot='%ls' />";
// The agent's input parameter that carries the task's GUID.
constexpr WCHAR kTaskGuidParameter[] = u"{0C8C998C-49EC-481F-8805-CAF5D1749738}";
constexpr REGSAM kRecordsAccess = 0x2001F;
constexpr DWORD kAnyContext = 0x17;  // in-process server and handler, local and remote server
// A restart record older than this is left over from a task that never came back.
constexpr unsigned kRecordLifetimeHours = 720;

// As the Win32 HRESULT of the thread's last error.
HRESULT HResultFromLastError() {
    // Converts the way HRESULT_FROM_WIN32 does: ERROR_ACCESS_DENIED (5) becomes 0x80070005, while
    // 0 and values with the high bit set, already HRESULTs, pass through unchanged.
    const DWORD error = GetLastError();
    return static_cast<LONG>(error) > 0 ? static_cast<HRESULT>((error & 0xFFFF) | 0x80070000) : static_cast<HRESULT>(error);
}

// The element the XPath selects, or null.
CComPtr<IXMLDOMElement> SelectElement(IXMLDOMElement* from, LPCWSTR xpath) {
    CComPtr<IXMLDOMNode> node;
    CComPtr<IXMLDOMElement> element;
    // A selected node that is not an element, or a failed selection, leaves the result null.
    if (SUCCEEDED(from->selectSingleNode(CComBSTR(xpath), &node)) && node)
        node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element));
    return element;
}

// The attribute's text with the XML's special characters escaped, so that the power service reads
// back exactly the value the task gave; `absent` when the attribute is not there.
CZvrString AttributeForPowerAction(IXMLDOMElement* element, LPCWSTR name, LPCWSTR absent) {
    CZvrString value;
    if (!GetAttributeString(element, name, value)) return CZvrString(absent);
    EscapeXmlAttribute(value);
    return value;
}

// The task GUID from the input list; the HRESULT of the failure otherwise. References to
// VARIANTs are followed to the value they hold.
HRESULT ReadTaskGuid(ITaskParamList* inputs, std::u16string* guid) {
    // With no input list there is no GUID to read, so the run fails with E_POINTER.
    if (!inputs) return E_POINTER;
    CComBSTR name(kTaskGuidParameter);
    BSTR typeName = nullptr;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = inputs->GetValue(name, &typeName, &value);
    SysFreeString(typeName);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    const VARIANT* held = &value;
    // Follows at most 16 levels of VT_BYREF|VT_VARIANT, so a reference cycle cannot loop forever;
    // a chain left unresolved then fails the BSTR check below.
    for (int depth = 0; held && held->vt == (VT_BYREF | VT_VARIANT) && depth < 16; ++depth) held = held->pvarVal;
    hr = held && held->vt == VT_BSTR ? S_OK : E_INVALIDARG;
    // A null BSTR gives an empty GUID, since SysStringLen of null is 0.
    if (SUCCEEDED(hr)) guid->assign(held->bstrVal ? held->bstrVal : u"", SysStringLen(held->bstrVal));
    // Only the outer VARIANT is cleared; what a reference points to belongs to the list.
    VariantClear(&value);
    return hr;
}

void WriteResults(ITaskParamList* results, const CShutdownTaskHandler::Outcome& outcome) {
    // A failed run writes ReturnValue -1 and Success false, with no "@InProgress" even if it had
    // been set.
    if (outcome.failed) {
        SetReturnValue(results, -1);
        SetSuccess(results, false);
        return;
    }
    // "@InProgress" with "REBOOT" is written ahead of the return value and success, and only on a
    // run that did not fail.
    if (outcome.inProgress) SetInProgress(results, u"REBOOT");
    SetReturnValue(results, 1);
    SetSuccess(results, true);
}

// A service without the power service interface fails at its first call, as a call through an
// empty smart pointer does.
IQamPowerService* Required(IQamPowerService* service) {
    // The _com_error thrown here reaches the catch in Run like any other COM failure.
    if (!service) _com_issue_error(E_POINTER);
    return service;
}

// Closes the records key on every way out of a run.
class KeyGuard {
public:
    explicit KeyGuard(HKEY key) : m_key(key) {}
    // Constructed only after the key opened, so it never closes a handle that was not opened;
    // copying is deleted so the key is closed once.
    ~KeyGuard() { RegCloseKey(m_key); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

private:
    HKEY m_key;
};

}  // namespace

const _ATL_INTMAP_ENTRY* CShutdownTaskHandler::_GetEntries() {
    // The only handler that answers IDispatch, through its IClientTask face.
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IShutdownTaskHandler, offsetofclass(IShutdownTaskHandler, CShutdownTaskHandler)},
        {&IID_IDispatch, offsetofclass(IClientTask, CShutdownTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CShutdownTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

STDMETHODIMP CShutdownTaskHandler::Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) {
    constexpr WCHAR kFailed[] = u"Shutdown Task Handler: Failed to perform power action: \r\n%ls";
    // A null task text is passed on as an empty one, so the loader receives a string rather than
    // null.
    const LPCWSTR xml = taskXml ? taskXml : u"";
    Outcome outcome;
    try {
        RunPowerAction(xml, inputParams, outcome);
    } catch (const _com_error& error) {
        LogComErrorMessage(LOG_SEVERITY_WARNING, kSource, error, kFailed, xml);
        // A COM error carries its own HRESULT into the outcome; the other kinds have no code and
        // fail with S_OK.
        outcome.Fail(error.Error());
    } catch (const std::exception& error) {
        LogCrtErrorMessage(LOG_SEVERITY_WARNING, kSource, error, kFailed, xml);
        outcome.Fail(S_OK);
    } catch (CZvrException* error) {
        // These exceptions are thrown by pointer and must be freed by the catcher.
        error->Delete();
        LogUnknownErrorMessage(LOG_SEVERITY_WARNING, kSource, kFailed, xml);
        outcome.Fail(S_OK);
    } catch (...) {
        LogUnknownErrorMessage(LOG_SEVERITY_WARNING, kSource, kFailed, xml);
        outcome.Fail(S_OK);
    }
    // Results are written after the try, so a thrown failure still leaves a ReturnValue and
    // Success for the agent.
    WriteResults(resultParams, outcome);
    return S_OK;
}

void CShutdownTaskHandler::RunPowerAction(LPCWSTR taskXml, ITaskParamList* inputParams, Outcome& outcome) {
    CComPtr<IXMLDOMElement> root = GetRootElement(taskXml);
    CComPtr<IXMLDOMElement> shutdown = SelectElement(root, u"/shutdown");

    std::u16string powerActionXml;
    bool restart = true;
    // With no <shutdown> element the task falls back to a restart that neither forces applications
    // closed nor waits on a pending reboot.
    if (!shutdown) {
        powerActionXml = kDefaultPowerAction;
    } else {
        CZvrString type;
        if (!GetAttributeString(shutdown, u"type", type)) {
            LogMessage(LOG_SEVERITY_ERROR, kSource, u"Shutdown Task Handler: Power action type is missing from task XML");
            outcome.Fail(E_INVALIDARG);
            return;
        }
        if (type.CompareNoCase(u"WakeOnLan") == 0) {
            LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Shutdown Task Handler: WOL operation completed successfully");
            // Wake-on-LAN needs nothing here: the outcome stays untouched and the run reports
            // success.
            return;
        }
        // Only "Restart", in any case, keeps records and the marker across the reboot; any other
        // type acts once.
        restart = type.CompareNoCase(u"Restart") == 0;
        CComBSTR markup;
        CComPtr<IXMLDOMElement> given = SelectElement(shutdown, u"powerAction");
        // A non-empty <powerAction> child is sent to the service as its own markup, unchanged.
        if (given && SUCCEEDED(given->get_xml(&markup)) && markup.Length() > 0) {
            powerActionXml.assign(markup.m_str, markup.Length());
        } else {
            // Escaping keeps a quote in a value from ending the single-quoted attribute: type
            // Shutdown with neither attribute gives "<powerAction type='Shutdown'
            // forceAppToClose='False' onPendingReboot='False' />".
            EscapeXmlAttribute(type);
            powerActionXml = CZvrString::FormatS(kPowerActionFormat, type,
                                                 AttributeForPowerAction(shutdown, u"terminateProcesses", u"False"),
                                                 AttributeForPowerAction(shutdown, u"restartIfRequired", u"False"))
                                 .Str();
        }
    }

    std::u16string taskGuid;
    HRESULT hr = ReadTaskGuid(inputParams, &taskGuid);
    if (FAILED(hr)) {
        LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(hr), u"Shutdown Task Handler: Failed to get task GUID");
        outcome.Fail(hr);
        return;
    }

    HKEY records = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTaskManagement, 0, nullptr, REG_OPTION_NON_VOLATILE, kRecordsAccess,
                                 nullptr, &records, nullptr);
    if (rc != ERROR_SUCCESS) {
        // The registry call returns its error rather than setting it, so it is made the last error
        // to reuse the one conversion.
        SetLastError(static_cast<DWORD>(rc));
        hr = HResultFromLastError();
        LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(hr), u"Shutdown Task Handler: Failed to open '%ls'",
                        kTaskManagement);
        outcome.Fail(hr);
        return;
    }
    KeyGuard closeRecords(records);

    SYSTEMTIME now;
    GetLocalTime(&now);
    // Purging comes before the lookup below, so a record older than 720 hours is never taken for a
    // restart this task started.
    PurgeOldPowerActionRecords(records, now, kRecordLifetimeHours);

    // A service that cannot be created throws; Run turns this into a failed outcome.
    CComPtr<IQamPowerService> service = CreatePowerService();
    LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Shutdown Task Handler: Task GUID: %ls, power action XML: \r\n%ls",
               taskGuid.c_str(), powerActionXml.c_str());
    const std::u16string recordName = kPowerActionRecordPrefix + taskGuid;

    if (restart) {
        std::u16string initiatedAt;
        // A record already there means an earlier run of this task started the restart, and this
        // run only reports how it ended.
        if (ReadPowerActionRecord(records, recordName, &initiatedAt)) {
            ReportInitiatedRestart(service, records, recordName, initiatedAt, taskGuid.c_str(), outcome);
            return;
        }
        const std::u16string nowText = PowerActionTimeText(now);
        // The size counts the terminating null: a 19-character time text is stored as 40 bytes.
        rc = RegSetValueExW(records, recordName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(nowText.c_str()),
                            static_cast<DWORD>((nowText.size() + 1) * sizeof(WCHAR)));
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            hr = HResultFromLastError();
            LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(hr),
                            u"Shutdown Task Handler: Failed to save power action state into '%ls'", kTaskManagement);
            outcome.Fail(hr);
            return;
        }
        // The marker goes in only after the record is saved, so a failed save leaves neither
        // behind.
        SetRunOnceMarker(taskGuid.c_str());
    }
    InitiatePowerAction(service, powerActionXml, restart, records, recordName, taskGuid.c_str(), outcome);
}

CComPtr<IQamPowerService> CShutdownTaskHandler::CreatePowerService() {
    CComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_QamPowerService, nullptr, kAnyContext, IID_IUnknown, reinterpret_cast<void**>(&object));
    // A success without an object is treated as a failure, so the object is never used null.
    if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
    // OleRun puts the created object in its running state before its power interface is asked for.
    if (SUCCEEDED(hr)) hr = OleRun(object);
    if (FAILED(hr)) _com_issue_error(hr);
    CComPtr<IQamPowerService> service;
    // A failed query leaves the service null, which Required meets at its first call.
    object->QueryInterface(IID_IQamPowerService, reinterpret_cast<void**>(&service));
    return service;
}

void CShutdownTaskHandler::ReportInitiatedRestart(IQamPowerService* service, HKEY records, const std::u16string& recordName,
                                                  const std::u16string& initiatedAt, LPCWSTR taskGuid, Outcome& outcome) {
    VARIANT reserved;
    VariantInit(&reserved);
    ULONG flags = 0;
    const HRESULT hr = Required(service)->GetPowerActionState(&reserved, &flags);
    VariantClear(&reserved);
    // The record is kept while the action has not started, so the next run asks again.
    if (SUCCEEDED(hr) && (flags & QAM_POWER_ACTION_NOT_STARTED)) {
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Shutdown Task Handler: Power action has not yet started, waiting");
        outcome.inProgress = true;
        return;
    }
    // Once the service reports the action past its start, the record has served its purpose
    // whatever the result.
    RegDeleteValueW(records, recordName.c_str());
    if (SetRunOnceMarker(taskGuid)) {
        // The marker was gone: the machine has restarted since the restart was initiated.
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Shutdown Task Handler: Power action initiated at %ls succeeded",
                   initiatedAt.c_str());
    } else {
        LogMessage(LOG_SEVERITY_ERROR, kSource, u"Shutdown Task Handler: Power action initiated at %ls failed",
                   initiatedAt.c_str());
        outcome.Fail(S_OK);
    }
    // Without an answer from the service the outcome cannot be told: the run fails either way.
    if (FAILED(hr)) outcome.Fail(hr);
}

void CShutdownTaskHandler::InitiatePowerAction(IQamPowerService* service, const std::u16string& xml, bool restart,
                                               HKEY records, const std::u16string& recordName, LPCWSTR taskGuid,
                                               Outcome& outcome) {
    CComBSTR powerAction(xml.c_str());
    const HRESULT hr = Required(service)->PerformPowerAction(powerAction);
    if (SUCCEEDED(hr)) {
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"Shutdown Task Handler: Power action initiated successfully");
        // A restart stays in progress and keeps its record and marker for the run after the
        // reboot; any other action ends here as a success.
        outcome.inProgress = restart;
        return;
    }
    if (restart) {
        // On a failed restart the record and marker are removed, so the next run does not take
        // this run's failure for a restart it started.
        RegDeleteValueW(records, recordName.c_str());
        RemoveRunOnceMarker(taskGuid);
    }
    // No pending reboot is not a failure: the outcome stays successful, with nothing in progress.
    if (hr == QAM_E_NO_PENDING_REBOOT) {
        LogMessage(LOG_SEVERITY_INFORMATION, kSource,
                   u"Shutdown Task Handler: Power action succeeded, no pending reboot, no action required");
        return;
    }
    LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(hr), u"Shutdown Task Handler: Power action failed");
    outcome.Fail(hr);
}
