/*
 * Runs tasks from a folder-based spool, moving each through the Queued, Running, Finished and
 * PendingReboot folders, with a rename as the claim at each step. Serve is the loop on one thread:
 * each turn it joins ended task threads (Reap), passes cancel requests to running handlers, claims
 * queued tasks in submission order while fewer than the limit run, and reports a status line, then
 * sleeps until a stop, an ended task or a spool change. Each claimed task runs on its own thread
 * in RunTask, which creates the handler, runs it, writes the result and moves the task on. m_lock
 * guards m_running, each Running's handler and flags, and m_finished, which these threads share.
 * Recover settles what an earlier agent left in the folders before serving starts.
 */
#include "task_queue.h"

#include <algorithm>
#include <tuple>
#include <cstdio>

#include "hl/strings.h"
#include "qamutility/agentlog.h"
#include "result_output.h"
#include "task_options.h"

namespace hearthline {

namespace {

// The source name under which every message of this file is logged.
constexpr WCHAR kLogSource[] = u"QamHubClient";
// Opened under HKEY_LOCAL_MACHINE by ReadTaskQueueSettings; the service tests write the same path
// to set the limit and the stop time-out.
constexpr WCHAR kSettingsKey[] = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Queue";
// Upper bound for MaxConcurrentTasks; a larger registry value is clamped down to it.
constexpr DWORD kMostTasksAtOnce = 64;
// A change notification that cannot be made leaves the queue polled this often.
constexpr DWORD kPollMs = 250;

// Log messages and the status sink take UTF-16 text, while spool ids, states and handler messages
// here are UTF-8.
std::u16string W(const std::string& text) { return hl::Utf8ToUtf16(text); }

// Returns the fallback when the value is missing, is not REG_DWORD or has another size, so a
// REG_SZ "8" leaves the default in place.
DWORD ReadDword(HKEY key, LPCWSTR name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return fallback;
    return value;
}

// The task GUID the handler sees: the one submitted, or the task's id in braces.
std::u16string TaskGuidOf(const SpoolTask& task) {
    if (!task.taskGuid.empty()) return task.taskGuid;
    std::string guid = "{" + task.id + "}";
    // Only a to f are raised, so an id "6b1d4f0a-..." becomes "{6B1D4F0A-...}"; digits and hyphens
    // pass unchanged, and a rerun of the same id gives the handler the same GUID.
    std::transform(guid.begin(), guid.end(), guid.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c; });
    return W(guid);
}

// A failed HRESULT wins over anything the results say; otherwise a reboot request makes the task
// pending-reboot, and only results that count as a success make it done.
std::string StateOf(HRESULT hr, const std::vector<TaskParamList::Entry>& results) {
    if (FAILED(hr)) return "failed";
    if (AwaitsReboot(results)) return "pending-reboot";
    return Succeeded(results) ? "done" : "failed";
}

// The entries' VARIANTs must be cleared by hand; any narrow text frees itself through its
// unique_ptr deleter.
void Clear(std::vector<TaskParamList::Entry>& results) {
    for (TaskParamList::Entry& e : results) VariantClear(&e.value);
}

}  // namespace

TaskQueueSettings ReadTaskQueueSettings() {
    TaskQueueSettings settings;
    HKEY key = nullptr;
    // A missing key leaves both defaults.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
    // For example 0 becomes 1 and 100 becomes 64; StopTimeoutMs is taken as it is.
    settings.maxConcurrentTasks =
        std::clamp<DWORD>(ReadDword(key, u"MaxConcurrentTasks", settings.maxConcurrentTasks), 1, kMostTasksAtOnce);
    settings.stopTimeoutMs = ReadDword(key, u"StopTimeoutMs", settings.stopTimeoutMs);
    RegCloseKey(key);
    return settings;
}

