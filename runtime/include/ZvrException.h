// The exception family of the runtime and the handlers. Exceptions are allocated with new, thrown
// and caught by pointer, passed on unchanged by re-throws (which extend the location trail) and
// destroyed with Delete() by whoever finally handles them.
#pragma once

#include "ZvrString.h"
#include "win32/types.h"

class CZvrException {
public:
    // Messages made by the format constructor are cut at this many characters.
    static constexpr int kMaxMessageChars = 4096;

    // Location "class::operation".
    CZvrException(LPCWSTR message, LPCWSTR className, LPCWSTR operationName, DWORD osError);
    // Location "line N" of the throw site.
    CZvrException(LPCWSTR message, int line, DWORD osError);
    // Message formatted from `format` and `args`; location "line N".
    template <typename... Args>
    CZvrException(int line, DWORD osError, LPCWSTR format, const Args&... args) : m_osError(osError) {
        hl::FormatArg a[sizeof...(Args) + 1] = {ZvrFormatArg(args)...};
        SetFormattedMessage(format, a, sizeof...(Args));
        SetLineLocation(line);
    }
    CZvrException(const CZvrException&) = delete;
    CZvrException& operator=(const CZvrException&) = delete;

    // The slot order is part of the family's binary contract: GetType, Delete, GetDescription,
    // then the destructor.
    virtual LPCWSTR GetType() const;
    virtual void Delete();
    // Formats the description into the object and returns it; valid while the object lives.
    virtual LPCWSTR GetDescription();
    virtual ~CZvrException();

    LPCWSTR GetMessage() const { return m_message.GetString(); }
    LPCWSTR GetLocation() const { return m_location.GetString(); }
    DWORD GetOSError() const { return m_osError; }

    // Adds "re-throw at class::operation" to the trail and throws the same object again.
    [[noreturn]] static void Rethrow(CZvrException* exception, LPCWSTR className, LPCWSTR operationName);
    // One record in the agent log, source "CZvrException", naming the catching operation.
    void Log(LPCWSTR className, LPCWSTR operationName, DWORD severity);

protected:
    CZvrString m_message;
    CZvrString m_location;
    CZvrString m_description;
    DWORD m_osError = 0;

private:
    void SetFormattedMessage(LPCWSTR format, const hl::FormatArg* args, size_t count);
    void SetLineLocation(int line);
};

// A foreign failure (neither of the family nor a COM error) caught at an operation boundary.
class CZvrUnhandledException : public CZvrException {
public:
    CZvrUnhandledException(LPCWSTR className, LPCWSTR operationName, const void* object);
    LPCWSTR GetType() const override;
    LPCWSTR GetDescription() override;
    ~CZvrUnhandledException() override;

    const void* GetObject() const { return m_object; }

private:
    const void* m_object;
};

// Members that add nothing but their type name.
#define ZVR_DECLARE_EXCEPTION(Name)                            \
    class Name : public CZvrException {                        \
    public:                                                    \
        using CZvrException::CZvrException;                    \
        LPCWSTR GetType() const override { return u"" #Name; } \
        ~Name() override = default;                            \
    }

ZVR_DECLARE_EXCEPTION(ScriptInitializationException);
ZVR_DECLARE_EXCEPTION(ScriptWriteException);
ZVR_DECLARE_EXCEPTION(ScriptImpersonationException);
ZVR_DECLARE_EXCEPTION(ScriptExecutionException);
ZVR_DECLARE_EXCEPTION(ScriptInterpreterNotFoundException);
ZVR_DECLARE_EXCEPTION(CZvrWin32ImpersonationException);
ZVR_DECLARE_EXCEPTION(CZvrWin32ExecuteStoppedException);
