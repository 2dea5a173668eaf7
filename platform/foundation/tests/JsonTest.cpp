/*
 * Tests of Json: parsing text or bytes into Value, writing compact or pretty text, and
 * archive/unarchive, which keep kinds plain JSON lacks (dates, bytes, floats, non-finite doubles)
 * as tagged dictionaries with keys such as "$date", "$bytes", "$float" and "$dict". A failed parse
 * fills an optional Error with code 3840 and a description. Parsing refuses text nested past
 * Json::kDepthLimit before building any of it, and Json::isTooDeep tells that failure from a
 * syntax error. Unarchive holds dates outside the years 1 to 9999 to the nearest one inside them
 * and logs a line.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "testsupport/LogCapture.h"

using platform::Array;
using platform::Bytes;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Json;
using platform::Value;

TEST(JsonTest, ParsesEveryKind) {
  struct Case {
    const char* text;
    Value expected;
    Value::Type type;
  };
  // An integer that fits int64 stays Integer; 9223372036854775808 is one past int64's maximum and
  // becomes Double, and "1e3" is Double though it is whole.
  const Case cases[] = {
      {"null", Value(), Value::Type::Null},
      {"true", Value(true), Value::Type::Bool},
      {"42", Value(42), Value::Type::Integer},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min()), Value::Type::Integer},
      {"9223372036854775808", Value(9223372036854775808.0), Value::Type::Double},
      {"1e3", Value(1000.0), Value::Type::Double},
      {"2.5", Value(2.5), Value::Type::Double},
      {"\"\\u4e2d\\u6587\"", Value("\xe4\xb8\xad\xe6\x96\x87"), Value::Type::Text},
      {"[1, \"a\", null]", Value(Array{Value(1), Value("a"), Value()}), Value::Type::Array},
      {" {\"b\": {\"c\": []}, \"a\": 1} ",
       Value(Dictionary{{"a", Value(1)}, {"b", Value(Dictionary{{"c", Value(Array{})}})}}),
       Value::Type::Dictionary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Error error;
    auto value = Json::parse(std::string(c.text), &error);
    ASSERT_TRUE(value.has_value()) << error.description;
    EXPECT_EQ(*value, c.expected);
    EXPECT_EQ(value->type(), c.type);
  }
}

TEST(JsonTest, ParseFailuresCarryTheCocoaError) {
  // Covers empty text, unclosed and malformed containers, a bad literal, trailing text after a
  // value, and bytes that are not valid UTF-8.
  const char* broken[] = {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\" 1}", "\"unterminated", "[1] trailing",
                          "\"\xff\xfe\""};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    Error error;
    EXPECT_FALSE(Json::parse(std::string(text), &error).has_value());
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error.code, 3840);
    EXPECT_FALSE(error.description.empty());
  }
  // The Error pointer may be left out.
  EXPECT_FALSE(Json::parse(std::string("{")).has_value());  // no error object needed
}

TEST(JsonTest, RefusesGraphsTooDeepForTheStack) {
  // 100000 nested arrays are refused with the usual parse error code.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  Error error;
  EXPECT_FALSE(Json::parse(deep, &error).has_value());
  EXPECT_EQ(error.code, 3840);
}

TEST(JsonTest, ParsesBytes) {
  std::string text = "{\"k\":\"v\"}";
  auto value = Json::parse(Bytes(text.begin(), text.end()));
  ASSERT_TRUE(value);
  // operator[] looks the key up in the parsed dictionary.
  EXPECT_EQ((*value)["k"].text(), "v");
}

TEST(JsonTest, WritesCompactText) {
  struct Case {
    Value value;
    const char* expected;
  };
  // Whole doubles are written without a fraction; floats are widened to double, so 72.5f stays
  // exact while 0.1f shows its double digits; dictionary keys come out sorted, "a" before "b".
  const Case cases[] = {
      {Value(), "null"},
      {Value(false), "false"},
      {Value(-12), "-12"},
      {Value(1.0), "1"},
      {Value(0.5), "0.5"},
      {Value(72.5f), "72.5"},
      {Value(0.1f), "0.10000000149011612"},
      {Value("a\"b\n"), "\"a\\\"b\\n\""},
      {Value(Array{Value(1), Value("x")}), "[1,\"x\"]"},
      {Value(Dictionary{{"b", Value(2)}, {"a", Value(Dictionary{})}}), "{\"a\":{},\"b\":2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto text = Json::write(c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(JsonTest, WriteFailsOnKindsWithoutJsonForm) {
  // Dates, bytes, NaN and infinities have no JSON form; one date deep inside a dictionary fails
  // the whole write.
  const Value unwritable[] = {
      Value(Date(1)),
      Value(Bytes{1}),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(-std::numeric_limits<float>::infinity()),
      Value(Dictionary{{"ok", Value(1)}, {"nested", Value(Array{Value(Date(2))})}}),
  };
  for (const auto& value : unwritable) {
    SCOPED_TRACE(value.description());
    EXPECT_FALSE(Json::write(value).has_value());
  }
}

TEST(JsonTest, WriteThenParseRoundTrips) {
  Value graph(Dictionary{{"list", Value(Array{Value(1), Value(2.25), Value(true), Value()})},
                         {"name", Value("\xe4\xb8\xad")},
                         {"empty", Value(Dictionary{})}});
  // Compact and pretty text must both parse back to an equal graph.
  for (bool pretty : {false, true}) {
    auto text = Json::write(graph, pretty);
    ASSERT_TRUE(text);
    auto back = Json::parse(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, graph);
  }
}

TEST(JsonTest, ArchiveKeepsEveryKind) {
  Value graph(Dictionary{
      {"null", Value()},
      {"bool", Value(true)},
      {"int", Value(std::numeric_limits<int64_t>::max())},
      {"double", Value(1.0)},
      {"fraction", Value(0.1)},
      {"nan", Value(std::numeric_limits<double>::quiet_NaN())},
      {"inf", Value(-std::numeric_limits<double>::infinity())},
      {"float", Value(72.5f)},
      {"oddFloat", Value(0.1f)},
      {"text", Value("$date")},
      {"date", Value(Date(1781424000.125))},
      {"bytes", Value(Bytes{0, 1, 2, 253, 254, 255, 7})},
      {"noBytes", Value(Bytes{})},
      {"array", Value(Array{Value(Date(1)), Value(Bytes{9})})},
      // Real dictionaries that look like tags.
      {"lookalike", Value(Dictionary{{"$date", Value(5)}})},
      {"wrapped", Value(Dictionary{{"$dict", Value(Dictionary{{"$float", Value("x")}})}})},
      {"twoKeys", Value(Dictionary{{"$date", Value(1)}, {"$bytes", Value(2)}})},
  });
  // The archive must restore each value with its original kind, not the plain JSON kind it is
  // written as.
  auto back = Json::unarchive(Json::archive(graph));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->isDictionary());
  for (const auto& [key, value] : graph.dictionary()) {
    SCOPED_TRACE(key);
    const Value& restored = (*back)[key];
    EXPECT_EQ(restored.type(), value.type());
    // NaN never compares equal to itself, so it is checked with isnan.
    if (key == "nan") {
      EXPECT_TRUE(std::isnan(restored.doubleValue()));
    } else {
      EXPECT_EQ(restored, value);
    }
  }
  // A date inside an array is restored as a Date too.
  EXPECT_EQ((*back)["array"].array()[0].type(), Value::Type::Date);
}

TEST(JsonTest, UnarchiveRefusesBrokenText) {
  // Each tagged value has a payload of the wrong kind or form; any one of them fails the whole
  // unarchive.
  const char* broken[] = {"{", "{\"a\":{\"$bytes\":\"abc\"}}", "{\"a\":{\"$date\":\"soon\"}}",
                          "{\"a\":{\"$float\":[]}}", "{\"a\":{\"$dict\":1}}"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Json::unarchive(text).has_value());
  }
  // Plain JSON is a valid archive.
  auto plain = Json::unarchive("{\"a\":[1,\"b\"]}");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["a"].array()[1].text(), "b");
}

namespace {

std::string nestedArrays(size_t depth, const std::string& inside = "") {
  // Wraps inside in depth opening and depth closing brackets, for example depth 2 gives "[[" +
  // inside + "]]".
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

}  // namespace

// Texts are refused past kDepthLimit levels before any of them is built;
// brackets inside strings are no levels.
TEST(JsonTest, DepthLimitCountsTheLevelsOfTheText) {
  // A text holding 2000 opening brackets, an escaped quote and braces; the depth count must skip
  // text contents, including the escaped quote.
  const std::string bracketsInAText = "\"" + std::string(2000, '[') + "\\\"{{{\"";
  struct Case {
    std::string name;
    std::string text;
    bool parsed;
  } cases[] = {
      {"at the limit", nestedArrays(Json::kDepthLimit), true},
      {"one past it", nestedArrays(Json::kDepthLimit + 1), false},
      {"objects and arrays at the limit", [] {
         std::string text;
         // Each pass adds two levels, an array and an object, so kDepthLimit/2 passes reach
         // exactly kDepthLimit.
         for (int i = 0; i < Json::kDepthLimit / 2; i++) text += "[{\"a\":";
         for (int i = 0; i < Json::kDepthLimit / 2; i++) text += "}]";
         // Inserts "1" before the first closing brace so the innermost "a" has a value; with two
         // passes this gives [{"a":[{"a":1}]}].
         return text.replace(text.find("}"), 0, "1");
       }(), true},
      {"objects past it", [] {
         std::string text;
         // kDepthLimit + 1 objects, one level past the limit.
         for (int i = 0; i <= Json::kDepthLimit; i++) text += "{\"a\":";
         return text + "1" + std::string(Json::kDepthLimit + 1, '}');
       }(), false},
      {"brackets in texts", nestedArrays(10, bracketsInAText), true},
      {"a million deep", nestedArrays(1000000), false},
      {"a million deep, unclosed", std::string(1000000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_EQ(Json::parse(c.text, &error).has_value(), c.parsed);
    if (!c.parsed) {
      EXPECT_TRUE(Json::isTooDeep(error)) << error.description;
      // The description names the limit as 512 levels.
      EXPECT_NE(error.description.find("nested more than 512 levels deep"), std::string::npos);
    }
  }
  Error syntax;
  EXPECT_FALSE(Json::parse("[1,", &syntax));
  // A syntax error is not reported as too deep.
  EXPECT_FALSE(Json::isTooDeep(syntax));
}

// An archive of a graph as deep as a parse allows reads back, tagged
// values and all.
TEST(JsonTest, ArchiveOfTheDeepestGraphReadsBack) {
  Value value(Dictionary{{"$date", Value(1.5f)}});
  // The loop adds kDepthLimit - 1 arrays around the dictionary, giving kDepthLimit levels; the
  // archive must read back whatever levels its tags add.
  for (int i = 1; i < Json::kDepthLimit; i++) value = Value(Array{value});
  const auto back = Json::unarchive(Json::archive(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

// A "$date" outside the years 1 to 9999 (a hand-edited preferences or
// keychain file) reads as the nearest date inside them, with a line.
TEST(JsonTest, UnarchiveHoldsDatesToTheCalendar) {
  struct Case {
    const char* text;
    double seconds;
    const char* line;
  } cases[] = {
      {R"({"d":{"$date":1797235200.5}})", 1797235200.5, nullptr},
      {R"({"d":{"$date":1e20}})", Date::kLatestSeconds, "Archived date 1e+20 is outside the years 1 to 9999"},
      {R"({"d":{"$date":-1e300}})", Date::kEarliestSeconds, "Archived date -1e+300 is outside the years 1 to 9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::LogCapture log;
    // Out-of-range dates do not fail the unarchive; they are clamped.
    const auto value = Json::unarchive(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["d"].date().timeIntervalSince1970(), c.seconds);
    // Only an out-of-range date writes a line, and exactly one.
    EXPECT_EQ(log.lines().size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
  }
}
