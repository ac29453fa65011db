#include "qamutility/synch.h"

namespace {
// Unlock sets this as the last wait result, so a result seen after a release is not mistaken for
// a wait of the current owner.
constexpr DWORD kReleasedWaitResult = 0xFEFEFEFE;
}  // namespace

CriticalSection::CriticalSection() {
    InitializeCriticalSectionAndSpinCount(&m_section, kSpinCount);
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&m_section);
}

bool CriticalSection::Lock() {
    EnterCriticalSection(&m_section);
    return true;
}

bool CriticalSection::Unlock() {
    LeaveCriticalSection(&m_section);
    return true;
}

SynchObject::~SynchObject() {
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

bool SynchObject::Lock() {
    return Wait(INFINITE);
}

bool SynchObject::Wait(DWORD timeout) {
    return WaitForSingleObject(m_handle, timeout) == WAIT_OBJECT_0;
}

SynchMutex::SynchMutex(bool initialOwner, LPCWSTR name, LPSECURITY_ATTRIBUTES security) : SynchObject(nullptr) {
    m_handle = CreateMutexW(security, initialOwner, name);
    if (!m_handle) {
        m_lastError = GetLastError();
        // Another account created it and we may not: take the right to wait, which is all that a
        // shared lock needs.
        if (m_lastError == ERROR_ACCESS_DENIED) {
            m_handle = OpenMutexW(SYNCHRONIZE, FALSE, name);
            if (!m_handle) m_lastError = GetLastError();
        }
    } else if (initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
        m_ownerThreadId = GetCurrentThreadId();
    }
}

bool SynchMutex::Wait(DWORD timeout) {
    m_lastWaitResult = WaitForSingleObject(m_handle, timeout);
    if (m_lastWaitResult != WAIT_OBJECT_0 && m_lastWaitResult != WAIT_ABANDONED) return false;
    m_ownerThreadId = GetCurrentThreadId();
    return true;
}

bool SynchMutex::Unlock() {
    m_ownerThreadId = 0;
    m_lastWaitResult = kReleasedWaitResult;
    return ReleaseMutex(m_handle) != FALSE;
}

void AttachableMutex::Attach(HANDLE mutex) {
    if (m_handle && m_handle != mutex) CloseHandle(m_handle);
    m_handle = mutex;
    m_ownerThreadId = 0;
    m_lastWaitResult = 0;
    m_lastError = 0;
}

HANDLE AttachableMutex::Detach() {
    HANDLE mutex = m_handle;
    m_handle = nullptr;
    m_ownerThreadId = 0;
    return mutex;
}

void SynchHandle::Attach(HANDLE handle) {
    if (m_handle && m_handle != handle) CloseHandle(m_handle);
    m_handle = handle;
}
