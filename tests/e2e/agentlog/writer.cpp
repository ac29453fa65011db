// One agent process of the concurrent-log test: waits for the start gate (a named mutex the test
// holds until every writer runs), then writes COUNT records "writer ID record N" under the source
// "writerID" as fast as it can.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qamutility/agentlog.h"
#include "win32/sync.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: agentlog_e2e_writer ID COUNT START-MUTEX\n");
        return 64;
    }
    int id = std::atoi(argv[1]);
    int count = std::atoi(argv[2]);
    std::u16string gateName(argv[3], argv[3] + std::char_traits<char>::length(argv[3]));
    HANDLE gate = OpenMutexW(SYNCHRONIZE, FALSE, gateName.c_str());
    if (!gate) return 2;
    DWORD waited = WaitForSingleObject(gate, 30000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return 3;
    ReleaseMutex(gate);
    CloseHandle(gate);
    std::u16string source = hl::FormatW(u"writer%d", id);
    for (int n = 0; n < count; ++n) LogMessage(LOG_SEVERITY_INFORMATION, source.c_str(), u"writer %d record %d", id, n);
    return 0;
}
