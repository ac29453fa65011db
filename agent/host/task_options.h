// What `run` and `submit` share: the options that describe a task (handler, inputs, task GUID, the
// task file), the handler they name, and the handler's creation through COM with its input list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "handlers/ClientTask.h"
#include "task_param_list.h"

namespace hearthline {

// The agent's input parameter that carries the power handler's task GUID.
inline constexpr char16_t kTaskGuidParameter[] = u"{0C8C998C-49EC-481F-8805-CAF5D1749738}";

struct TaskOptions {
    std::string handler;  // as given; empty: the task's root element decides
    std::vector<std::pair<std::u16string, std::u16string>> inputs;
    std::u16string taskGuid;
    std::string taskFile;
};

enum class OptionTaken { No, Yes, Error };

// The value of `option` at args[*i], given as "--option=VALUE" or as the next argument.
bool NextOptionValue(const char* command, const std::vector<std::string>& args, size_t* i, const std::string& option,
                     std::string* value, int* exitCode);
// Takes args[*i] (and its value) when it is --handler, --input or --task-guid; Error after a usage
// error, whose exit code is in *exitCode.
OptionTaken TakeTaskOption(const char* command, const std::vector<std::string>& args, size_t* i, TaskOptions* o,
                           int* exitCode);
// A non-option argument: the one TASKFILE.
bool TakeTaskFile(const char* command, const std::string& arg, TaskOptions* o, int* exitCode);

// The handler's name as the agent keeps it: the one given, or the short name that the task's root
// element decides (script, service, power, webservice). False after a usage error.
bool DecideHandler(const char* command, const TaskOptions& o, const std::u16string& task, std::string* handler,
                   int* exitCode);
// The class of a handler name: a short name, a {CLSID} or a ProgID.
HRESULT HandlerClass(const std::string& handler, CLSID* clsid);
// The handler as a usage error names a class it cannot find ("unknown handler 'H'").
int UnknownHandler(const char* command, const std::string& handler);

// A new handler object of the class; *handler is null on failure.
HRESULT CreateHandler(const CLSID& clsid, IClientTask** handler);
// One line on why the handler could not be made, without a line end.
std::string HandlerCreationFailure(const CLSID& clsid, HRESULT hr);
// The handler's input list: the task's inputs, then the task GUID when there is one.
TaskParamList* MakeInputs(const std::vector<std::pair<std::u16string, std::u16string>>& inputs,
                          const std::u16string& taskGuid);
// `run`'s exit status for an outcome: 2 when Run failed or no handler was made, 0 when "@Success"
// is true, else 1.
int OutcomeExitCode(HRESULT hr, const std::vector<TaskParamList::Entry>& results);

}  // namespace hearthline
