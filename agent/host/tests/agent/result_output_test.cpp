// The agent's parameter list and how `hearthline run` prints and judges a task's results.
#include <gtest/gtest.h>

#include "result_output.h"
#include "task_file.h"
#include "task_param_list.h"

namespace hearthline {
namespace {

// A VARIANT with nothing to free, so a test passing it by value need not clear it.
VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Int(LONG i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i;
    return v;
}

// Frees its own name and type after the call and leaves v to the caller, so the list must keep
// copies of all three.
void Set(TaskParamList* list, const char16_t* name, const char16_t* type, VARIANT v) {
    BSTR n = SysAllocString(name), t = SysAllocString(type);
    EXPECT_EQ(S_OK, list->SetValue(n, t, v));
    SysFreeString(n);
    SysFreeString(t);
}

TEST(TaskParamList, KeepsTheOrderWrittenAndReplacesByName) {
    TaskParamList* list = TaskParamList::Create();
    Set(list, u"@Success", u"System.Boolean", Bool(false));
    Set(list, u"@ReturnValue", u"System.Int32", Int(-1));
    ASSERT_TRUE(list->AddString(u"Text", u"a \"quoted\"\n\x01 line \u00fc"));
    // Names match without regard to case: "@success" replaces "@Success" in its first place but
    // with the new spelling, as the JSON below shows.
    Set(list, u"@success", u"System.Boolean", Bool(true));

    LONG count = 0;
    ASSERT_EQ(S_OK, list->GetCount(&count));
    // Three, not four: the replacement added no entry.
    EXPECT_EQ(3, count);
    BSTR type = nullptr;
    VARIANT value;
    // Found though written "Text", again by a case-blind match.
    BSTR name = SysAllocString(u"TEXT");
    ASSERT_EQ(S_OK, list->GetValue(name, &type, &value));
    EXPECT_EQ(std::u16string(u"System.String"), type);
    EXPECT_EQ(VT_BSTR, value.vt);
    SysFreeString(type);
    VariantClear(&value);
    SysFreeString(name);
    name = SysAllocString(u"missing");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), list->GetValue(name, &type, &value));
    SysFreeString(name);
    // Indexes run from 0, so 3 is one past the last of three entries.
    EXPECT_EQ(DISP_E_BADINDEX, list->GetItem(3, nullptr, nullptr, &value));

    std::vector<TaskParamList::Entry> entries = list->Entries();
    EXPECT_TRUE(Succeeded(entries));
    EXPECT_EQ("{\"hresult\": \"0x00000000\", \"results\": ["
              "{\"name\": \"@success\", \"type\": \"System.Boolean\", \"value\": true}, "
              "{\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": -1}, "
              "{\"name\": \"Text\", \"type\": \"System.String\", \"value\": \"a \\\"quoted\\\"\\n\\u0001 line \xC3\xBC\"}]}\n",
              ResultsAsJson(S_OK, entries));
    EXPECT_EQ("@success = true\n@ReturnValue = -1\nText = a \"quoted\"\n\x01 line \xC3\xBC\n", ResultsAsText(entries));
    for (auto& e : entries) VariantClear(&e.value);
    // The one reference from Create is the last, so Release returns 0.
    EXPECT_EQ(0u, list->Release());
}

