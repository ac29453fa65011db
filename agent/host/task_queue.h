// The agent's runner of spooled tasks: starts them in submission order, up to a number at once,
// each on its own thread with its own handler; stops them when asked; and at its start settles what
// an earlier agent left (a task it was running is reported interrupted, never run again).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handlers/ClientTask.h"
#include "spool.h"

namespace hearthline {

struct TaskQueueSettings {
    DWORD maxConcurrentTasks = 4;
    DWORD stopTimeoutMs = 20000;
};

// HKLM "SOFTWARE\Zenvar\Zenvar Agent\Task Queue": MaxConcurrentTasks (clamped to 1..64) and
// StopTimeoutMs, each a REG_DWORD; the defaults where they are missing.
TaskQueueSettings ReadTaskQueueSettings();

class TaskQueue {
public:
    using StatusSink = std::function<void(const std::u16string&)>;

    TaskQueue(Spool& spool, const TaskQueueSettings& settings, StatusSink status);
    // Joins the threads of tasks that have ended; StopAll must have returned true first, or no task
    // may be running.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // What an earlier agent left: tasks it was running become failed (interrupted), cancelled tasks
    // get their results, cancel requests go; restart tasks pending a reboot are queued to run again.
    void Recover();
    // Runs tasks until `stop` is signalled.
    void Serve(HANDLE stop);
    // Asks every running task to stop and waits up to the stop time-out; true when all have ended.
    bool StopAll();
    size_t RunningCount();

private:
    struct Running {
        std::string id;
        std::thread thread;
        IClientTask* handler = nullptr;  // while Run works; guarded by m_lock
        bool stopAsked = false;
        bool ended = false;
    };

    void Reap();
    void TakeCancelRequests();
    void StartWhatFits();
    bool NextTask(std::string* id);
    void RefreshQueued();
    void Launch(const std::string& id);
    void RunTask(Running* task);
    void ReportStatus();

    Spool& m_spool;
    TaskQueueSettings m_settings;
    StatusSink m_status;
    HANDLE m_ended;  // auto-reset: a task thread has ended
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Running>> m_running;
    std::map<std::string, std::string> m_queuedOrder;             // queued id -> submission order
    std::set<std::string> m_reruns;                               // restart tasks queued again at the start
    size_t m_finished = 0;
};

}  // namespace hearthline
