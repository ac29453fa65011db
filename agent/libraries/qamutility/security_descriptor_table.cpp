/*
 * Builds the process-wide table of security attributes from fixed SDDL texts, plus three SIDs
 * parsed from string form. It is built once, under the shared singleton life cycle at default
 * priority. Each descriptor and SID is allocated by its conversion call and released with
 * LocalFree when the singleton is destroyed at unload.
 */
#include "qamutility/security_descriptors.h"
#include "qamutility/singleton.h"

namespace qam {

namespace {

// Text(i) returns the string behind m_attributes[i], so the order here fixes each entry's index.
constexpr LPCWSTR kTexts[SecurityDescriptorTable::kEntries] = {
    u"O:SYD:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)",
    u"O:SYD:P(A;;0x101FFFFF;;;SY)",
    u"O:BAD:P(A;;0x101FFFFF;;;WD)",
    u"D:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)",
    u"O:SYD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)",
    u"O:BAD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)",
    u"O:SYD:P(A;;0x80020000;;;WD)",
    u"O:SYD:P(A;;0x101FFFFF;;;WD)",
    u"O:SYD:(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)S:(ML;;NW;;;LW)",
    u"S:(ML;;NW;;;LW)",
    u"O:SYD:(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)",
    u"O:SYD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x80020000;;;WD)",
};

constexpr LPCWSTR kLabels[3] = {u"S-1-16-4096", u"S-1-16-8192", u"S-1-16-12288"};

using TableSingleton = Singleton<SecurityDescriptorTable, SINGLETON_PRIORITY_DEFAULT>;

}  // namespace

SecurityDescriptorTable& SecurityDescriptorTable::Instance() { return TableSingleton::Instance(); }

// The index must be below kEntries.
LPCWSTR SecurityDescriptorTable::Text(size_t index) { return kTexts[index]; }

SecurityDescriptorTable::SecurityDescriptorTable() {
    for (size_t i = 0; i < kEntries; ++i) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // A text that fails to convert leaves a null descriptor in its attributes instead of
        // failing the table.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kTexts[i], SDDL_REVISION_1, &descriptor, nullptr))
            descriptor = nullptr;
        m_attributes[i] = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    }
    // A SID that fails to convert stays null.
    for (size_t i = 0; i < m_labels.size(); ++i)
        if (!ConvertStringSidToSidW(kLabels[i], &m_labels[i])) m_labels[i] = nullptr;
}

// Only non-null pointers are freed, matching the nulls left by failed conversions.
SecurityDescriptorTable::~SecurityDescriptorTable() {
    for (SECURITY_ATTRIBUTES& a : m_attributes)
        if (a.lpSecurityDescriptor) LocalFree(a.lpSecurityDescriptor);
    for (PSID sid : m_labels)
        if (sid) LocalFree(sid);
}

}  // namespace qam
