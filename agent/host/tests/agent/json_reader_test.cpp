// Reading back the JSON the agent writes into its spool: what AppendJsonEscaped writes reads back
// as the same text, and what is not one JSON value is refused.
#include <gtest/gtest.h>

#include "json_reader.h"
#include "result_output.h"

namespace hearthline {
namespace {

TEST(JsonReader, EscapedTextReadsBackAsItWas) {
    const std::string texts[] = {"plain", "", "quote \" and \\ back", "line\nfeed\r\ttab \x01 control",
                                 "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"};
    for (const std::string& text : texts) {
        std::string json = "{\"a\": [\"";
        AppendJsonEscaped(&json, text);
        json += "\", 12, true, null, {\"b\": false}]}";
        JsonValue value;
        ASSERT_TRUE(ParseJson(json, &value)) << json;
        ASSERT_EQ(5u, value.members["a"].items.size());
        EXPECT_EQ(text, value.members["a"].items[0].text);
        EXPECT_EQ("12", value.members["a"].items[1].text);
        EXPECT_EQ(JsonValue::Kind::Null, value.members["a"].items[3].kind);
        EXPECT_EQ("false", value.members["a"].items[4].members["b"].text);
    }
    JsonValue pair;
    ASSERT_TRUE(ParseJson(" {\"s\": \"\\u00e9\\ud83d\\ude00\\/\"} \n", &pair));
    EXPECT_EQ("\xC3\xA9\xF0\x9F\x98\x80/", pair.String("s"));
    EXPECT_EQ("", pair.String("missing"));
}

TEST(JsonReader, RefusesWhatIsNotOneValue) {
    const char* bad[] = {"", "{", "{\"a\" 1}", "[1,]", "\"open", "\"\\ud800\"", "\"\\udc00x\"", "\"\\q\"",
                         "{} {}", "\"raw\ncontrol\"", "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]", "tru"};
    for (const char* text : bad) {
        JsonValue value;
        EXPECT_FALSE(ParseJson(text, &value)) << text;
    }
}

}  // namespace
}  // namespace hearthline
