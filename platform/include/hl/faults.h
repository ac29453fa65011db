// Fault-injection seam: makes the next call(s) of a named API fail with a given Win32 error, for
// failures Linux cannot produce on demand (a sharing violation, a denied mutex creation). Only tests
// arm it; the cost in production is one relaxed atomic load per instrumented call.
#pragma once

#include <cstdint>

namespace hl {

// Arms `count` failures of `api` (its Win32 name, e.g. "CreateMutexW") with `error`.
void InjectFault(const char* api, uint32_t error, int count = 1);
void ClearFaults();
// Tick-count seam: GetTickCount reads `offset` milliseconds ahead of the clock (0 turns it off), so
// a test can stand just before the 32-bit count's wrap.
void SetTickCountOffset(uint32_t offset);
uint32_t TickCountOffset();
// Called by the layer at the top of an instrumented API: true (and the error) when a fault fires.
bool TakeFault(const char* api, uint32_t* error);

}  // namespace hl
