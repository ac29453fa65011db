// Task XML reading: loading and its failures, element texts, attributes with and without paths,
// the boolean and integer-list rules, protected credentials and the escaping rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/TaskXml.h"
#include "test_root.h"
#include "win32/comdef.h"
#include "win32/objbase.h"
#include "own_process.h"

namespace {

// Every COM-using case runs in its own multithreaded apartment, opened in SetUp and closed in
// TearDown.
class TaskXml : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// The agent log that the code under test writes below the test's root.
std::string LogText() { return hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log")); }

TEST_F(TaskXml, MalformedTextGivesTheParserCodeAndReasonAfterOneWarning) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    try {
        LoadXMLDOMDocument(u"<script><scriptText>x</script>");
        FAIL() << "loaded";
    } catch (const _com_error& error) {
        // The error is the parser's own failure code, not a generic E_FAIL.
        EXPECT_TRUE(FAILED(error.Error()));
        EXPECT_NE(error.Error(), E_FAIL);
        _bstr_t reason(error.Description(), false);
        EXPECT_GT(reason.length(), 0u);
        // The same code is left as the thread's last error.
        EXPECT_EQ(static_cast<DWORD>(error.Error()), GetLastError());
        std::string log = LogText();
        EXPECT_NE(std::string::npos, log.find("Error loading document: ")) << log;
        // The warning carries the code in decimal within parentheses.
        EXPECT_NE(std::string::npos, log.find("(" + std::to_string(static_cast<int>(error.Error())) + ")")) << log;
    }
    // Even a document type with only an internal entity is refused.
    EXPECT_THROW(LoadXMLDOMDocument(u"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"), _com_error) << "no document types";
}

TEST_F(TaskXml, ElementTextsAndMissingNodes) {
    CComPtr<IXMLDOMElement> root = GetRootElement(u"<script><scriptText>echo <b>hi</b></scriptText><empty/></script>");
    // Descendant texts are joined: "echo " and the "hi" of <b> give "echo hi".
    EXPECT_EQ(u"echo hi", GetElementText(root, u"/script/scriptText").Str());
    // An empty element is found and reads as an empty text, not a failure.
    EXPECT_EQ(u"", GetElementText(root, u"/script/empty").Str());
    try {
        GetElementText(root, u"/script/scriptCommandLine");
        FAIL() << "found";
    } catch (const _com_error& error) {
        // A path that selects nothing fails with E_POINTER.
        EXPECT_EQ(E_POINTER, error.Error());
    }
}

TEST_F(TaskXml, AttributesWithAndWithoutPaths) {
    CComPtr<IXMLDOMElement> root = GetRootElement(u"<t a='1'><node attr='v' flag='Yes'/><text>x</text></t>");
    std::u16string value = u"unchanged";
    EXPECT_TRUE(GetAttributeString(root, u"a", value));
    EXPECT_EQ(u"1", value);
    // Both path forms select the same attribute.
    for (const char16_t* path : {u"node/@attr", u"node/attr"}) {
        value.clear();
        EXPECT_TRUE(GetAttributeString(root, path, value));
        EXPECT_EQ(u"v", value);
    }
    value = u"unchanged";
    // A path through a text node selects no attribute, as a missing element or attribute does.
    for (const char16_t* absent : {u"missing", u"none/attr", u"text/text()/x"}) EXPECT_FALSE(GetAttributeString(root, absent, value));
    EXPECT_EQ(u"unchanged", value);
    // A null element reads as absent.
    EXPECT_FALSE(GetAttributeString(nullptr, u"a", value));
    bool flag = false;
    // "Yes" counts as true because case is ignored.
    EXPECT_TRUE(GetAttributeBool(root, u"node/flag", flag));
    EXPECT_TRUE(flag);
    flag = true;
    EXPECT_FALSE(GetAttributeBool(root, u"node/none", flag));
    EXPECT_TRUE(flag) << "written only when present";
}

TEST(TaskXmlText, BooleansFromText) {
    struct Case {
        const char16_t* text;
        bool value;
    } cases[] = {{u"TRUE", true}, {u"Yes", true}, {u"7", true},   {u"1", true},    {u"-5", true},  {u" 3", true},
                 {nullptr, false}, {u"", false},  {u"true ", false}, {u"0", false}, {u"2x", false}, {u"false", false},
                 {u"-", false}};
    // A leading space before a number is accepted but trailing text is not: "true " and "2x" read
    // false, while "-5" reads true because it is non-zero.
    for (const Case& c : cases) EXPECT_EQ(c.value, BoolFromText(c.text)) << (c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) : "null");
}

