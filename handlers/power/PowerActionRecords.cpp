/*
 * Finds and removes restart records that have grown old. RecordNames collects the prefixed value
 * names of the records key. PurgeOldPowerActionRecords then reads each name with
 * ReadPowerActionRecord, parses its time text and deletes the records at or before the cutoff. All
 * names are collected before any delete, so the deletes cannot shift the indexes being enumerated.
 */
#include "PowerActionRecords.h"

#include <vector>

#include "PowerActionTime.h"
#include "qamutility/agentlog.h"
#include "win32/registry.h"

namespace {

// The longest value name the registry holds, with its NUL.
constexpr DWORD kMaxValueName = 16384;

std::vector<std::u16string> RecordNames(HKEY records) {
    std::vector<std::u16string> names;
    std::u16string name(kMaxValueName, u'\0');
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites cch with the name's length, so the full buffer size is set
        // again for each index. An index that fails for another reason is skipped, and the loop
        // goes on.
        DWORD cch = kMaxValueName;
        LSTATUS rc = RegEnumValueW(records, index, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        std::u16string found(name.data(), cch);
        // Case matters here: only the handler's own spelling marks its records.
        if (found.compare(0, std::char_traits<char16_t>::length(kPowerActionRecordPrefix), kPowerActionRecordPrefix) == 0)
            names.push_back(found);
    }
    return names;
}

}  // namespace

bool ReadPowerActionRecord(HKEY records, const std::u16string& name, std::u16string* text) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(records, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return false;
    // The buffer holds one WCHAR more than the stored size and starts zero-filled, so a value
    // stored without its terminator still ends in a NUL. c_str() below cuts the text at the first
    // NUL. A value of another type gives empty text and true.
    std::u16string data(size / sizeof(WCHAR) + 1, u'\0');
    size = static_cast<DWORD>(data.size() * sizeof(WCHAR));
    rc = RegQueryValueExW(records, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS) return rc == ERROR_MORE_DATA;
    text->clear();
    if (type == REG_SZ || type == REG_EXPAND_SZ) text->assign(data.c_str());
    return true;
}

void PurgeOldPowerActionRecords(HKEY records, const SYSTEMTIME& now, unsigned hours) {
    const FILETIME cutoff = FileTimeHoursBefore(now, hours);
    for (const std::u16string& name : RecordNames(records)) {
        std::u16string text;
        SYSTEMTIME initiated;
        FILETIME at;
        // The loop keeps records it cannot read or parse, and records later than the cutoff. A
        // time equal to the cutoff is removed: with hours 24, a record from exactly 24 hours
        // before now goes.
        if (!ReadPowerActionRecord(records, name, &text) || !ParsePowerActionTime(text, &initiated) ||
            !SystemTimeToFileTime(&initiated, &at) || CompareFileTime(&at, &cutoff) > 0)
            continue;
        RegDeleteValueW(records, name.c_str());
        LogMessage(LOG_SEVERITY_INFORMATION, u"Hearth Line", u"Shutdown Task Handler: Old power action initiated at %ls was removed",
                   LocaleDateTimeText(initiated).c_str());
    }
}
