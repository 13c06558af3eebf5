// The event-log readers that screen tests lean on, over a small hand-written log.
#include "support/script_runner.h"

#include <gtest/gtest.h>

namespace morvane::testing {
namespace {

// The log packs awkward cases into eleven lines: doubled and trailing blanks, an event name that
// begins with another, an empty text, and several events sharing one time. Both tests pass it as
// plain text to the readers and compare the results with literals, one for the blanks inside
// texts, the other for finding, counting and listing events. No test depends on another.
constexpr std::string_view kLog =
    "0 textscreen  indented line \n"
    "0 mode 1\n"
    "5000 text 0 0  M O R V A N E\n"
    "5000 text 0 185 Press any key  \n"
    "5000 text 10 20 \n"
    "5000 clear\n"
    "27540 key 113\n"
    "27540 put 0 0 320 200 0\n"
    "27600 key 0\n"
    "27600 key 72\n"
    "27600 exit 3\n";

TEST(ScriptRunnerTest, TextEventsKeepTheirBlanks) {
  const std::vector<TextEvent> texts = TextEvents(kLog);
  ASSERT_EQ(texts.size(), 3u);
  // One blank separates the position from the text; the second of the two blanks in the log
  // belongs to the text.
  EXPECT_EQ(texts[0], (TextEvent{5000, 0, 0, " M O R V A N E"}));
  EXPECT_EQ(texts[1], (TextEvent{5000, 0, 185, "Press any key  "}));
  EXPECT_EQ(texts[2], (TextEvent{5000, 10, 20, ""}));
  EXPECT_EQ(Texts(kLog), (std::vector<std::string>{" M O R V A N E", "Press any key  ", ""}));
  EXPECT_EQ(FindText(kLog, "Press any key  ")->y, 185);
  // Matching covers the whole text, so dropping the two trailing blanks finds nothing.
  EXPECT_FALSE(FindText(kLog, "Press any key"));
}

TEST(ScriptRunnerTest, FindsCountsAndListsEvents) {
  EXPECT_EQ(ParseEvents(kLog).size(), 11u);
  EXPECT_EQ(ParseEvents(kLog)[0], (EventLine{0, "textscreen", " indented line "}));
  EXPECT_EQ(ParseEvents(kLog)[5], (EventLine{5000, "clear", ""}));
  EXPECT_EQ(Untimed(kLog)[5], "clear");
  EXPECT_EQ(Untimed(kLog)[7], "put 0 0 320 200 0");
  EXPECT_EQ(FirstEvent(kLog, "key")->ms, 27540);
  // The argument may reach into the event's details: "key 0" passes over key 113 at 27540 and
  // stops at 27600.
  EXPECT_EQ(FirstEvent(kLog, "key 0")->ms, 27600);
  EXPECT_FALSE(FirstEvent(kLog, "sound"));
  EXPECT_EQ(CountEvents(kLog, "key"), 3);
  EXPECT_EQ(CountEvents(kLog, "text "), 3);  // the blank keeps textscreen out
  EXPECT_EQ(EventsNamed(kLog, "put").size(), 1u);
  EXPECT_EQ(Keys(kLog), (std::vector<int>{113, 0, 72}));
  EXPECT_EQ(LoggedExit(kLog), 3);
  EXPECT_FALSE(LoggedExit("0 mode 1\n"));
  EXPECT_EQ(Lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace morvane::testing
