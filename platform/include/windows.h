// The Win32 subset that the system calls, offered by the platform layer.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/core.h"
#include "win32/format.h"
#include "win32/sync.h"
#include "win32/registry.h"
#include "win32/com.h"
#include "win32/evntrace.h"
#include "win32/objbase.h"
#include "win32/resources.h"
#include "win32/typelib.h"
#include "win32/files.h"
#include "win32/security.h"
#include "win32/lsa.h"
#include "win32/msxml.h"
#include "win32/wincrypt.h"
