// The typed JSON readers: document rules, member names, types and ranges, null,
// unknown members in each mode; and the lexical slash-path helpers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/slashpath.h"

namespace orvane {
namespace {

struct item {
  std::string Name;
  std::int64_t Size = 0;
  bool Flag = false;
};

struct doc {
  std::uint32_t Number = 0;
  std::int64_t Signed = 0;
  std::string Text;
  std::vector<item> Items;
  std::optional<std::map<std::string, std::vector<std::string>>> Lists;
  std::vector<std::string> Tags;
};

const json::record<item>& itemRecord() {
  static const auto r = json::record<item>().field<&item::Name>("Name").field<&item::Size>("Size").field<&item::Flag>("Flag");
  return r;
}

const json::record<doc>& docRecord() {
  static const auto r = json::record<doc>()
                            .field<&doc::Number>("Number")
                            .field<&doc::Signed>("signed_value")
                            .field<&doc::Text>("Text")
                            .field<&doc::Items>("Items", itemRecord())
                            .field<&doc::Lists>("lists")
                            .field<&doc::Tags>("Tags");
  return r;
}

Result<doc> readDoc(std::string_view text, json::mode m = json::mode::strict) { return json::read(text, docRecord(), m); }

TEST(Json, ReadsADocumentInBothModes) {
  const std::string text = R"({"Number": 7, "signed_value": -9223372036854775808, "Text": "a\u0000b",
      "Items": [{"Name": "x", "Size": 3, "Flag": true}, {"Name": "y"}],
      "lists": {"p/Q": ["d1", "d2"], "any key": []}, "Tags": ["t"]})";
  for (json::mode m : {json::mode::strict, json::mode::lenient}) {
    Result<doc> d = readDoc(text, m);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->Number, 7u);
    EXPECT_EQ(d->Signed, INT64_MIN);
    EXPECT_EQ(d->Text, std::string("a\0b", 3));
    ASSERT_EQ(d->Items.size(), 2u);
    EXPECT_EQ(d->Items[0].Name, "x");
    EXPECT_EQ(d->Items[0].Size, 3);
    EXPECT_TRUE(d->Items[0].Flag);
    EXPECT_EQ(d->Items[1].Name, "y");
    EXPECT_EQ(d->Items[1].Size, 0);
    ASSERT_TRUE(d->Lists.has_value());
    EXPECT_EQ(d->Lists->at("p/Q"), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_TRUE(d->Lists->at("any key").empty());
    EXPECT_EQ(d->Tags, std::vector<std::string>{"t"});
  }
}

TEST(Json, DocumentMustBeOneValue) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{} \n\t ", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{}{}", false},
      {"{} {}", false},
      {"{} x", false},
      {"{\"Number\": 1,}", false},
      {"{\"Number\": 1", false},
      {"{\"Text\": \"\xff\"}", false},  // not UTF-8
      {"{} // comment", false},
      {"\xEF\xBB\xBF{}", false},  // a byte order mark is not white space
  };
  for (const auto& c : cases) {
    Result<doc> d = readDoc(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    if (!c.ok && !d) {
      EXPECT_EQ(d.error(), json::errSyntax) << c.text;
    }
  }
  // A NUL byte after the value is trailing data too, not an end of input.
  EXPECT_FALSE(readDoc(std::string_view("{}\0", 3)).has_value());
  EXPECT_FALSE(readDoc(std::string_view("{}\0{\"Number\": x", 15)).has_value());
}

TEST(Json, MemberNamesIgnoreCaseAndTheLaterOneStands) {
  Result<doc> d = readDoc(R"({"number": 1, "NUMBER": 2, "tExT": "a", "Text": "b", "SIGNED_VALUE": 5,
      "Items": [{"name": "first"}], "items": [{"NAME": "second", "size": 1}, {"Name": "third"}],
      "Lists": {"k": ["a"]}, "LISTS": {"j": ["b"], "j": ["c"]}})");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Number, 2u);
  EXPECT_EQ(d->Text, "b");
  EXPECT_EQ(d->Signed, 5);
  ASSERT_EQ(d->Items.size(), 2u);
  EXPECT_EQ(d->Items[0].Name, "second");
  EXPECT_EQ(d->Items[0].Size, 1);
  EXPECT_EQ(d->Items[1].Name, "third");
  ASSERT_TRUE(d->Lists.has_value());
  EXPECT_EQ(d->Lists->size(), 1u);  // the later object replaces the earlier one
  EXPECT_EQ(d->Lists->at("j"), std::vector<std::string>{"c"});
  // Map keys are data: their case is kept.
  d = readDoc(R"({"lists": {"A": [], "a": []}})");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Lists->size(), 2u);
}

