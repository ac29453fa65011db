// CZvrIoHandler: collects the standard output and standard error of a command run through the
// agent's desktop proxy. It makes two uniquely named pipes, waits for the proxy to connect to both and
// drains them into two UTF-16 text streams that its owner reads when the process has ended.
#pragma once

#include <functional>

#include "ZvrStream.h"
#include "win32/types.h"

// The first bytes of a character whose rest has not come through the pipe yet: fewer than the
// longest character of any locale the agent runs in.
struct ZvrPendingCharacter {
    BYTE bytes[8];
    int size = 0;
};

class CZvrIoHandler {
public:
    static constexpr size_t kNameChars = 1024;

    CZvrIoHandler();
    CZvrIoHandler(const CZvrIoHandler&) = delete;
    CZvrIoHandler& operator=(const CZvrIoHandler&) = delete;
    virtual ~CZvrIoHandler();

    void CreatePipes();
    // Waits until the proxy has connected to both pipes. `proxy` is the proxy's process: a proxy that
    // ends before it has connected ends the wait with a failure instead of leaving it hanging. The
    // wait goes in slices of `sliceMs`, and `sliceEnded`, called after each, may end it by raising
    // (a stop): a proxy that is held stopped neither connects nor ends.
    void DoPostExecuteForProxy(HANDLE proxy, DWORD sliceMs = INFINITE, const std::function<void()>& sliceEnded = {});
    // Takes what the pipes hold without ever waiting for more. Bytes that make no character become
    // U+FFFD, one for each; those that may begin one wait for the next message, or, once the proxy
    // has closed the pipe, become U+FFFD as well.
    void ReadPipeData();
    void ReadProxyPipeData(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text);
    void DestroyPipes();
    // True when the proxy reported, instead of any output, that the command could not be started;
    // `error` then holds why.
    bool GetStartFailure(DWORD* error) const;

    // The names end with the blank that separates them on the proxy's command line.
    const WCHAR* GetOutputPipeName() const { return m_outputPipeName; }
    const WCHAR* GetErrorPipeName() const { return m_errorPipeName; }
    HANDLE GetOutputPipe() const { return m_outputPipe; }
    HANDLE GetErrorPipe() const { return m_errorPipe; }
    CZvrMemoryStream& GetOutputText() { return m_outputText; }
    CZvrMemoryStream& GetErrorText() { return m_errorText; }

private:
    WCHAR m_outputPipeName[kNameChars];
    WCHAR m_errorPipeName[kNameChars];
    HANDLE m_outputPipe;
    HANDLE m_errorPipe;
    CZvrWin32PipeStream m_outputPipeStream;
    CZvrWin32PipeStream m_errorPipeStream;
    CZvrMemoryStream m_outputText;
    CZvrMemoryStream m_errorText;
    ZvrPendingCharacter m_outputPending;
    ZvrPendingCharacter m_errorPending;
    bool m_errorPipeLooked = false;  // its first message has been looked at for the proxy's report
    bool m_commandNotStarted = false;
    DWORD m_startFailure = 0;

    bool TakeStartReport();
};
