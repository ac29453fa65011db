// CZvrIoHandler: collects the standard output and standard error of a command run through the
// agent's desktop proxy. It makes two uniquely named pipes, waits for the proxy to connect to both and
// drains them into two UTF-16 text streams that its owner reads when the process has ended.
#pragma once

#include "ZvrStream.h"
#include "win32/types.h"

class CZvrIoHandler {
public:
    static constexpr size_t kNameChars = 1024;

    CZvrIoHandler();
    CZvrIoHandler(const CZvrIoHandler&) = delete;
    CZvrIoHandler& operator=(const CZvrIoHandler&) = delete;
    virtual ~CZvrIoHandler();

    void CreatePipes();
    // Waits until the proxy has connected to both pipes. `proxy` is the proxy's process: a proxy that
    // ends before it has connected ends the wait with a failure instead of leaving it hanging.
    void DoPostExecuteForProxy(HANDLE proxy);
    void ReadPipeData();
    void ReadProxyPipeData(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text);
    void DestroyPipes();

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
};