// Text whose characters all lie below U+0100 is kept at a byte a character when the list copies it,
// as it came when the list takes it over; every way out of the list gives it back as it came in,
// NULs and all, and prints it as the wide form prints.
TEST(TaskParamList, NarrowTextReadsBackAndPrintsAsItCameIn) {
    // 5000 narrow characters, so a wide one after them comes only after much has been narrowed.
    const std::u16string longNarrow(5000, u'a');
    const std::string longJson(5000, 'a');
    // Escapes all along a text longer than the slices it is escaped in, at every offset in a word.
    std::u16string lines;
    std::string linesJson;
    // 300 copies of a 19-character line, 5700 characters in all, each with a quote, tab, control
    // character, backslash and newline to escape.
    for (int i = 0; i < 300; ++i) {
        lines += u"the quick \"fox\"\t\x01\\\n";
        linesJson += "the quick \\\"fox\\\"\\t\\u0001\\\\\\n";
    }
    struct Case {
        std::u16string text;
        bool narrow;
        std::string json;
    } cases[] = {
        {u"plain \"ASCII\"\n", true, "plain \\\"ASCII\\\"\\n"},
        {std::u16string(u"caf\u00e9 \u00ff\0after", 12), true, "caf\xC3\xA9 \xC3\xBF\\u0000after"},
        {u"odd", true, "odd"},
        {u"wide \u20ac\u00e9", false, "wide \xE2\x82\xAC\xC3\xA9"},
        // A wide character past the first block: what was narrowed before it is given up.
        {longNarrow + u"\u00e9\u20ac", false, longJson + "\xC3\xA9\xE2\x82\xAC"},
        {longNarrow + u"\u00e9", true, longJson + "\xC3\xA9"},
        {lines, true, linesJson},
        {u"", false, ""},
    };
    // Each case runs both ways, 16 lists in all: copied with SetValue and taken with TakeValue.
    for (const Case& c : cases) for (bool take : {false, true}) {
        SCOPED_TRACE(c.json.substr(0, 40) + (take ? " (taken)" : " (copied)"));
        TaskParamList* list = TaskParamList::Create();
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // Sized explicitly so the NUL in the second case is kept.
        v.bstrVal = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        if (take) {
            ITaskParamListTake* taker = nullptr;
            ASSERT_EQ(S_OK, list->QueryInterface(IID_ITaskParamListTake, reinterpret_cast<void**>(&taker)));
            BSTR n = SysAllocString(u"T"), t = SysAllocString(u"System.String");
            EXPECT_EQ(S_OK, taker->TakeValue(n, t, &v));
            EXPECT_EQ(VT_EMPTY, v.vt);
            SysFreeString(n);
            SysFreeString(t);
            taker->Release();
        } else {
            Set(list, u"T", u"System.String", v);
        }
        // After TakeValue v is already VT_EMPTY and this frees nothing; after a copy it frees the
        // test's own BSTR.
        VariantClear(&v);

        // Lowercase "t" finds "T".
        BSTR type = nullptr, name = SysAllocString(u"t");
        VARIANT back;
        ASSERT_EQ(S_OK, list->GetValue(name, &type, &back));
        ASSERT_EQ(VT_BSTR, back.vt);
        EXPECT_EQ(c.text, std::u16string(back.bstrVal, SysStringLen(back.bstrVal)));
        VariantClear(&back);
        SysFreeString(type);
        SysFreeString(name);

        const std::string json = std::string("{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"T\", \"type\": "
                                             "\"System.String\", \"value\": \"") + c.json + "\"}]}\n";
        std::vector<TaskParamList::Entry> copies = list->Entries();
        ASSERT_EQ(1u, copies.size());
        // Entries hands out VARIANTs, never narrow text.
        EXPECT_FALSE(copies[0].IsNarrow());
        EXPECT_EQ(json, ResultsAsJson(S_OK, copies));
        std::vector<TaskParamList::Entry> taken = list->TakeEntries();
        ASSERT_EQ(1u, taken.size());
        // Only a copied string whose characters all lie below U+0100, and that is not empty, is
        // narrow; a taken one stays as it came.
        EXPECT_EQ(c.narrow && !take, taken[0].IsNarrow());
        EXPECT_EQ(json, ResultsAsJson(S_OK, taken));
        // The text form must not differ between narrow and wide entries.
        EXPECT_EQ(ResultsAsText(copies), ResultsAsText(taken));
        for (auto& e : copies) VariantClear(&e.value);
        for (auto& e : taken) VariantClear(&e.value);
        list->Release();
    }
}

TEST(TaskParamList, SuccessNeedsATrueSuccessValue) {
    TaskParamList* list = TaskParamList::Create();
    // An empty list is not a success: a true @Success has to be there; `none` holds no VARIANTs,
    // so it is not cleared.
    std::vector<TaskParamList::Entry> none = list->Entries();
    EXPECT_FALSE(Succeeded(none));
    Set(list, u"@Success", u"System.Boolean", Bool(false));
    std::vector<TaskParamList::Entry> failed = list->Entries();
    EXPECT_FALSE(Succeeded(failed));
    for (auto& e : failed) VariantClear(&e.value);
    list->Release();
}

// A BOM, an XML declaration, a comment holding "->" and ">", and a DOCTYPE are skipped before the
// root; text without markup, an unterminated comment or empty input gives an empty name.
TEST(TaskFile, RootElementNameSkipsTheProlog) {
    struct Case {
        const char16_t* xml;
        const char16_t* root;
    } cases[] = {
        {u"<script/>", u"script"},
        {u"\uFEFF<?xml version='1.0'?>\n<!-- c -> > -->\n<!DOCTYPE x>\n<serviceControlTask a='1'>", u"serviceControlTask"},
        {u"  <agentXml><Service/></agentXml>", u"agentXml"},
        {u"<shutdown>", u"shutdown"},
        {u"no markup", u""},
        {u"<!-- unterminated", u""},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::u16string(c.root), RootElementName(c.xml));
}

}  // namespace
}  // namespace hearthline
