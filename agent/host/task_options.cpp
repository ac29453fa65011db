/*
 * Parses the options that describe a task and maps handler names to COM classes. A command feeds
 * each argument to TakeTaskOption, which reads values through NextOptionValue, or to TakeTaskFile.
 * Once the document is read, DecideHandler picks the handler from the option or from the root
 * element. To run a task, HandlerClass, CreateHandler and MakeInputs produce the handler and its
 * input list, and OutcomeExitCode turns the outcome into an exit status.
 */
#include "task_options.h"

#include <cstdio>

#include "handlers/HearthlineLib.h"
#include "result_output.h"
#include "subcommand.h"
#include "task_file.h"

namespace hearthline {

namespace {

// One handler known by a short name, paired with the root element that selects it when --handler
// is absent and with its class.
struct KnownHandler {
    const char* name;
    const char16_t* root;
    const CLSID* clsid;
};

constexpr KnownHandler kKnown[] = {
    {"script", u"script", &CLSID_ScriptTaskHandler},
    {"service", u"serviceControlTask", &CLSID_ServiceControlTaskHandler},
    {"power", u"shutdown", &CLSID_ShutdownTaskHandler},
    {"webservice", u"agentXml", &CLSID_WebServiceTaskHandler},
};

}  // namespace

bool NextOptionValue(const char* command, const std::vector<std::string>& args, size_t* i, const std::string& option,
                     std::string* value, int* exitCode) {
    const std::string& arg = args[*i];
    // Takes the "--option=VALUE" form: "--input=a=b" gives "a=b", and "--handler=" gives an empty
    // value that the caller rejects.
    if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0) {
        *value = arg.substr(option.size() + 1);
        return true;
    }
    // Otherwise the value is the next argument, whatever it looks like, even "--", and *i moves
    // onto it. With no argument left, it is a usage error.
    if (*i + 1 >= args.size()) {
        *exitCode = UsageError(command, option + " needs a value");
        return false;
    }
    *value = args[++*i];
    return true;
}

OptionTaken TakeTaskOption(const char* command, const std::vector<std::string>& args, size_t* i, TaskOptions* o,
                           int* exitCode) {
    const std::string& arg = args[*i];
    // Cuts the name at the first '=', so "--handler=x" matches while "--handlers" does not and
    // yields No.
    const std::string option = arg.substr(0, arg.find('='));
    std::string value;
    if (option == "--handler") {
        if (!NextOptionValue(command, args, i, option, &o->handler, exitCode)) return OptionTaken::Error;
        if (o->handler.empty()) {
            *exitCode = UsageError(command, "--handler needs a value");
            return OptionTaken::Error;
        }
        return OptionTaken::Yes;
    }
    if (option == "--input") {
        if (!NextOptionValue(command, args, i, option, &value, exitCode)) return OptionTaken::Error;
        size_t equals = value.find('=');
        // NAME must be non-empty, while VALUE may be empty or contain '=': "a=b=c" gives the name
        // "a" and the value "b=c". Repeated options append.
        if (equals == std::string::npos || equals == 0) {
            *exitCode = UsageError(command, "--input needs NAME=VALUE, not '" + value + "'");
            return OptionTaken::Error;
        }
        o->inputs.emplace_back(ArgumentToWide(value.substr(0, equals)), ArgumentToWide(value.substr(equals + 1)));
        return OptionTaken::Yes;
    }
    if (option == "--task-guid") {
        if (!NextOptionValue(command, args, i, option, &value, exitCode)) return OptionTaken::Error;
        GUID guid;
        o->taskGuid = ArgumentToWide(value);
        // Only text that CLSIDFromString accepts passes; the text as typed, not the parsed GUID,
        // is what the input list later carries.
        if (value.empty() || FAILED(CLSIDFromString(o->taskGuid.c_str(), &guid))) {
            *exitCode = UsageError(command, "--task-guid needs a GUID in braces, not '" + value + "'");
            return OptionTaken::Error;
        }
        return OptionTaken::Yes;
    }
    return OptionTaken::No;
}

bool TakeTaskFile(const char* command, const std::string& arg, TaskOptions* o, int* exitCode) {
    // A second positional argument is an error that names both, so exactly one TASKFILE is taken.
    if (!o->taskFile.empty()) {
        *exitCode = UsageError(command, "more than one TASKFILE ('" + o->taskFile + "', '" + arg + "')");
        return false;
    }
    o->taskFile = arg;
    return true;
}

bool DecideHandler(const char* command, const TaskOptions& o, const std::u16string& task, std::string* handler,
                   int* exitCode) {
    if (!o.handler.empty()) {
        CLSID clsid;
        // A given handler is checked by resolving its class but is kept as typed, so a {CLSID} or
        // a ProgID is stored verbatim.
        if (FAILED(HandlerClass(o.handler, &clsid))) {
            *exitCode = UnknownHandler(command, o.handler);
            return false;
        }
        *handler = o.handler;
        return true;
    }
    std::u16string root = RootElementName(task);
    // Root names compare exactly, case included, so "Script" matches no entry and becomes a usage
    // error.
    for (const KnownHandler& k : kKnown)
        if (root == k.root) {
            *handler = k.name;
            return true;
        }
    *exitCode = UsageError(command, root.empty() ? "the task has no root element; name the handler with --handler"
                                                 : "no handler for the root element '" + Utf8(root) +
                                                       "'; name it with --handler");
    return false;
}

HRESULT HandlerClass(const std::string& handler, CLSID* clsid) {
    for (const KnownHandler& k : kKnown)
        if (handler == k.name) {
            *clsid = *k.clsid;
            return S_OK;
        }
    if (handler.empty()) return E_INVALIDARG;
    std::u16string wide = ArgumentToWide(handler);
    // A leading '{' means CLSID text; anything else is looked up as a ProgID. The short names are
    // tried before either.
    return handler[0] == '{' ? CLSIDFromString(wide.c_str(), clsid) : CLSIDFromProgID(wide.c_str(), clsid);
}

int UnknownHandler(const char* command, const std::string& handler) {
    return UsageError(command, "unknown handler '" + handler + "'");
}

HRESULT CreateHandler(const CLSID& clsid, IClientTask** handler) {
    *handler = nullptr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClientTask, reinterpret_cast<void**>(handler));
}

std::string HandlerCreationFailure(const CLSID& clsid, HRESULT hr) {
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return "cannot create the handler " + Utf8(text) + ": " + code +
           (hr == REGDB_E_CLASSNOTREG ? " (not registered: run 'hearthline register')" : "");
}

TaskParamList* MakeInputs(const std::vector<std::pair<std::u16string, std::u16string>>& inputs,
                          const std::u16string& taskGuid) {
    TaskParamList* list = TaskParamList::Create();
    for (const auto& [name, value] : inputs) list->AddString(name, value);
    // The task GUID goes last. AddString replaces an entry with the same name regardless of case,
    // so the GUID overrides an --input of that name.
    if (!taskGuid.empty()) list->AddString(kTaskGuidParameter, taskGuid);
    return list;
}

int OutcomeExitCode(HRESULT hr, const std::vector<TaskParamList::Entry>& results) {
    // A failed HRESULT gives 2 before the results are looked at.
    return FAILED(hr) ? 2 : Succeeded(results) ? 0 : 1;
}

}  // namespace hearthline
