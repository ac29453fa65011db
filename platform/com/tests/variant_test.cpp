/*
 * Tests VARIANT clearing, copying and type change, and CComPtr's reference counting. Strings are
 * copied deeply and freed on clear, while interface pointers are counted, watched through
 * com_test::Counted's refs. A table of conversions lists each source, its flags, the target type
 * and the expected HRESULT with its integer or text result. A failed conversion must leave the
 * destination empty.
 */
#include <string>

#include <gtest/gtest.h>

#include "com_test_objects.h"
#include "win32/atlbase.h"
#include "win32/com.h"

namespace {

// The VARIANT owns a fresh BSTR; the caller must clear it.
VARIANT Bstr(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

TEST(VariantTest, CopyOfABstrIsDeepAndClearFreesIt) {
    VARIANT source = Bstr(u"ab");
    // The prefix still says 2 characters, so a copy that stopped at the NUL would give length 1.
    source.bstrVal[1] = u'\0';  // an embedded NUL survives the copy too
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(SysStringLen(copy.bstrVal), 2u);
    ASSERT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(copy.bstrVal[0], u'a') << "the copy outlives the source";

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 5;
    // The destination holds a BSTR, which the copy must free before taking the number.
    ASSERT_EQ(VariantCopy(&copy, &number), S_OK) << "the destination's string is freed first";
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, 5);
}

TEST(VariantTest, InterfacesAreAddRefedOnCopyAndReleasedOnClear) {
    com_test::Counted object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    // The VARIANT's own reference makes 2 (the test holds the first); the copy adds a third, and
    // the two clears bring it back to 1.
    object.AddRef();
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(object.refs.load(), 3u);
    VariantClear(&v);
    VariantClear(&copy);
    EXPECT_EQ(object.refs.load(), 1u);
}

TEST(VariantTest, InvalidTypesAreRefused) {
    VARIANT bad;
    VariantInit(&bad);
    // 0x7F is not an accepted type; below, any VT_ARRAY type is refused as well.
    bad.vt = 0x7F;
    VARIANT dest;
    VariantInit(&dest);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    bad.vt = VT_ARRAY | VT_I4;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// fromNumber is used for the numeric and boolean sources, fromText only when fromType is VT_BSTR.
struct Conversion {
    VARTYPE fromType;
    long long fromNumber;
    const char16_t* fromText;
    USHORT flags;
    VARTYPE to;
    HRESULT hr;
    long long number;        // expected integer result (booleans as -1 / 0)
    const char16_t* text;    // expected text result
};

// Types without a case here, such as VT_EMPTY and VT_NULL, get only their vt set.
VARIANT Make(const Conversion& c) {
    VARIANT v;
    VariantInit(&v);
    if (c.fromType == VT_BSTR) return Bstr(c.fromText);
    v.vt = c.fromType;
    switch (c.fromType) {
        case VT_I2: v.iVal = static_cast<SHORT>(c.fromNumber); break;
        case VT_I4: v.lVal = static_cast<LONG>(c.fromNumber); break;
        case VT_UI4: v.ulVal = static_cast<ULONG>(c.fromNumber); break;
        case VT_I8: v.llVal = c.fromNumber; break;
        case VT_BOOL: v.boolVal = c.fromNumber ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R8: v.dblVal = static_cast<double>(c.fromNumber); break;
        default: break;
    }
    return v;
}

// Returns a value no case expects for a type it cannot read, so an unexpected result type fails
// the comparison.
long long IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_UI4: return v.ulVal;
        case VT_I8: return v.llVal;
        // The raw boolVal is returned, so VARIANT_TRUE reads as -1 and matches the table's
        // booleans.
        case VT_BOOL: return v.boolVal;
        default: return 0x7EADBEEF;
    }
}

