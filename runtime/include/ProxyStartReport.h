// The one message the output proxy sends of its own: that the command it was given could not be
// started, and the Win32 error why. It is the first message on the error pipe, a NUL byte followed
// by the error in decimal digits and nothing else. The proxy sends a NUL that begins the command's
// own error output as a message by itself, so nothing a command that ran prints ever takes this
// form, and the agent tells a command that never started from one that ran and failed without
// taking any exit code for the report.
#pragma once

#include <cstddef>
#include <string>

#include "win32/types.h"

namespace proxy_report {

constexpr size_t kLongestReport = 11;  // the NUL and the ten digits of the largest DWORD

inline std::string StartFailure(DWORD error) { return std::string(1, '\0') + std::to_string(error); }

// True when `message`, the first on the error pipe, is the report; `error` then holds its error.
inline bool ReadStartFailure(const BYTE* message, size_t size, DWORD* error) {
    if (size < 2 || size > kLongestReport || message[0] != 0) return false;
    unsigned long long value = 0;
    for (size_t i = 1; i < size; ++i) {
        if (message[i] < '0' || message[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(message[i] - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *error = static_cast<DWORD>(value);
    return true;
}

}  // namespace proxy_report
