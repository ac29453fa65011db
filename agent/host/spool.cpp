/*
 * Keeps tasks as folders in a spool only root can reach: each task is a folder named by a
 * lowercase GUID id holding task.xml, task.json and later a result file, and its state is which
 * spool folder holds it. Open must succeed first, since it fills the folder paths every other
 * method builds on. Submit builds a task inside incoming and then renames the whole folder into
 * queued, and later moves are renames too. File writes go through AtomicFile, so readers see whole
 * files only. A result file is one "state exitCode" line followed by the JSON of
 * WriteResultsAsJson, and a cancel request is an empty file named by the id.
 */
#include "spool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hl/root.h"
#include "hl/strings.h"
#include "hl/trusted_paths.h"
#include "json_reader.h"
#include "qamutility/errortext.h"
#include "qamutility/security_descriptors.h"
#include "result_output.h"

namespace hearthline {

namespace {

constexpr char kSpoolFolder[] = "/var/spool/hearthline";
// Open fills m_paths in this order and FolderPath indexes m_paths by a SpoolFolder's value, so the
// two orders must agree.
constexpr const char16_t* kFolderNames[] = {u"incoming", u"queued", u"running", u"pending-reboot", u"finished", u"cancel"};
// Root's alone from the first moment: folders 0700, files 0600.
constexpr char16_t kFolderSecurity[] = u"O:SYG:SYD:P(A;OICI;FA;;;SY)";
constexpr char16_t kFileSecurity[] = u"O:SYG:SYD:P(A;;FRFW;;;SY)";

std::u16string Wide(const std::string& utf8) { return hl::Utf8ToUtf16(utf8); }

// Writes a file under a temporary name beside it, flushes it to the disk and renames it into place
// (replacing what was there): a reader sees the old file or the whole new one, never a part.
class AtomicFile {
public:
    // The data goes to path + ".tmp" first; a failed open is only recorded, so Put writes nothing
    // and Commit returns that error.
    explicit AtomicFile(const std::u16string& path) : m_path(path), m_temp(path + u".tmp") {
        qam::LocalSecurityDescriptor security(qam::SecurityDescriptorFromSddl(kFileSecurity));
        m_file = CreateFileW(m_temp.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) m_error = GetLastError();
    }
    ~AtomicFile() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        // Unless Commit succeeded the temporary file is deleted, so a failed or abandoned write
        // leaves the old file as it was.
        if (!m_committed) DeleteFileW(m_temp.c_str());
    }
    void Put(std::string_view bytes) {
        DWORD written = 0;
        // Once an error is recorded, later pieces are dropped and the first error is the one kept.
        if (m_error == ERROR_SUCCESS && !WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            m_error = GetLastError();
    }
    // Flush, close, then rename: the renamed file already holds all its bytes on disk, and the
    // handle is no longer open under the temporary name when it moves.
    DWORD Commit() {
        if (m_error == ERROR_SUCCESS && !FlushFileBuffers(m_file)) m_error = GetLastError();
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        if (m_error == ERROR_SUCCESS &&
            !MoveFileExW(m_temp.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            m_error = GetLastError();
        // Set only on success; the destructor relies on it to decide whether to delete the
        // temporary file.
        m_committed = m_error == ERROR_SUCCESS;
        return m_error;
    }

private:
    std::u16string m_path, m_temp;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS;
    bool m_committed = false;
};

// With empty bytes this makes an empty file, which is what RequestCancel relies on.
DWORD WriteWhole(const std::u16string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Put(bytes);
    return file.Commit();
}

// The whole file, up to `limit` bytes (more is an error).
DWORD ReadWhole(const std::u16string& path, std::string* bytes, size_t limit = 64u << 20) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes->append(buffer, got);
        if (bytes->size() > limit) {
            error = ERROR_FILE_TOO_LARGE;
            break;
        }
    }
    CloseHandle(file);
    return error;
}

std::string EscapedString(const std::string& utf8) {
    std::string out = "\"";
    AppendJsonEscaped(&out, utf8);
    return out + "\"";
}

// One JSON object and a newline, inputs as two-element arrays: an input A=1 becomes ["A", "1"].
// ParseDescription reads this shape back.
std::string DescriptionJson(const SpoolTask& task) {
    std::string json = "{\"id\": " + EscapedString(task.id) + ", \"order\": " + EscapedString(task.order) +
                       ", \"handler\": " + EscapedString(task.handler) + ", \"name\": " + EscapedString(task.name) +
                       ", \"taskGuid\": " + EscapedString(hl::Utf16ToUtf8(task.taskGuid)) + ", \"inputs\": [";
    for (size_t i = 0; i < task.inputs.size(); ++i)
        json += (i ? ", [" : "[") + EscapedString(hl::Utf16ToUtf8(task.inputs[i].first)) + ", " +
                EscapedString(hl::Utf16ToUtf8(task.inputs[i].second)) + "]";
    return json + "]}\n";
}

// Fails on text that is not a JSON object or on an input that is not a pair; a missing inputs
// member means no inputs. Inputs are cleared first so a reused SpoolTask keeps none of its old
// ones.
bool ParseDescription(const std::string& text, SpoolTask* task) {
    JsonValue json;
    if (!ParseJson(text, &json) || json.kind != JsonValue::Kind::Object) return false;
    task->id = json.String("id");
    task->order = json.String("order");
    task->handler = json.String("handler");
    task->name = json.String("name");
    task->taskGuid = Wide(json.String("taskGuid"));
    task->inputs.clear();
    auto inputs = json.members.find("inputs");
    if (inputs == json.members.end()) return true;
    for (const JsonValue& pair : inputs->second.items) {
        if (pair.items.size() != 2) return false;
        task->inputs.emplace_back(Wide(pair.items[0].text), Wide(pair.items[1].text));
    }
    return true;
}

std::string NewTaskId() {
    GUID guid;
    CoCreateGuid(&guid);
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    // StringFromGUID2 writes the GUID in braces; starting one character in and taking 36 drops
    // both, and the lowercasing below makes the id pass IsTaskId.
    std::string id = hl::Utf16ToUtf8(std::u16string(text + 1, 36));
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return id;
}

std::string SubmissionOrder() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    char text[24];
    // FILETIME counts 100-nanosecond ticks; padding to 20 digits, enough for any 64-bit value,
    // makes comparing two orders as text match comparing them as numbers.
    std::snprintf(text, sizeof text, "%020llu",
                  (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return text;
}

TaskParamList::Entry Entry(const char16_t* name, const char16_t* type, VARIANT value) {
    return TaskParamList::Entry{name, type, value};
}

}  // namespace

// Accepts only the form NewTaskId makes: 36 characters, dashes at offsets 8, 13, 18 and 23,
// lowercase hex elsewhere. Locate checks it before building a path from an id, and it keeps a
// 40-character "id.tmp" file in the cancel folder out of Ids.
bool IsTaskId(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Spool::~Spool() {
    for (HANDLE h : m_held) CloseHandle(h);
}

std::string Spool::Location() { return hl::RootedPath(kSpoolFolder); }

bool Spool::Open(std::string* error) {
    qam::LocalSecurityDescriptor security(qam::SecurityDescriptorFromSddl(kFolderSecurity));
    const std::string root = Location();
    std::u16string held;
    // The spool folder first, then each of its folders; each is opened through OpenTrustedFolder
    // and its handle kept until the Spool is destroyed, including after an Open that fails
    // partway.
    std::vector<std::u16string> names{Wide(root)};
    for (const char16_t* name : kFolderNames) names.push_back(Wide(root) + u"/" + name);
    for (const std::u16string& name : names) {
        HANDLE h = hl::OpenTrustedFolder(name.c_str(), security.Attributes(), TRUE, &held);
        if (!h) {
            const DWORD code = GetLastError();
            *error = code == ERROR_ACCESS_DENIED
                         ? "the spool folder '" + hl::Utf16ToUtf8(name) +
                               "' is refused: it (or a folder above it) is not root's alone, or is a link"
                         : "cannot open the spool folder '" + hl::Utf16ToUtf8(name) +
                               "': " + hl::Utf16ToUtf8(GetErrorText(code, ERROR_TEXT_WITH_CODE, 1033));
            return false;
        }
        m_held.push_back(h);
        // The spool folder itself is only held; its folders are reached through their own handles.
        if (m_held.size() > 1) m_paths.push_back(held);
    }
    return true;
}

std::u16string Spool::FolderPath(SpoolFolder folder) const { return m_paths[static_cast<size_t>(folder)]; }

std::u16string Spool::TaskPath(SpoolFolder folder, const std::string& id) const {
    return FolderPath(folder) + u"/" + Wide(id);
}

DWORD Spool::Submit(SpoolTask* task, const std::u16string& xml) {
    task->id = NewTaskId();
    task->order = SubmissionOrder();
    // Incoming is never reported by Locate, and the folder is renamed into queued only once both
    // files are complete; if a step fails, the partial folder stays in incoming.
    const std::u16string folder = TaskPath(SpoolFolder::Incoming, task->id);
    qam::LocalSecurityDescriptor security(qam::SecurityDescriptorFromSddl(kFolderSecurity));
    if (!CreateDirectoryW(folder.c_str(), security.Attributes())) return GetLastError();
    DWORD error = WriteWhole(folder + u"/task.xml", hl::Utf16ToUtf8(xml));
    if (error == ERROR_SUCCESS) error = WriteWhole(folder + u"/task.json", DescriptionJson(*task));
    if (error == ERROR_SUCCESS) error = Move(task->id, SpoolFolder::Incoming, SpoolFolder::Queued);
    return error;
}

// A missing folder gives an empty list. Names that are not task ids are skipped, and the sort is
// by id text, not by submission order.
std::vector<std::string> Spool::Ids(SpoolFolder folder) const {
    std::vector<std::string> ids;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((FolderPath(folder) + u"/*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return ids;
    do {
        std::string name = hl::Utf16ToUtf8(found.cFileName);
        if (IsTaskId(name)) ids.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Spool::Holds(SpoolFolder folder, const std::string& id) const {
    return GetFileAttributesW(TaskPath(folder, id).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One rename moves the whole task folder and never replaces an existing target. A missing path is
// reported as ERROR_FILE_NOT_FOUND, so callers test one code for a task that is not in from.
DWORD Spool::Move(const std::string& id, SpoolFolder from, SpoolFolder to) {
    if (MoveFileExW(TaskPath(from, id).c_str(), TaskPath(to, id).c_str(), MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
}

// xml may be null to read the description alone. task->id is set from the argument even on
// failure, overriding any id in task.json.
DWORD Spool::ReadTask(SpoolFolder folder, const std::string& id, SpoolTask* task, std::u16string* xml) const {
    std::string description, document;
    const std::u16string path = TaskPath(folder, id);
    DWORD error = ReadWhole(path + u"/task.json", &description);
    if (error == ERROR_SUCCESS && !ParseDescription(description, task)) error = ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS && xml && (error = ReadWhole(path + u"/task.xml", &document)) == ERROR_SUCCESS)
        *xml = Wide(document);
    task->id = id;
    return error;
}

// The header line comes first, so state "cancelled" with exit code 1 writes "cancelled 1\n"; the
// JSON then streams into the same temporary file, and Commit replaces any earlier result in one
// step.
DWORD Spool::WriteResult(SpoolFolder folder, const std::string& id, const ResultHeader& header, HRESULT hr,
                         const std::vector<TaskParamList::Entry>& results) {
    AtomicFile file(TaskPath(folder, id) + u"/result");
    file.Put(header.state + " " + std::to_string(header.exitCode) + "\n");
    WriteResultsAsJson(hr, results, [&](std::string_view piece) { file.Put(piece); });
    return file.Commit();
}

HANDLE Spool::OpenResult(SpoolFolder folder, const std::string& id) const {
    return CreateFileW((TaskPath(folder, id) + u"/result").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads one block of at most 63 bytes: "cancelled 1\n{..." gives state cancelled and exit code 1.
// A block without a space before a newline fails, and a code that is not a number reads as 0.
bool Spool::ReadResultHeader(SpoolFolder folder, const std::string& id, ResultHeader* header) const {
    HANDLE file = OpenResult(folder, id);
    if (file == INVALID_HANDLE_VALUE) return false;
    char line[64];
    DWORD got = 0;
    const bool read = ReadFile(file, line, sizeof line - 1, &got, nullptr);
    CloseHandle(file);
    if (!read) return false;
    std::string text(line, got);
    const size_t space = text.find(' '), end = text.find('\n');
    if (space == std::string::npos || end == std::string::npos || space > end) return false;
    header->state = text.substr(0, space);
    header->exitCode = std::atoi(text.substr(space + 1, end - space - 1).c_str());
    return true;
}

void Spool::RemoveResult(SpoolFolder folder, const std::string& id) {
    DeleteFileW((TaskPath(folder, id) + u"/result").c_str());
}

// Copies the result without its header line, so out gets only the JSON; returns true only when a
// header line ended somewhere in the file.
bool Spool::CopyResult(SpoolFolder folder, const std::string& id, FILE* out) const {
    HANDLE file = OpenResult(folder, id);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    bool header = true;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        size_t from = 0;
        if (header) {
            const char* end = static_cast<const char*>(std::memchr(buffer, '\n', got));
            if (!end) continue;  // a header longer than a block is no header the agent wrote
            from = static_cast<size_t>(end - buffer) + 1;
            header = false;
        }
        std::fwrite(buffer + from, 1, got - from, out);
    }
    CloseHandle(file);
    return !header;
}

bool Spool::Locate(const std::string& id, SpoolFolder* folder, std::string* state) const {
    if (!IsTaskId(id)) return false;
    // In the order a task moves through them; a second look finds one that moved back from
    // pending-reboot to running meanwhile.
    constexpr SpoolFolder kOrder[] = {SpoolFolder::Incoming, SpoolFolder::Queued, SpoolFolder::Running,
                                      SpoolFolder::PendingReboot, SpoolFolder::Finished};
    for (int pass = 0; pass < 2; ++pass) {
        for (SpoolFolder f : kOrder) {
            if (f == SpoolFolder::Incoming || !Holds(f, id)) continue;
            *folder = f;
            ResultHeader header;
            if (f == SpoolFolder::Queued) *state = "queued";
            else if (f == SpoolFolder::Running) *state = "running";
            else if (f == SpoolFolder::PendingReboot) *state = "pending-reboot";
            // A task cancelled before it started has its result written just after its move.
            else *state = ReadResultHeader(f, id, &header) ? header.state : "cancelled";
            return true;
        }
    }
    return false;
}

// The request is an empty file named by the id in the cancel folder; DropCancelRequest deletes it.
DWORD Spool::RequestCancel(const std::string& id) { return WriteWhole(TaskPath(SpoolFolder::Cancel, id), {}); }

void Spool::DropCancelRequest(const std::string& id) { DeleteFileW(TaskPath(SpoolFolder::Cancel, id).c_str()); }

// Builds a failed outcome in the shape handler results take: @Success false plus an exception type
// and text. The BSTRs are allocated here and belong to the entries, so the caller must clear the
// values.
std::vector<TaskParamList::Entry> AgentFailure(const std::u16string& exceptionType, const std::u16string& text) {
    VARIANT success, type, message;
    VariantInit(&success);
    success.vt = VT_BOOL;
    success.boolVal = VARIANT_FALSE;
    VariantInit(&type);
    type.vt = VT_BSTR;
    type.bstrVal = SysAllocStringLen(exceptionType.data(), static_cast<UINT>(exceptionType.size()));
    VariantInit(&message);
    message.vt = VT_BSTR;
    message.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    std::vector<TaskParamList::Entry> results;
    results.push_back(Entry(u"@Success", u"System.Boolean", success));
    results.push_back(Entry(u"@ExceptionType", u"System.String", type));
    results.push_back(Entry(u"@Exception", u"System.String", message));
    return results;
}

std::vector<TaskParamList::Entry> CancelledBeforeStart() {
    return AgentFailure(u"TaskStoppedException", u"The task was cancelled before it started.");
}

// Looks for an @InProgress entry, name matched without regard to case, whose value is the text
// REBOOT in any case; each copied value is cleared whatever it held.
bool AwaitsReboot(const std::vector<TaskParamList::Entry>& results) {
    for (const TaskParamList::Entry& e : results) {
        if (_wcsicmp(e.name.c_str(), u"@InProgress") != 0) continue;
        // The list may keep a short text narrow: read it back as the value it stands for.
        VARIANT value;
        VariantInit(&value);
        const bool reboot = SUCCEEDED(TaskParamList::CopyValue(e, &value)) && value.vt == VT_BSTR && value.bstrVal &&
                            _wcsicmp(value.bstrVal, u"REBOOT") == 0;
        VariantClear(&value);
        if (reboot) return true;
    }
    return false;
}

}  // namespace hearthline
