/*
 * Exceptions are heap objects thrown as pointers and freed through Delete. Each carries a message,
 * a location text and an OS error code. The location is either "Class::Operation" or "line N", and
 * Rethrow appends a line for each rethrow. GetDescription rebuilds its text into m_description on
 * every call, adding the system's text for the error code. The unhandled-exception subclass fixes
 * the code to E_UNEXPECTED and names the object by its address.
 */
#include "ZvrException.h"

#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"

namespace {
// Texts of the operating-system codes in exception descriptions: with the code, in US English.
constexpr DWORD kDescriptionTextFlags = ERROR_TEXT_WITH_CODE;
constexpr LANGID kDescriptionLanguage = 1033;

// Builds the location form "Class::Operation".
CZvrString QualifiedName(LPCWSTR className, LPCWSTR operationName) {
    CZvrString name(className);
    name += u"::";
    name += operationName;
    return name;
}
}  // namespace

CZvrException::CZvrException(LPCWSTR message, LPCWSTR className, LPCWSTR operationName, DWORD osError)
    : m_message(message), m_location(QualifiedName(className, operationName)), m_osError(osError) {}

// Records the location as "line N" instead of a class and operation.
CZvrException::CZvrException(LPCWSTR message, int line, DWORD osError) : m_message(message), m_osError(osError) {
    SetLineLocation(line);
}

CZvrException::~CZvrException() = default;

LPCWSTR CZvrException::GetType() const {
    return u"CZvrException";
}

// Pairs with the throw new CZvrException pattern: the catcher frees the object through this
// method.
void CZvrException::Delete() {
    delete this;
}

// The returned pointer stays valid until the next call or until the object is destroyed, since it
// points into m_description.
LPCWSTR CZvrException::GetDescription() {
    std::u16string osErrorText = GetErrorText(m_osError, kDescriptionTextFlags, kDescriptionLanguage);
    m_description = hl::FormatW(u"%s exception, error: %s, OS error: %ls, at %s", GetType(), m_message.GetString(),
                                osErrorText, m_location.GetString());
    return m_description.GetString();
}

// Extends the same object and throws it again, so a single exception gathers a trail such as
// "A::Op" followed by "re-throw at B::Run".
void CZvrException::Rethrow(CZvrException* exception, LPCWSTR className, LPCWSTR operationName) {
    exception->m_location += u"\r\n\tre-throw at ";
    exception->m_location += QualifiedName(className, operationName);
    throw exception;
}

void CZvrException::Log(LPCWSTR className, LPCWSTR operationName, DWORD severity) {
    LogMessage(severity, u"CZvrException", u"%s::%s(): %s", className, operationName, GetDescription());
}

// A null format leaves the message as it was. The stack buffer holds kMaxMessageChars characters
// plus the terminator.
void CZvrException::SetFormattedMessage(LPCWSTR format, const hl::FormatArg* args, size_t count) {
    if (!format) return;
    WCHAR buffer[kMaxMessageChars + 1];
    hl::VFormatW(buffer, kMaxMessageChars + 1, format, args, count);
    m_message = buffer;
}

void CZvrException::SetLineLocation(int line) {
    m_location = hl::FormatW(u"line %d", line);
}

// The code E_UNEXPECTED is stored as a DWORD like any other OS error.
CZvrUnhandledException::CZvrUnhandledException(LPCWSTR className, LPCWSTR operationName, const void* object)
    : CZvrException(u"Unhandled exception", className, operationName, static_cast<DWORD>(E_UNEXPECTED)),
      m_object(object) {}

CZvrUnhandledException::~CZvrUnhandledException() = default;

LPCWSTR CZvrUnhandledException::GetType() const {
    return u"CZvrUnhandledException";
}

LPCWSTR CZvrUnhandledException::GetDescription() {
    // The description names the object by the low 32 bits of its address, as the agent's readers expect.
    DWORD address = static_cast<DWORD>(reinterpret_cast<uintptr_t>(m_object));
    m_description = hl::FormatW(u"%s exception, error = \"%s\", this = %08X, at %s", GetType(), m_message.GetString(),
                                address, m_location.GetString());
    return m_description.GetString();
}