TEST(TaskXmlText, IntegerLists) {
    struct Case {
        const char16_t* text;
        int32_t minimum, maximum;
        bool valid;
        std::vector<int32_t> items;
    } cases[] = {
        {u"0, 3010", INT32_MIN, INT32_MAX, true, {0, 3010}},
        {u"0 ,3010", INT32_MIN, INT32_MAX, false, {3010}},
        {u"1,2,", INT32_MIN, INT32_MAX, true, {1, 2, 0}},
        {u"1,,2", INT32_MIN, INT32_MAX, true, {1, 0, 2}},
        {u"1;2", INT32_MIN, INT32_MAX, false, {}},
        {u"", INT32_MIN, INT32_MAX, true, {}},
        {u"-7,+8", INT32_MIN, INT32_MAX, true, {-7, 8}},
        {u"99999999999,-99999999999", INT32_MIN, INT32_MAX, true, {INT32_MAX, INT32_MIN}},
        {u"5,50", 0, 10, false, {5}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> items;
        EXPECT_EQ(c.valid, ParseIntegerList(c.text, items, u",", c.minimum, c.maximum));
        EXPECT_EQ(c.items, items);
    }
    std::vector<int32_t> items;
    // A null text counts as valid and appends nothing.
    EXPECT_TRUE(ParseIntegerList(nullptr, items, u",", 0, 1));
    EXPECT_TRUE(items.empty());
}

TEST(TaskXmlText, Escaping) {
    CZvrString attribute(u"a<b & 'c' \"d\" >");
    EscapeXmlAttribute(attribute);
    // The result shows each character escaped once, so "&" is replaced before the entities that
    // contain it are added.
    EXPECT_EQ(u"a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;", attribute.Str());
    CZvrString cdata(u"x]]>y ]]&z");
    EscapeXmlCData(cdata);
    // Only "]]>" and "]]&" are rewritten; a lone "]" or "&" elsewhere is left as is.
    EXPECT_EQ(u"x]]&gt;y ]]&amp;z", cdata.Str());
}

TEST_F(TaskXml, CredentialEncodingsAndTheBase64Form) {
    // "pw" as UTF-16LE is cAB3AA==.
    struct Case {
        const char16_t* xml;
        CredentialEncoding encoding;
        bool ok;
        const char16_t* password;
    } cases[] = {
        {u"<a/>", CredentialNone, true, u""},
        {u"<a password='' password_80=''/>", CredentialNone, true, u""},
        {u"<a password='cAB3AA=='/>", CredentialBase64, true, u"pw"},
        {u"<a password='cAB3AA==' encryption='6.0'/>", CredentialBase64, true, u"pw"},
        {u"<a password='cAB3AA' encryption='x'/>", CredentialBase64, true, u"pw"},
        {u"<a password='***'/>", CredentialBase64, false, u""},
        {u"<a password='cAB3AA==' encryption='7.0'/>", CredentialEncrypted, false, u""},
        {u"<a password_80='cAB3AA==' password='cAB3AA=='/>", CredentialProtected, false, u""},
    };
    for (const Case& c : cases) {
        CComPtr<IXMLDOMElement> root = GetRootElement(c.xml);
        WipedString password;
        // Starting from CredentialNone shows whether the call sets the encoding in each case.
        CredentialEncoding encoding = CredentialNone;
        EXPECT_EQ(c.ok, ReadProtectedCredential(root, {u"password_80", u"password", u"encryption"}, u"Test", password,
                                                &encoding));
        EXPECT_EQ(c.encoding, encoding);
        EXPECT_EQ(std::u16string(c.password), password.Str());
    }
}

}  // namespace
