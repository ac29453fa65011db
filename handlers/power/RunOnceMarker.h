// The boot marker of a restart task: a value named by the task GUID in a volatile key, which the
// platform discards at every restart. A marker that can be read means the machine has not
// restarted since it was written.
#pragma once

#include "windows.h"

// True when no marker of that name could be read and one has now been written (the machine
// restarted since any earlier marker); false when one exists, or when a key could not be made
// (logged under "QamUtility").
bool SetRunOnceMarker(LPCWSTR taskGuid);
// Deletes the marker; a missing marker or key is no failure.
void RemoveRunOnceMarker(LPCWSTR taskGuid);
