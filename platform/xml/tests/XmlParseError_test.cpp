/*
 * Checks that loading malformed text into a DOM document fails with the expected HRESULT, reason
 * text, line and column, read back through the document's parse-error object. A table drives the
 * common faults. Separate tests cover three further points: positions counted in UTF-16 units
 * together with the source line, the refusal of every document type declaration, and the size
 * bound checked before parsing. One document is reused across loads, so each failing load must
 * replace the error the previous one left.
 */
#include <string>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "xml_test_support.h"

using namespace xml_test;

namespace {

// What one failing load reports; line and linepos are 1-based, as the table's first case shows
// with 1 and 1 for empty text.
struct Failure {
    LONG code;
    std::u16string reason;
    LONG line;
    LONG linepos;
};

// Loads text that must fail and reads the parse error's fields; each mismatch is labelled with the
// text in UTF-8 so the failing case can be found, and a reason left null reads as "(null)" through
// Text.
Failure LoadFailing(IXMLDOMDocument* document, const std::u16string& text) {
    EXPECT_FALSE(LoadInto(document, text)) << hl::Utf16ToUtf8(text);
    CComPtr<IXMLDOMParseError> error;
    EXPECT_EQ(document->get_parseError(&error), S_OK);
    Failure f{};
    CComBSTR reason;
    EXPECT_EQ(error->get_errorCode(&f.code), S_OK);
    error->get_reason(&reason);
    f.reason = Text(reason);
    error->get_line(&f.line);
    error->get_linepos(&f.linepos);
    return f;
}

// One expected failure; code is unsigned so the HRESULT constants, whose high bit is set, compare
// without sign trouble.
struct Case {
    std::u16string text;
    uint32_t code;
    std::u16string reason;
    LONG line;
    LONG linepos;
};

TEST(XmlParseErrorTest, MalformedTextGivesCodeReasonAndPosition) {
    const Case table[] = {
        {u"", 0xC00CE558, u"XML document must have a top level element.", 1, 1},
        {u"   \r\n  ", 0xC00CE558, u"XML document must have a top level element.", 2, 3},
        {u"<a>", 0xC00CE553, u"The following tags were not closed: a.", 1, 4},
        {u"<a><b>", 0xC00CE553, u"The following tags were not closed: b, a.", 1, 7},
        {u"<a></b>", 0xC00CE56D, u"End tag 'b' does not match the start tag 'a'.", 1, 6},
        {u"<a>\r\n  <b></c>\r\n</a>", 0xC00CE56D, u"End tag 'c' does not match the start tag 'b'.", 2, 8},
        {u"<a b=1/>", 0xC00CE502, u"A string literal was expected, but no opening quote character was found.", 1, 6},
        {u"< a/>", 0xC00CE50A, u"A name was started with an invalid character.", 1, 2},
        {u"<a/><b/>", 0xC00CE555, u"Only one top level element is allowed in an XML document.", 1, 5},
        {u"x<a/>", 0xC00CE556, u"Invalid at the top level of the document.", 1, 1},
        {u"<a/>\ny", 0xC00CE556, u"Invalid at the top level of the document.", 2, 1},
        {u"<a/><?xml version='1.0'?>", 0xC00CE557, u"Invalid xml declaration.", 1, 5},
        {u"<?xml encoding='UTF-8'?><a/>", 0xC00CE557, u"Invalid xml declaration.", 1, 1},
        {u"<?xml version='1.0' standalone='maybe'?><a/>", 0xC00CE557, u"Invalid xml declaration.", 1, 1},
        {u"<?xml version='1.0' x='&#xFFFF;'?><a/>", 0xC00CE557, u"Invalid xml declaration.", 1, 1},
        {u"<a>&foo;</a>", 0xC00CE002, u"Reference to undefined entity 'foo'.", 1, 4},
        {u"<a x='&foo;'/>", 0xC00CE002, u"Reference to undefined entity 'foo'.", 1, 7},
        {u"<a>a & b</a>", 0xC00CE513, u"Whitespace is not allowed at this location.", 1, 7},
        {u"<a>a &amp b</a>", 0xC00CE50B, u"A semicolon character was expected.", 1, 10},
        {u"<a>&#0;</a>", 0xC00CE51F, u"Invalid unicode character value.", 1, 7},
        {u"<a>&#x110000;</a>", 0xC00CE51F, u"Invalid unicode character value.", 1, 13},
        {u"<a x='1' x='2'/>", 0xC00CE554, u"Duplicate attribute.", 1, 10},
        {u"<a x='<'/>", 0xC00CE506, u"The character '<' cannot be used in an attribute value.", 1, 7},
        {u"<a>]]></a>", 0xC00CE55C, u"The literal string ']]>' is not allowed in element content.", 1, 4},
        {u"<a><!-- x -- y --></a>", 0xC00CE503, u"Incorrect syntax was used in a comment.", 1, 11},
        {u"<a><![CDATA[x</a>", 0xC00CE564, u"A CDATA section was not closed.", 1, 4},
        {u"<a></a", 0xC00CE55F, u"End element was missing the character '>'.", 1, 6},
        {std::u16string(u"<a>\x01</a>"), 0xC00CE508, u"An invalid character was found in text content.", 1, 4},
        {std::u16string(u"<a>\0</a>", 8), 0xC00CE508, u"An invalid character was found in text content.", 1, 4},
        {std::u16string(u"<a>\xD800</a>"), 0xC00CE508, u"An invalid character was found in text content.", 1, 4},
        {std::u16string(u"<a>\xFFFF</a>"), 0xC00CE508, u"An invalid character was found in text content.", 1, 4},
    };
    // A single document serves every case, so each load must report its own fault rather than one
    // left from the previous text.
    CComPtr<IXMLDOMDocument> document = NewDocument();
    for (const Case& c : table) {
        const Failure f = LoadFailing(document, c.text);
        const std::string label = hl::Utf16ToUtf8(c.text);
        // LONG is signed, so the code is cast before it is compared with the unsigned constant.
        EXPECT_EQ(static_cast<uint32_t>(f.code), c.code) << label;
        EXPECT_EQ(f.reason, c.reason) << label;
        EXPECT_EQ(f.line, c.line) << label;
        EXPECT_EQ(f.linepos, c.linepos) << label;
    }
}

TEST(XmlParseErrorTest, PositionsCountUtf16UnitsAndNameTheSourceLine) {
    CComPtr<IXMLDOMDocument> document = NewDocument();
    // "é" is two bytes in UTF-8 and "😀" four: positions still count UTF-16 units.
    ASSERT_FALSE(LoadInto(document, u"<r>\n<a t='é😀'>&bad;</a>\n</r>"));
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(document->get_parseError(&error), S_OK);
    LONG line = 0, linepos = 0, filepos = 0;
    error->get_line(&line);
    error->get_linepos(&linepos);
    error->get_filepos(&filepos);
    // The '&' of "&bad;" is UTF-16 unit 15 of the text; its line starts after the line feed at
    // unit 4, so linepos is 15 - 4 + 1 = 12 and filepos the zero-based 15. In UTF-8 the same '&'
    // is byte 18, so an unconverted byte offset would fail here.
    EXPECT_EQ(line, 2);
    EXPECT_EQ(linepos, 12);
    EXPECT_EQ(filepos, 15);
    CComBSTR source;
    // srcText is the whole line holding the fault, without its line end.
    ASSERT_EQ(error->get_srcText(&source), S_OK);
    EXPECT_EQ(Text(source), u"<a t='é😀'>&bad;</a>");
}

TEST(XmlParseErrorTest, DocumentTypesAreRefusedSoNoEntityIsExpanded) {
    const std::u16string laughs =
        u"<?xml version=\"1.0\"?>\n"
        u"<!DOCTYPE lolz [\n"
        u" <!ENTITY lol \"lol\">\n"
        u" <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        u" <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        u"]>\n"
        u"<lolz>&lol3;</lolz>";
    const std::u16string external = u"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    const std::u16string plain = u"<!DOCTYPE a><a/>";
    CComPtr<IXMLDOMDocument> document = NewDocument();
    for (const auto& [text, line] : {std::pair{laughs, 2}, std::pair{external, 1}, std::pair{plain, 1}}) {
        const Failure f = LoadFailing(document, text);
        EXPECT_EQ(static_cast<uint32_t>(f.code), 0xC00CE584u);
        EXPECT_EQ(f.reason, u"DTD is prohibited.");
        EXPECT_EQ(f.line, line);
        EXPECT_EQ(f.linepos, 1);
        CComPtr<IXMLDOMElement> root;
        EXPECT_EQ(document->get_documentElement(&root), S_FALSE) << "nothing of the document is kept";
    }
}

TEST(XmlParseErrorTest, TextBeyondTheBoundIsRefusedBeforeParsing) {
    // One character over the bound, with markup at both ends so the text is otherwise well formed
    // and only its size can fail it.
    std::u16string text(XML_MAX_DOCUMENT_CHARACTERS + 1, u' ');
    text.replace(0, 3, u"<a>");
    text.replace(text.size() - 4, 4, u"</a>");
    CComPtr<IXMLDOMDocument> document = NewDocument();
    const Failure f = LoadFailing(document, text);
    EXPECT_EQ(static_cast<uint32_t>(f.code), 0xC00CE582u);
    EXPECT_EQ(f.reason, u"The document is larger than the 16777216 characters allowed.");
}

}  // namespace
