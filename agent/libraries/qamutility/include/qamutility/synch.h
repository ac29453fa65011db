// The utility library's locks. They never throw: results, a null handle and the recorded last
// error tell the caller what happened.
#pragma once

#include "win32/sync.h"

class SynchBase {
public:
    virtual ~SynchBase() = default;
    // True when the lock is held afterwards.
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
};

// A re-entrant in-process lock.
class CriticalSection : public SynchBase {
public:
    static constexpr DWORD kSpinCount = 4000;

    CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() override;

    bool Lock() override;
    bool Unlock() override;

private:
    CRITICAL_SECTION m_section;
};

// A lock over a waitable handle, which it owns and closes.
class SynchObject : public SynchBase {
public:
    explicit SynchObject(HANDLE handle = nullptr) : m_handle(handle) {}
    SynchObject(const SynchObject&) = delete;
    SynchObject& operator=(const SynchObject&) = delete;
    ~SynchObject() override;

    // Wait(INFINITE).
    bool Lock() override;
    // True only when the object was signalled (an abandoned mutex does not count here).
    virtual bool Wait(DWORD timeout);

    HANDLE GetHandle() const { return m_handle; }

protected:
    HANDLE m_handle;
};

// Waits on any waitable handle (a process, an event); there is nothing to unlock.
class SynchHandle : public SynchObject {
public:
    using SynchObject::SynchObject;
    bool Unlock() override { return true; }
    // Takes ownership of `handle`, closing the one held before.
    void Attach(HANDLE handle);
};

// A named mutex, shared between processes. A creator without the right to create it gets the
// existing mutex with the right to wait only; when neither works the handle is null and
// GetLastErrorCode() says why.
class SynchMutex : public SynchObject {
public:
    SynchMutex(bool initialOwner, LPCWSTR name, LPSECURITY_ATTRIBUTES security = nullptr);
    ~SynchMutex() override = default;

    bool Lock() override { return Wait(INFINITE); }
    bool Unlock() override;
    // Signalled and abandoned both count as acquired and make this thread the owner.
    bool Wait(DWORD timeout) override;

    DWORD GetOwnerThreadId() const { return m_ownerThreadId; }
    DWORD GetLastWaitResult() const { return m_lastWaitResult; }
    DWORD GetLastErrorCode() const { return m_lastError; }

protected:
    // Holds no mutex until one is attached.
    SynchMutex() : SynchObject(nullptr) {}

    DWORD m_ownerThreadId = 0;
    DWORD m_lastWaitResult = 0;
    DWORD m_lastError = 0;
};

// A SynchMutex over a mutex handle obtained elsewhere, which it then owns.
class AttachableMutex : public SynchMutex {
public:
    AttachableMutex() = default;
    explicit AttachableMutex(HANDLE mutex) { Attach(mutex); }

    // Takes ownership of `mutex`, closing the one held before.
    void Attach(HANDLE mutex);
    // Gives the handle up without closing it.
    HANDLE Detach();
};

// Holds a lock for a scope: takes it on construction and releases it on the way out, unless it
// was already released.
class ScopedSynchLock {
public:
    explicit ScopedSynchLock(SynchBase& lock) : m_lock(lock.Lock() ? &lock : nullptr) {}
    ScopedSynchLock(const ScopedSynchLock&) = delete;
    ScopedSynchLock& operator=(const ScopedSynchLock&) = delete;
    ~ScopedSynchLock() { Unlock(); }

    bool IsLocked() const { return m_lock != nullptr; }
    // Releases now and forgets the lock.
    void Unlock() {
        if (!m_lock) return;
        SynchBase* lock = m_lock;
        m_lock = nullptr;
        lock->Unlock();
    }

private:
    SynchBase* m_lock;
};
