// The module's classes, in the order registration and lookup walk them.
#pragma once

#include "AtlDllModule.h"

// Four entries and the terminating null entry.
extern _ATL_OBJMAP_ENTRY g_objectMap[];
