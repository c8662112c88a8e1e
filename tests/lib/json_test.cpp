#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Sample {
  std::string name;
  std::optional<uint32_t> count;
  bool flag = true;
};

struct Single {
  double level = 0;
};

struct Outer {
  Sample inner;
  std::vector<float> thresholds;
  std::map<std::string, int64_t> totals;
  halvore::json::Value extra;
};

}  // namespace

namespace halvore::json {

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("name", &Sample::name),
      field("count", &Sample::count),
      defaulted("flag", &Sample::flag),
  };
};

template <>
struct Record<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::tuple{field("level", &Single::level)};
};

template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple{
      field("inner", &Outer::inner),
      field("thresholds", &Outer::thresholds),
      field("totals", &Outer::totals),
      field("extra", &Outer::extra),
  };
};

}  // namespace halvore::json

namespace {

namespace json = halvore::json;

// Runs `fn` and returns its error text, or "" when it succeeded.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const json::Error& e) {
    return e.what();
  }
  return "";
}

using Reader = std::function<void(const json::Value&)>;

struct Kind {
  const char* expected;
  Reader read;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"a string", [](const json::Value& v) { json::read_string(v); }},
      {"a boolean", [](const json::Value& v) { json::read_bool(v); }},
      {"u32", [](const json::Value& v) { json::read_u32(v); }},
      {"i32", [](const json::Value& v) { json::read_i32(v); }},
      {"u64", [](const json::Value& v) { json::read_u64(v); }},
      {"i64", [](const json::Value& v) { json::read_i64(v); }},
      {"f32", [](const json::Value& v) { json::read_f32(v); }},
      {"f64", [](const json::Value& v) { json::read_f64(v); }},
      {"a sequence", [](const json::Value& v) { json::read<std::vector<json::Value>>(v); }},
      {"a map", [](const json::Value& v) { json::read<std::map<std::string, json::Value>>(v); }},
      {"struct Sample", [](const json::Value& v) { json::read<Sample>(v); }},
  };
  return all;
}

TEST(JsonPrimitives, EachKindAgainstEveryJsonType) {
  struct Sent {
    const char* text;
    const char* found;
    std::vector<std::string> accepted_by;
  };
  const std::vector<Sent> sent = {
      {"null", "null", {}},
      {"true", "boolean `true`", {"a boolean"}},
      {"5", "integer `5`", {"u32", "i32", "u64", "i64", "f32", "f64"}},
      {"-5", "integer `-5`", {"i32", "i64", "f32", "f64"}},
      {"1.5", "floating point `1.5`", {"f32", "f64"}},
      {"\"abc\"", "string \"abc\"", {"a string"}},
      {"[1]", "sequence", {"a sequence", "struct Sample"}},
      {"{}", "map", {"a map", "struct Sample"}},
  };
  for (const auto& s : sent) {
    for (const auto& kind : kinds()) {
      SCOPED_TRACE(std::string(s.text) + " as " + kind.expected);
      json::Value v = json::parse(s.text);
      std::string err = error_of([&] { kind.read(v); });
      bool accepted = std::find(s.accepted_by.begin(), s.accepted_by.end(), kind.expected) != s.accepted_by.end();
      if (accepted) {
        // Records accept these shapes but then fail on their own fields.
        if (std::string(kind.expected) != "struct Sample") {
          EXPECT_EQ(err, "");
        }
      } else if (s.text == std::string("-5") && kind.expected[0] == 'u') {
        EXPECT_EQ(err, std::string("invalid value: integer `-5`, expected ") + kind.expected);
      } else {
        EXPECT_EQ(err, std::string("invalid type: ") + s.found + ", expected " + kind.expected);
      }
    }
  }
}