TaskQueue::TaskQueue(Spool& spool, const TaskQueueSettings& settings, StatusSink status)
    : m_spool(spool), m_settings(settings), m_status(std::move(status)), m_ended(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// Threads are only joined here, never stopped: a task still running blocks the destructor until
// its handler returns.
TaskQueue::~TaskQueue() {
    for (auto& [id, task] : m_running)
        if (task->thread.joinable()) task->thread.join();
    CloseHandle(m_ended);
}

void TaskQueue::Recover() {
    // Folders are settled in this order: Running first, since a task found there may still go to
    // Finished or PendingReboot, then Finished, Cancel and PendingReboot.
    for (const std::string& id : m_spool.Ids(SpoolFolder::Running)) {
        ResultHeader header;
        // Finished but not yet moved: only the move is left to do.
        if (m_spool.ReadResultHeader(SpoolFolder::Running, id, &header)) {
            m_spool.Move(id, SpoolFolder::Running,
                         header.state == "pending-reboot" ? SpoolFolder::PendingReboot : SpoolFolder::Finished);
            continue;
        }
        // No result header means the handler may have been partway through; the task gets a failed
        // result with exit code 1 instead of a second run, then goes to Finished.
        std::vector<TaskParamList::Entry> interrupted = AgentFailure(
            u"TaskInterruptedException", u"The agent stopped while the task was running; the task was not run again.");
        m_spool.WriteResult(SpoolFolder::Running, id, {"failed", 1}, S_OK, interrupted);
        Clear(interrupted);
        m_spool.Move(id, SpoolFolder::Running, SpoolFolder::Finished);
        LogMessage(LOG_SEVERITY_WARNING, kLogSource,
                   u"Task %s was running when the agent stopped; it is reported failed and not run again", W(id));
    }
    for (const std::string& id : m_spool.Ids(SpoolFolder::Finished)) {
        ResultHeader header;
        // A Finished task without a result is given CancelledBeforeStart's entries, state
        // "cancelled" and exit code 1.
        if (m_spool.ReadResultHeader(SpoolFolder::Finished, id, &header)) continue;
        std::vector<TaskParamList::Entry> cancelled = CancelledBeforeStart();
        m_spool.WriteResult(SpoolFolder::Finished, id, {"cancelled", 1}, S_OK, cancelled);
        Clear(cancelled);
    }
    // No task runs yet, so a cancel request left over has nothing to stop.
    for (const std::string& id : m_spool.Ids(SpoolFolder::Cancel)) m_spool.DropCancelRequest(id);
    // Queued again under their first order, so they start before what came after them; the pending
    // result goes when the run claims them.
    for (const std::string& id : m_spool.Ids(SpoolFolder::PendingReboot))
        if (m_spool.Move(id, SpoolFolder::PendingReboot, SpoolFolder::Queued) == ERROR_SUCCESS) m_reruns.insert(id);
    // Only Finished is counted: pending-reboot tasks were just moved back to Queued.
    m_finished = m_spool.Ids(SpoolFolder::Finished).size();
}

size_t TaskQueue::RunningCount() {
    // Read under m_lock, the lock that guards m_running everywhere in this file.
    std::lock_guard<std::mutex> g(m_lock);
    return m_running.size();
}

void TaskQueue::Serve(HANDLE stop) {
    const DWORD names = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
    // Only file and folder names are watched, not contents: a queued task or a cancel request
    // shows up as a new entry.
    HANDLE queued = FindFirstChangeNotificationW(m_spool.FolderPath(SpoolFolder::Queued).c_str(), FALSE, names);
    HANDLE cancels = FindFirstChangeNotificationW(m_spool.FolderPath(SpoolFolder::Cancel).c_str(), FALSE, names);
    // If either watch fails, the wait covers only stop and m_ended, with a kPollMs time-out.
    const bool watched = queued != INVALID_HANDLE_VALUE && cancels != INVALID_HANDLE_VALUE;
    if (!watched)
        LogErrorMessage(LOG_SEVERITY_WARNING, kLogSource, GetLastError(),
                        u"The spool cannot be watched for changes; it is looked at every %u ms", kPollMs);
    for (;;) {
        // Ended threads are joined first so their slots count as free, cancels reach handlers
        // before more tasks start, and the status reflects the starts.
        Reap();
        TakeCancelRequests();
        StartWhatFits();
        ReportStatus();
        HANDLE waits[] = {stop, m_ended, queued, cancels};
        // With bWaitAll FALSE the lowest signalled index is returned, so a stop wins over any
        // other wake at the same time; m_ended is auto-reset, so one wake can stand for several
        // ended tasks, all reaped next turn.
        const DWORD woke = WaitForMultipleObjects(watched ? 4 : 2, waits, FALSE, watched ? INFINITE : kPollMs);
        if (woke == WAIT_OBJECT_0) break;
        // Cleared before the next look, so a change after the look signals again.
        if (woke == WAIT_OBJECT_0 + 2) FindNextChangeNotification(queued);
        if (woke == WAIT_OBJECT_0 + 3) FindNextChangeNotification(cancels);
    }
    if (queued != INVALID_HANDLE_VALUE) FindCloseChangeNotification(queued);
    if (cancels != INVALID_HANDLE_VALUE) FindCloseChangeNotification(cancels);
}

void TaskQueue::Reap() {
    // Ended entries are moved out under the lock and joined outside it, so other task threads can
    // still take m_lock while a join waits.
    std::vector<std::unique_ptr<Running>> ended;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (it->second->ended) {
                ended.push_back(std::move(it->second));
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& task : ended) task->thread.join();
}

void TaskQueue::TakeCancelRequests() {
    // The request is dropped before it is looked at, so each is acted on once; one for a task not
    // running here, or already asked to stop, just goes.
    for (const std::string& id : m_spool.Ids(SpoolFolder::Cancel)) {
        m_spool.DropCancelRequest(id);
        std::lock_guard<std::mutex> g(m_lock);
        auto found = m_running.find(id);
        if (found == m_running.end() || found->second->stopAsked) continue;
        found->second->stopAsked = true;
        // handler is null before RunTask has created it or after Run returned; stopAsked then
        // makes RunTask call Stop as soon as the handler appears.
        if (found->second->handler) found->second->handler->Stop();
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Task %s cancelled: its handler was asked to stop", W(id));
    }
}

void TaskQueue::RefreshQueued() {
    // Rebuilt from the folder on each call: ids gone from Queued drop out, known ids keep their
    // order without rereading the task file, and only new ids are read.
    std::map<std::string, std::string> fresh;
    for (const std::string& id : m_spool.Ids(SpoolFolder::Queued)) {
        auto known = m_queuedOrder.find(id);
        if (known != m_queuedOrder.end()) {
            fresh.insert(*known);
            continue;
        }
        SpoolTask task;
        m_spool.ReadTask(SpoolFolder::Queued, id, &task, nullptr);
        fresh.emplace(id, task.order);
    }
    m_queuedOrder.swap(fresh);
}

// Picks the smallest (order, id) pair by a linear scan, so two tasks with the same order start by
// id; e.g. ("2","b") goes after ("1","z") and before ("2","c").
bool TaskQueue::NextTask(std::string* id) {
    const std::pair<const std::string, std::string>* next = nullptr;
    for (const auto& entry : m_queuedOrder)
        if (!next || std::tie(entry.second, entry.first) < std::tie(next->second, next->first)) next = &entry;
    if (!next) return false;
    *id = next->first;
    return true;
}

void TaskQueue::StartWhatFits() {
    RefreshQueued();
    while (RunningCount() < m_settings.maxConcurrentTasks) {
        std::string id;
        if (!NextTask(&id)) return;
        // Erased before the claim, so a task whose claim fails is not picked again in this loop.
        m_queuedOrder.erase(id);
        // The rename is the claim: a task cancelled meanwhile is no longer there to take.
        if (m_spool.Move(id, SpoolFolder::Queued, SpoolFolder::Running) != ERROR_SUCCESS) continue;
        // A restart task's pending result, which its new run replaces.
        m_spool.RemoveResult(SpoolFolder::Running, id);
        // Recorded here, by the one thread that claims, so the log keeps the order of the claims.
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource,
                   m_reruns.erase(id) ? u"Task %s claimed to run again after the restart" : u"Task %s claimed", W(id));
        // Launch adds the task to m_running before returning, so the next RunningCount in this
        // loop counts it.
        Launch(id);
    }
}

