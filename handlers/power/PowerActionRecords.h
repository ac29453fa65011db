// The restart records under "Task Management": one REG_SZ value per restart task, named
// "PowerActionInitiated_" and the task GUID, holding the local time the restart was initiated.
#pragma once

#include <string>

#include "windows.h"

inline constexpr WCHAR kPowerActionRecordPrefix[] = u"PowerActionInitiated_";

// The record's text; false when there is no value of that name.
bool ReadPowerActionRecord(HKEY records, const std::u16string& name, std::u16string* text);
// Removes every record whose time is not later than `hours` before `now`, logging each; records
// whose content is no time stay.
void PurgeOldPowerActionRecords(HKEY records, const SYSTEMTIME& now, unsigned hours);
