/*
 * Tests hl::Win32ErrorFromErrno against a table of errno values and checks that
 * SetLastErrorFromErrno stores the mapped code. Every code the map produces for errno values 0 to
 * 139 must have a system text from FormatMessageW.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "hl/errno_map.h"
#include "win32/core.h"

namespace {

TEST(ErrnoMap, CommonErrnos) {
    struct Case {
        int err;
        DWORD code;
    } cases[] = {
        {0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6}, {ENOMEM, 8}, {EEXIST, 183},
        {ENOSPC, 112}, {EDQUOT, 112}, {EINVAL, 87}, {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {EBUSY, 170},
        {EAGAIN, 170}, {EPIPE, 109}, {EROFS, 19}, {EIO, 1117}, {ELOOP, 1921}, {EMFILE, 4}, {ETIMEDOUT, 1460},
        {EXDEV, 17}, {EILSEQ, 1113}, {ENOEXEC, 193}, {9999, 31},
    };
    // Several errnos share a code: EACCES and EPERM give 5, ENOSPC and EDQUOT give 112, EBUSY and
    // EAGAIN give 170. The unknown 9999 gives 31.
    for (const auto& c : cases) EXPECT_EQ(hl::Win32ErrorFromErrno(c.err), c.code) << c.err;
    hl::SetLastErrorFromErrno(ENOENT);
    EXPECT_EQ(GetLastError(), 2u);
}

// Whatever an errno becomes, callers can describe it.
TEST(ErrnoMap, EveryResultHasAMessage) {
    // Each value in the range, assigned or not, goes through the map, and its code must then have
    // a system text.
    for (int err = 0; err < 140; ++err) {
        DWORD code = hl::Win32ErrorFromErrno(err);
        WCHAR buf[512];
        EXPECT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                 512, nullptr),
                  0u)
            << "errno " << err << " gives " << code;
    }
}

}  // namespace