void TaskQueue::Launch(const std::string& id) {
    // The Running is owned by m_running; the thread gets a raw pointer, which stays valid because
    // only Reap removes entries, and only after ended is set and before joining.
    auto task = std::make_unique<Running>();
    task->id = id;
    Running* raw = task.get();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_running.emplace(id, std::move(task));
    }
    // Set outside the lock; Reap, the only joiner in the loop, runs on this same serving thread,
    // so it never meets the entry without its thread.
    raw->thread = std::thread([this, raw] { RunTask(raw); });
}

void TaskQueue::RunTask(Running* running) {
    // Each task thread joins the multithreaded apartment for the handler's COM calls and leaves it
    // just before marking itself ended.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string id = running->id;
    SpoolTask task;
    std::u16string xml;
    HRESULT hr = S_OK;
    std::vector<TaskParamList::Entry> results;
    // On a read failure hr carries the Win32 error and results stay empty, so the task is recorded
    // as failed without a handler.
    DWORD error = m_spool.ReadTask(SpoolFolder::Running, id, &task, &xml);
    CLSID clsid{};
    IClientTask* handler = nullptr;
    if (error != ERROR_SUCCESS) {
        hr = HRESULT_FROM_WIN32(error);
        LogErrorMessage(LOG_SEVERITY_ERROR, kLogSource, error, u"Task %s cannot be read from the spool", W(id));
    } else {
        // Maps the task's handler name to a class, then creates it; a failure at either step is
        // logged with the message HandlerCreationFailure builds.
        hr = HandlerClass(task.handler, &clsid);
        if (SUCCEEDED(hr)) hr = CreateHandler(clsid, &handler);
        if (FAILED(hr))
            LogMessage(LOG_SEVERITY_ERROR, kLogSource, u"Task %s: %s", W(id), W(HandlerCreationFailure(clsid, hr)));
    }
    if (handler) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            running->handler = handler;
            // A cancel that came before the handler did: Stop before Run still stops the run.
            if (running->stopAsked) handler->Stop();
        }
        // The input list comes from the task's inputs and GUID; the result list starts empty and
        // the handler fills it.
        TaskParamList* inputs = MakeInputs(task.inputs, TaskGuidOf(task));
        TaskParamList* list = TaskParamList::Create();
        // Built with an explicit length, so the XML keeps its exact size even with embedded NULs.
        BSTR text = SysAllocStringLen(xml.data(), static_cast<UINT>(xml.size()));
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Task %s started (handler %s, file %s, task GUID %s)", W(id),
                   W(task.handler), W(task.name), TaskGuidOf(task));
        hr = handler->Run(text, inputs, list);
        SysFreeString(text);
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Cleared under the lock before Release, so a Stop from TakeCancelRequests or StopAll
            // never reaches a released handler.
            running->handler = nullptr;
        }
        handler->Release();
        // Taken rather than copied, since output can be hundreds of megabytes.
        results = list->TakeEntries();
        inputs->Release();
        list->Release();
    }
    const std::string state = StateOf(hr, results);
    // Written inside Running before the move: if the move then fails, Recover finds the header and
    // only does the move.
    error = m_spool.WriteResult(SpoolFolder::Running, id, {state, OutcomeExitCode(hr, results)}, hr, results);
    Clear(results);
    if (error == ERROR_SUCCESS)
        error = m_spool.Move(id, SpoolFolder::Running,
                             state == "pending-reboot" ? SpoolFolder::PendingReboot : SpoolFolder::Finished);
    if (error == ERROR_SUCCESS) {
        char code[16];
        // For example S_OK prints as 0x00000000.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Task %s finished: %s (HRESULT %s)", W(id), W(state), W(code));
    } else {
        // Left running: the next start reports what it finds.
        LogErrorMessage(LOG_SEVERITY_ERROR, kLogSource, error, u"Task %s finished (%s) but its result cannot be kept",
                        W(id), W(state));
    }
    CoUninitialize();
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Set last, after the spool work, so Reap joins a thread with only SetEvent left;
        // m_finished also counts a task whose result could not be kept.
        running->ended = true;
        ++m_finished;
    }
    // Wakes Serve, or StopAll while it waits, to reap this thread.
    SetEvent(m_ended);
}

