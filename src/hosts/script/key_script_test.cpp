// The key-script parser: every named key, pauses, kept case, and the refusals.
// Expected codes are the classic keyboard codes (ASCII and the PC scan codes).
#include "hosts/script/key_script.h"

#include <gtest/gtest.h>

namespace morvane::script {
namespace {

using Steps = std::vector<KeyStep>;

struct ParseCase {
  std::string_view script;
  Steps steps;
};

// Special keys: 0, then the PC scan code.
Steps Special(std::uint8_t scanCode) { return {Key(0), Key(scanCode)}; }

TEST(KeyScriptTest, ReadsEveryKindOfKey) {
  const ParseCase cases[] = {
      {"", {}},
      {"tQ1 ", {Key('t'), Key('Q'), Key('1'), Key(' ')}},
      {"{enter}", {Key(13)}},
      {"{bs}", {Key(8)}},
      {"{esc}", {Key(27)}},
      {"{tab}", {Key(9)}},
      {"{lbrace}", {Key(123)}},
      {"{rbrace}", {Key(125)}},
      {"{zero}", {Key(0)}},
      {"{up}", Special(72)},
      {"{down}", Special(80)},
      {"{left}", Special(75)},
      {"{right}", Special(77)},
      {"{home}", Special(71)},
      {"{end}", Special(79)},
      {"{pgup}", Special(73)},
      {"{pgdn}", Special(81)},
      {"{ins}", Special(82)},
      {"{del}", Special(83)},
      {"{f1}", Special(59)},
      {"{f2}", Special(60)},
      {"{f3}", Special(61)},
      {"{f4}", Special(62)},
      {"{f5}", Special(63)},
      {"{f6}", Special(64)},
      {"{f7}", Special(65)},
      {"{f8}", Special(66)},
      {"{f9}", Special(67)},
      {"{f10}", Special(68)},
      {"{wait:0}", {Wait(0)}},
      {"{wait:2500}x", {Wait(2500), Key('x')}},
      {"a{wait:10}{wait:20}{enter}b",
       {Key('a'), Wait(10), Wait(20), Key(13), Key('b')}},
      {"{f1}{zero}", {Key(0), Key(59), Key(0)}},
      // Bytes above 127 are keys too, as the old code page typed them.
      {"\x82", {Key(0x82)}},
      // Line ends given on the command line are keys like any other.
      {"a\nb", {Key('a'), Key(10), Key('b')}},
  };
  for (const ParseCase& c : cases) {
    const KeyScript parsed = ParseKeyScript(c.script);
    EXPECT_TRUE(parsed.ok()) << "\"" << c.script << "\": " << parsed.error;
    EXPECT_EQ(parsed.steps, c.steps) << "\"" << c.script << "\"";
  }
}

struct RefusalCase {
  std::string_view script;
  std::string_view namedInError;
};

TEST(KeyScriptTest, RefusesWhatItCannotRead) {
  const RefusalCase cases[] = {
      {"ab{foo}", "{foo}"},
      {"{ENTER}", "{ENTER}"},  // names are lower case; only typed characters keep their case
      {"{}", "{}"},
      {"{f11}", "{f11}"},
      {"{wait}", "{wait}"},
      {"{wait:}", "{wait:}"},
      {"{wait:abc}", "{wait:abc}"},
      {"{wait:-5}", "{wait:-5}"},
      {"{wait:+5}", "{wait:+5}"},
      {"{wait:12ms}", "{wait:12ms}"},
      {"{wait:99999999999999999999}", "{wait:99999999999999999999}"},
      {"xy{enter", "unclosed {"},
      {"{up{down}", "unclosed {"},
      {"a}b", "lone }"},
  };
  for (const RefusalCase& c : cases) {
    const KeyScript parsed = ParseKeyScript(c.script);
    EXPECT_FALSE(parsed.ok()) << "\"" << c.script << "\" was accepted";
    EXPECT_NE(parsed.error.find(c.namedInError), std::string::npos)
        << "\"" << c.script << "\" gave: " << parsed.error;
  }
}

TEST(KeyScriptTest, FileLineEndsOnlyLayOutTheScript) {
  const KeyScript parsed = ParseKeyScriptFile("c{down}\r\n{enter}\nq\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.steps, (Steps{Key('c'), Key(0), Key(80), Key(13), Key('q')}));
  EXPECT_NE(ParseKeyScriptFile("{nope}\n").error.find("{nope}"), std::string::npos);
}

}  // namespace
}  // namespace morvane::script