TEST(VariantTest, ChangeTypeConverts) {
    // Worked rows: "2.5" becomes 2 and "3.5" becomes 4 by rounding half to even; "7" becomes true
    // as any nonzero value does; "-32768" fits VT_I2 but "32768" overflows; a VT_R8 source is not
    // converted to text.
    const Conversion cases[] = {
        {VT_I4, 42, nullptr, 0, VT_BSTR, S_OK, 0, u"42"},
        {VT_I8, -9000000000LL, nullptr, 0, VT_BSTR, S_OK, 0, u"-9000000000"},
        {VT_BOOL, 1, nullptr, 0, VT_BSTR, S_OK, 0, u"-1"},
        {VT_BOOL, 1, nullptr, VARIANT_ALPHABOOL, VT_BSTR, S_OK, 0, u"True"},
        {VT_BOOL, 0, nullptr, VARIANT_ALPHABOOL, VT_BSTR, S_OK, 0, u"False"},
        {VT_EMPTY, 0, nullptr, 0, VT_BSTR, S_OK, 0, u""},
        {VT_BSTR, 0, u" 123 ", 0, VT_I4, S_OK, 123, nullptr},
        {VT_BSTR, 0, u"-32768", 0, VT_I2, S_OK, -32768, nullptr},
        {VT_BSTR, 0, u"2.5", 0, VT_I4, S_OK, 2, nullptr},
        {VT_BSTR, 0, u"3.5", 0, VT_I4, S_OK, 4, nullptr},
        {VT_BSTR, 0, u"32768", 0, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BSTR, 0, u"-1", 0, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BSTR, 0, u"99999999999999999999", 0, VT_I8, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BSTR, 0, u"12abc", 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, u"", 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, u"tRUE", 0, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_BSTR, 0, u"False", 0, VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {VT_BSTR, 0, u"7", 0, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_I4, 70000, nullptr, 0, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {VT_I4, -5, nullptr, 0, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_BOOL, 1, nullptr, 0, VT_I4, S_OK, -1, nullptr},
        {VT_UI4, 4000000000LL, nullptr, 0, VT_I8, S_OK, 4000000000LL, nullptr},
        {VT_EMPTY, 0, nullptr, 0, VT_I4, S_OK, 0, nullptr},
        {VT_NULL, 0, nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_R8, 1, nullptr, 0, VT_BSTR, DISP_E_TYPEMISMATCH, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.fromType << " to " << c.to << " case "
                                        << (&c - cases));
        VARIANT from = Make(c);
        VARIANT to;
        VariantInit(&to);
        ASSERT_EQ(VariantChangeType(&to, &from, c.flags, c.to), c.hr);
        if (c.hr == S_OK) {
            ASSERT_EQ(to.vt, c.to);
            if (c.text)
                EXPECT_EQ(std::u16string(to.bstrVal, SysStringLen(to.bstrVal)), c.text);
            else
                EXPECT_EQ(IntegerOf(to), c.number);
        } else {
            // The failed conversion must not have written a type into the destination.
            EXPECT_EQ(to.vt, VT_EMPTY) << "a failed conversion leaves the destination";
        }
        VariantClear(&to);
        VariantClear(&from);
    }
}

TEST(VariantTest, ChangeTypeInPlaceReplacesTheSource) {
    VARIANT v = Bstr(u"17");
    // The source is also the destination, so the string must stay readable until the number is
    // stored.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the BSTR is freed (ASAN watches)
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 17);
}

// Each CComPtr holds one reference: construction, copy and QueryInterface each add one to the
// test's own.
TEST(ComPtrTest, HoldsOneReference) {
    com_test::Counted object;
    {
        CComPtr<IUnknown> a(&object);
        EXPECT_EQ(object.refs.load(), 2u);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(object.refs.load(), 3u);
        CComPtr<IUnknown> c;
        ASSERT_EQ(a.QueryInterface(&c), S_OK);
        EXPECT_EQ(object.refs.load(), 4u);
        // Detach and Attach move the reference out and back without touching the count; only
        // c.Release drops one.
        IUnknown* raw = b.Detach();
        EXPECT_TRUE(!b);
        b.Attach(raw);
        c.Release();
        EXPECT_EQ(object.refs.load(), 3u);
    }
    EXPECT_EQ(object.refs.load(), 1u);
}

}  // namespace