void TaskQueue::ReportStatus() {
    // Both counts are taken under the lock; m_queuedOrder is read without it since, in this file,
    // only the serving loop's methods touch it.
    size_t running, finished;
    {
        std::lock_guard<std::mutex> g(m_lock);
        running = m_running.size();
        finished = m_finished;
    }
    char line[128];
    std::snprintf(line, sizeof line, "Serving the spool: %zu running, %zu queued, %zu done", running,
                  m_queuedOrder.size(), finished);
    m_status(W(line));
}

bool TaskQueue::StopAll() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& [id, task] : m_running) {
            // stopAsked is set even where no handler exists yet, so a task still setting up calls
            // Stop as soon as its handler is stored.
            task->stopAsked = true;
            if (task->handler) task->handler->Stop();
        }
    }
    // With the default 20000 ms, false comes back after at most about 20 s; each wait is cut to
    // what remains.
    const ULONGLONG deadline = GetTickCount64() + m_settings.stopTimeoutMs;
    for (;;) {
        // Reap runs before the check so threads that already ended leave m_running.
        Reap();
        if (RunningCount() == 0) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Any ended thread wakes the wait early; the loop then reaps and checks again.
        WaitForSingleObject(m_ended, static_cast<DWORD>(deadline - now));
    }
}

}  // namespace hearthline