TEST(Json, NameFolding) {
  struct {
    const char* member;
    const char* field;
    bool same;
  } cases[] = {
      {"state", "State", true},
      {"STATE", "State", true},
      {"\xC5\xBFtate", "State", true},     // U+017F folds to s
      {"\xE2\x84\xAA" "ey", "Key", true},     // U+212A folds to k
      {"\xC5\xBFtate", "Ktate", false},
      {"St\xC3\xA4te", "State", false},
      {"Stat", "State", false},
      {"States", "State", false},
      {"", "State", false},
      {"files_base", "FILES_BASE", true},
      {"files-base", "files_base", false},
      {"[tate", "{tate", false},  // only letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(json::sameName(c.member, c.field), c.same) << c.member << " " << c.field;
}

TEST(Json, TypesAndRanges) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"Number": 0})", true},
      {R"({"Number": 4294967295})", true},
      {R"({"Number": 4294967296})", false},
      {R"({"Number": -1})", false},
      {R"({"Number": 25.5})", false},
      {R"({"Number": 25.0})", false},
      {R"({"Number": 1e2})", false},
      {R"({"Number": "25"})", false},
      {R"({"Number": true})", false},
      {R"({"Number": []})", false},
      {R"({"Number": 18446744073709551616})", false},
      {R"({"signed_value": 9223372036854775807})", true},
      {R"({"signed_value": 9223372036854775808})", false},
      {R"({"signed_value": -9223372036854775809})", false},
      {R"({"Text": 1})", false},
      {R"({"Text": {}})", false},
      {R"({"Items": {}})", false},
      {R"({"Items": [1]})", false},
      {R"({"Items": [{"Flag": 1}]})", false},
      {R"({"Items": [{"Size": "1"}]})", false},
      {R"({"lists": []})", false},
      {R"({"lists": {"a": "b"}})", false},
      {R"({"lists": {"a": [1]}})", false},
      {R"({"Tags": "t"})", false},
      {R"([])", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    for (json::mode m : {json::mode::strict, json::mode::lenient}) {
      Result<doc> d = readDoc(c.text, m);
      EXPECT_EQ(d.has_value(), c.ok) << c.text;
      if (!c.ok && !d) {
        EXPECT_EQ(d.error(), json::errType) << c.text;
      }
    }
  }
}

TEST(Json, NullLeavesAFieldUnset) {
  Result<doc> d = readDoc(R"({"Number": null, "Text": null, "Items": null, "lists": null, "Tags": [null, "x"]})");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Number, 0u);
  EXPECT_TRUE(d->Items.empty());
  EXPECT_FALSE(d->Lists.has_value());
  EXPECT_EQ(d->Tags, (std::vector<std::string>{"", "x"}));
  // A later null unsets what an earlier member set.
  d = readDoc(R"({"lists": {"a": []}, "LISTS": null, "Text": "x", "text": null})");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->Lists.has_value());
  EXPECT_EQ(d->Text, "");
  // An empty object is present.
  d = readDoc(R"({"lists": {}})");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->Lists.has_value());
}

TEST(Json, UnknownMembersByMode) {
  const char* cases[] = {
      R"({"Extra": 1})",
      R"({"Number": 3, "Extra": {"Number": 9, "deep": [{"x": [1, {"y": null}]}]}})",
      R"({"Items": [{"Name": "a", "Extra": true}], "Number": 3})",
      R"({"Number": 3, "Extra": [[], {}, "s", 1.5]})",
  };
  for (const char* text : cases) {
    Result<doc> strict = readDoc(text, json::mode::strict);
    ASSERT_FALSE(strict.has_value()) << text;
    EXPECT_EQ(strict.error(), json::errUnknownMember) << text;
    Result<doc> lenient = readDoc(text, json::mode::lenient);
    ASSERT_TRUE(lenient.has_value()) << text;
    // What follows an ignored member is still read, and nothing inside it is.
    if (std::string_view(text).find("\"Number\": 3") != std::string_view::npos) {
      EXPECT_EQ(lenient->Number, 3u) << text;
    }
  }
  // Lenient reading still needs valid JSON after an ignored member.
  EXPECT_FALSE(readDoc(R"({"Extra": [1, }, "Number": 1})", json::mode::lenient).has_value());
}

TEST(SlashPath, Clean) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {".", "."},          {"a", "a"},           {"a/b", "a/b"},    {"a//b", "a/b"},
      {"a/./b", "a/b"},  {"a/b/", "a/b"},     {"a/../b", "b"},      {"a/b/..", "a"},   {"a/..", "."},
      {"..", ".."},      {"../a", "../a"},    {"../../a/../b", "../../b"},             {"a/../..", ".."},
      {"/", "/"},        {"//", "/"},         {"/..", "/"},         {"/../a", "/a"},   {"/a/b/../../..", "/"},
      {"./a", "a"},      {"a/./.", "a"},      {"abc/def/../ghi", "abc/ghi"},           {".../a", ".../a"},
      {"a/.b/..c", "a/.b/..c"},
  };
  for (const auto& c : cases) EXPECT_EQ(slashpath::clean(c.in), c.out) << c.in;
}

TEST(SlashPath, JoinParentBase) {
  EXPECT_EQ(slashpath::join("", ""), "");
  EXPECT_EQ(slashpath::join("a", ""), "a");
  EXPECT_EQ(slashpath::join("", "b/"), "b");
  EXPECT_EQ(slashpath::join("a/", "/b"), "a/b");
  EXPECT_EQ(slashpath::join("a/b", "../c"), "a/c");
  EXPECT_EQ(slashpath::join("/", "x"), "/x");
  EXPECT_EQ(slashpath::parent("a/b/c"), "a/b");
  EXPECT_EQ(slashpath::parent("a"), ".");
  EXPECT_EQ(slashpath::parent("/a"), "/");
  EXPECT_EQ(slashpath::parent("a/b/"), "a/b");
  EXPECT_EQ(slashpath::parent(""), ".");
  EXPECT_EQ(slashpath::base("a/b"), "b");
  EXPECT_EQ(slashpath::base("a/b/"), "b");
  EXPECT_EQ(slashpath::base("b"), "b");
  EXPECT_EQ(slashpath::base(""), ".");
  EXPECT_EQ(slashpath::base("///"), "/");
}

}  // namespace
}  // namespace orvane
