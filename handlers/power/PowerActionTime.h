// The times of restart records: written as local time text, read back for the age check and shown
// in the user's locale.
#pragma once

#include <string>

#include "windows.h"

// "%04d-%02d-%02d %02d:%02d:%02d" of the time.
std::u16string PowerActionTimeText(const SYSTEMTIME& time);
// The time that such a text names; false when the text is not one or names no valid time.
bool ParsePowerActionTime(const std::u16string& text, SYSTEMTIME* time);
// The user locale's date and time joined by one space.
std::u16string LocaleDateTimeText(const SYSTEMTIME& time);
// The time moved back by whole hours, on the FILETIME scale.
FILETIME FileTimeHoursBefore(const SYSTEMTIME& time, unsigned hours);