TEST(JsonPrimitives, IntegerEdges) {
  struct Case {
    const char* text;
    std::function<void(const json::Value&)> read;
    std::string error;
  };
  auto u32 = [](const json::Value& v) { json::read_u32(v); };
  auto i32 = [](const json::Value& v) { json::read_i32(v); };
  auto u64 = [](const json::Value& v) { json::read_u64(v); };
  auto i64 = [](const json::Value& v) { json::read_i64(v); };
  const std::vector<Case> cases = {
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"0", u32, ""},
      {"-0", u32, ""},
      {"4294967295", u32, ""},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"1.5", u32, "invalid type: floating point `1.5`, expected u32"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
      {"1e2", u32, "invalid type: floating point `100.0`, expected u32"},
      {"\"5\"", u32, "invalid type: string \"5\", expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
      {"2147483647", i32, ""},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483648", i32, ""},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"18446744073709551615", u64, ""},
      // Beyond 64 bits a JSON integer can only be held as a float.
      {"18446744073709551616", u64, "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"9223372036854775807", i64, ""},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775808", i64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Value v = json::parse(c.text);
    EXPECT_EQ(error_of([&] { c.read(v); }), c.error);
  }
  EXPECT_EQ(json::read_u32(json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(json::read_i64(json::parse("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(json::read_u64(json::parse("18446744073709551615")), std::numeric_limits<uint64_t>::max());
}

TEST(JsonPrimitives, DescriptionsOfOddValues) {
  EXPECT_EQ(json::describe(json::Value("a\"b\\c\n")), R"(string "a\"b\\c\n")");
  EXPECT_EQ(json::describe(json::Value(false)), "boolean `false`");
  EXPECT_EQ(json::describe(json::Value(1e300)), "floating point `1e300`");
  EXPECT_EQ(json::describe(json::Value(0.012)), "floating point `0.012`");
  EXPECT_EQ(error_of([] { json::read_bool(json::Value("x")); }), "invalid type: string \"x\", expected a boolean");
}

TEST(JsonPrimitives, NumbersReadAsFloats) {
  EXPECT_EQ(json::read_f64(json::parse("5")), 5.0);
  EXPECT_EQ(json::read_f64(json::parse("-5")), -5.0);
  EXPECT_EQ(json::read_f32(json::parse("0.012")), 0.012f);
  EXPECT_EQ(json::read_f32(json::parse("1e300")), std::numeric_limits<float>::infinity());
}

TEST(JsonRecord, ReadsObjectForm) {
  Sample s = json::read<Sample>(json::parse(R"({"count":3,"name":"a","flag":false})"));
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(s.count, 3u);
  EXPECT_FALSE(s.flag);

  // Absent or null optional -> no value; absent defaulted -> the type's default;
  // unknown keys, even repeated ones, are skipped.
  s = json::read<Sample>(json::parse(R"({"zz":1,"name":"b","zz":[2],"count":null})"));
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(s.count, std::nullopt);
  EXPECT_TRUE(s.flag);
}

TEST(JsonRecord, ReadsArrayForm) {
  Sample s = json::read<Sample>(json::parse(R"(["a",7,false])"));
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(s.count, 7u);
  EXPECT_FALSE(s.flag);

  s = json::read<Sample>(json::parse(R"(["b",null])"));
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(s.count, std::nullopt);
  EXPECT_TRUE(s.flag);
}

TEST(JsonRecord, ReadErrors) {
  struct Case {
    const char* text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"count":1})", "missing field `name`"},
      // A wrong type is reported as the member is met, before a missing field.
      {R"({"count":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      // Optional fields count in the array form: only defaulted ones may be left out.
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a",1,true,4])", "invalid length 4, expected fewer elements in array"},
      {R"([5,1,true,4])", "invalid type: integer `5`, expected a string"},
      {R"(["a",1.5])", "invalid type: floating point `1.5`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Value v = json::parse(c.text);
    EXPECT_EQ(error_of([&] { json::read<Sample>(v); }), c.error);
  }
  EXPECT_EQ(error_of([] { json::read<Single>(json::parse("[]")); }),
            "invalid length 0, expected struct Single with 1 element");
}

TEST(JsonRecord, NestedContainersAndErrors) {
  const char* text = R"({"extra":{"b":1,"a":{"d":2,"c":3}},"totals":{"y":-2,"x":1},)"
                     R"("thresholds":[0.012,1],"inner":["n",null]})";
  Outer o = json::read<Outer>(json::parse(text));
  EXPECT_EQ(o.inner.name, "n");
  EXPECT_EQ(o.thresholds, (std::vector<float>{0.012f, 1.0f}));
  EXPECT_EQ(o.totals, (std::map<std::string, int64_t>{{"x", 1}, {"y", -2}}));
  // A value held as any JSON is generic: its keys come out sorted.
  EXPECT_EQ(json::dump(o.extra), R"({"a":{"c":3,"d":2},"b":1})");

  EXPECT_EQ(error_of([] { json::read<Outer>(json::parse(R"({"inner":{},"thresholds":[]})")); }),
            "missing field `name`");
  EXPECT_EQ(error_of([] { json::read<std::vector<uint32_t>>(json::parse("[1,-2]")); }),
            "invalid value: integer `-2`, expected u32");
  EXPECT_EQ(error_of([] { json::read<std::map<std::string, bool>>(json::parse(R"({"k":1})")); }),
            "invalid type: integer `1`, expected a boolean");
  // A repeated map key keeps the last value.
  EXPECT_EQ((json::read<std::map<std::string, int>>(json::parse(R"({"k":1,"k":2})"))),
            (std::map<std::string, int>{{"k", 2}}));
}

TEST(JsonRecord, WritesEveryFieldInDeclaredOrder) {
  EXPECT_EQ(json::dump(json::write(Sample{"a", std::nullopt, true})), R"({"name":"a","count":null,"flag":true})");

  Outer o;
  o.inner = {"z", 4294967295u, false};
  o.thresholds = {0.012f, 0.035f};
  o.totals = {{"b", -1}, {"a", 2}};
  o.extra = json::parse(R"([{"k":"v"}])");
  const std::string text = json::dump(json::write(o));
  EXPECT_EQ(text, R"({"inner":{"name":"z","count":4294967295,"flag":false},"thresholds":[0.012,0.035],)"
                  R"("totals":{"a":2,"b":-1},"extra":[{"k":"v"}]})");

  Outer back = json::read<Outer>(json::parse(text));
  EXPECT_EQ(back.inner.count, 4294967295u);
  EXPECT_EQ(back.thresholds, o.thresholds);
  EXPECT_EQ(back.totals, o.totals);
}

TEST(JsonGeneric, SortsKeysByteWiseAtEveryLevel) {
  json::Value v = json::parse(R"({"b":{"y":1,"x":[{"q":1,"p":2}]},"a":0,"B":0,"\u00e9":0,"z":0,"k":1,"k":2})");
  EXPECT_EQ(json::dump(json::to_generic(v)),
            "{\"B\":0,\"a\":0,\"b\":{\"x\":[{\"p\":2,\"q\":1}],\"y\":1},\"k\":2,\"z\":0,\"\xC3\xA9\":0}");
}

TEST(JsonParse, KeepsDuplicateMembersLastOneFound) {
  json::Value v = json::parse(R"({"a":1,"b":0,"a":2})");
  EXPECT_EQ(v.size(), 3u);
  ASSERT_NE(json::find_member(v, "a"), nullptr);
  EXPECT_EQ(*json::find_member(v, "a"), 2);
  EXPECT_EQ(json::find_member(v, "c"), nullptr);
  EXPECT_EQ(json::find_member(json::Value(1), "a"), nullptr);
}

TEST(JsonParse, AcceptsOneValueWithSpaceAround) {
  EXPECT_EQ(json::dump(json::parse(" \t\r\n{\"a\" : [1, 2.5, \"x\", null, true]}\n ")),
            R"({"a":[1,2.5,"x",null,true]})");
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_NO_THROW(json::parse(deep));
}

TEST(JsonParse, RejectsMalformedText) {
  const std::vector<std::string> bad = {
      "",
      " ",
      "1 x",
      "{} {}",
      "[1]]",
      "[1,]",
      "{\"a\":1,}",
      "tru",
      "[1",
      "\"abc",
      "'a'",
      "1e400",
      "\"\\ud800\"",
      "\"a\nb\"",
      "\xEF\xBB\xBF{}",
      "{\"a\" 1}",
      "01",
      "\"\xFF\"",  // invalid UTF-8 in a string
      // Deeper than any real document; writing it would recurse that deep.
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_THROW(json::parse(text), json::Error);
  }
  EXPECT_EQ(error_of([] { json::parse("1 x"); }).rfind("trailing characters", 0), 0u);
  EXPECT_EQ(error_of([] { json::parse("[1"); }).rfind("EOF while parsing", 0), 0u);
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
  struct Case {
    std::string raw;
    std::string dumped;
  };
  const std::vector<Case> cases = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                                // cut off inside a character
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},  // valid UTF-8 kept as is
      {"q\"\\\x01", "\"q\\\"\\\\\\u0001\""},
  };
  for (const auto& c : cases) {
    json::Value v(c.raw);
    std::string out;
    EXPECT_NO_THROW(out = json::dump(v));
    EXPECT_EQ(out, c.dumped);
  }
}

// Strings are written by this module where the library would copy their
// bytes unchanged; the text must be the library's to the byte.
TEST(JsonDump, WritesTheLibrarysText) {
  std::mt19937 rng(23);
  const std::string alphabet = std::string("ab \"\\/\x7f\x1f\n\x01\xc3\xa9\xff\xf0\x9f\x98\x80") + '\0';
  auto random_text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
    return t;
  };
  std::vector<json::Value> values = {
      json::Value::object(),
      json::Value::array(),
      json::parse(R"({"a":[1,-0.0,2.5e-300,true,null,"x"],"b":{"c":"q\"\\","d":[]},"a":2})"),
      json::Value(std::string(19, 'x')),
      json::Value(std::string("0123456789abcdef\"")),
      json::Value(std::string("0123456789abcdef\x1f")),
      json::Value(std::string("0123456789abcdef\x80")),
  };
  for (int i = 0; i < 400; ++i) {
    json::Value row = json::Value::object();
    row[random_text(rng() % 12)] = random_text(rng() % 40);
    row["plain"] = std::string(rng() % 30, 'p') + (i % 3 == 0 ? random_text(1) : "");
    row["n"] = static_cast<double>(rng()) / 7.0;
    values.push_back(json::Value::array({row, random_text(rng() % 9)}));
  }
  for (const auto& v : values) {
    EXPECT_EQ(json::dump(v), v.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  }
  std::string out = "prefix:";
  json::dump_to(out, values[2]);
  EXPECT_EQ(out, "prefix:" + json::dump(values[2]));
}

TEST(JsonDump, FloatsWrittenShortest) {
  struct Case {
    float f;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.012f, "0.012"}, {0.035f, "0.035"}, {0.1f, "0.1"}, {1.0f, "1.0"}, {16000.0f, "16000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(json::from_f32(c.f)), c.text);
    EXPECT_EQ(json::read_f32(json::parse(json::dump(json::from_f32(c.f)))), c.f);
  }
  EXPECT_EQ(json::dump(json::Value(0.1)), "0.1");
}

}  // namespace

namespace halvore {
namespace {

TEST(JsonParse, FailuresNameTheTopLevelMemberAndNeverQuoteTheInput) {
  const std::string secret = "s3cret-" + std::string(200, 'x');
  struct Case {
    std::string text;
    std::string member;  // "" when the failure lies outside every member's value
  };
  const std::vector<Case> cases = {
      {R"({"a":"\ud800"})", "a"},
      {R"({"a":1,"b":[{"c":")" + secret + R"(\udc00"}]})", "b"},
      {R"({"a":1,"b":{"c":[1,}})", "b"},
      {"{\"deep\":" + std::string(200, '[') + std::string(200, ']') + "}", "deep"},
      {R"({"a":1,"\ud800":2})", ""},
      {R"({"a":1 "b":2})", ""},
      {R"({"a":)", "a"},
      {R"(["\ud800"])", ""},
      {R"("\ud800")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      json::parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const json::ParseError& e) {
      EXPECT_EQ(e.member(), c.member);
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace halvore
