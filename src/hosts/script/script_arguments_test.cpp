// The morvane-script command line: what each option sets, and every way of getting it wrong.
#include "hosts/script/script_arguments.h"

#include <gtest/gtest.h>

#include "support/script_runner.h"

namespace morvane::script {
namespace {

// Checks ParseArguments alone, without starting a run: the defaults, the value each option stores,
// the refusals and the choice between run, help and version. Accepted lines are compared field by
// field with what was given. Refused lines need only an error containing a telling piece of text,
// so messages can be reworded around it. Only the keys file test creates files, in a temporary
// folder.
TEST(ScriptArgumentsTest, NoArgumentsMeansTheDefaults) {
  const ParsedArguments parsed = ParseArguments({});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const RunnerArguments& arguments = parsed.arguments;
  EXPECT_TRUE(arguments.options.keys.empty());
  EXPECT_EQ(arguments.options.seed, 1u);
  EXPECT_EQ(arguments.options.clock, kDefaultClock);
  EXPECT_FALSE(arguments.options.fail);
  EXPECT_FALSE(arguments.options.framesDir);
  EXPECT_FALSE(arguments.eventsFile);
  EXPECT_FALSE(arguments.screenshotFile);
  EXPECT_FALSE(arguments.studyUrl);
}

// The seed is 2^64 - 1, the largest the option can hold, and the date is a real leap day. Options
// may come in any order, since each flag is looked up by itself.
TEST(ScriptArgumentsTest, EveryOptionSetsItsValue) {
  const ParsedArguments parsed =
      ParseArguments({"--keys", "t{enter}", "--seed", "18446744073709551615", "--clock",
                      "2024-02-29 23:59:59", "--events", "ev.log", "--frames", "frames",
                      "--screenshot", "end.png", "--fail", "font", "--study",
                      "http://127.0.0.1:8080"});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const RunnerArguments& arguments = parsed.arguments;
  EXPECT_EQ(arguments.options.keys, (std::vector<KeyStep>{Key('t'), Key(13)}));
  EXPECT_EQ(arguments.options.seed, 18446744073709551615u);
  // The expected time comes from the same ParseClock, so this shows that the value arrives, not
  // that it is read correctly. A clock refused by ParseClock would still fail here, as an empty
  // optional equals no time.
  EXPECT_EQ(arguments.options.clock, ParseClock("2024-02-29 23:59:59"));
  EXPECT_EQ(arguments.options.fail, StartStage::Font);
  EXPECT_EQ(arguments.options.framesDir, std::filesystem::path("frames"));
  EXPECT_EQ(arguments.eventsFile, std::filesystem::path("ev.log"));
  EXPECT_EQ(arguments.screenshotFile, std::filesystem::path("end.png"));
  EXPECT_EQ(arguments.studyUrl, "http://127.0.0.1:8080");
}

// Without the option the time stays empty rather than 0, since 0 would be a moment that the run
// can reach.
TEST(ScriptArgumentsTest, ScreenshotAtTakesMilliseconds) {
  EXPECT_FALSE(ParseArguments({}).arguments.options.screenshotAt);
  const ParsedArguments parsed = ParseArguments({"--screenshot-at", "25040"});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.arguments.options.screenshotAt, 25040);
}

TEST(ScriptArgumentsTest, KeysFileIsReadAndItsLineEndsDropped) {
  const testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "keys.txt";
  testing::WriteFile(file, "i{esc}\nq\n");
  const ParsedArguments parsed = ParseArguments({"--keys-file", file.string()});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  // Three steps from a text with two line ends: in a file they only lay out the script, while the
  // same characters given to --keys would be typed as code 10.
  EXPECT_EQ(parsed.arguments.options.keys, (std::vector<KeyStep>{Key('i'), Key(27), Key('q')}));

  testing::WriteFile(file, "i{oops}");
  // The parser's own message must come through with the name it could not read, here behind the
  // flag that led to the file.
  EXPECT_NE(ParseArguments({"--keys-file", file.string()}).error.find("{oops}"),
            std::string::npos);
}

// The args are passed as they stand, without a program name. The second field is a substring to
// look for, not the whole message.
struct RefusalCase {
  std::vector<std::string_view> args;
  std::string_view namedInError;
};

// The cases cover both places that refuse: the walk itself (unknown, missing, repeated or clashing
// options) and the reading of a value. Twenty nines are all digits but exceed 2^64 - 1, so that
// seed fails on range and not on form. An empty seed is a value that was given, and is refused as
// a number rather than as missing.
TEST(ScriptArgumentsTest, RefusesBadCommandLinesNamingTheCause) {
  const RefusalCase cases[] = {
      {{"--speed", "3"}, "--speed"},
      {{"q"}, "\"q\""},
      {{"--keys"}, "--keys wants a value"},
      {{"--keys", "a", "--seed"}, "--seed wants a value"},
      {{"--keys", "{bogus}"}, "{bogus}"},
      {{"--keys", "a{wait:x}"}, "{wait:x}"},
      {{"--keys", "a", "--keys", "b"}, "--keys given twice"},
      {{"--keys", "a", "--keys-file", "k"}, "not both"},
      {{"--keys-file", "/nonexistent/keys"}, "/nonexistent/keys"},
      {{"--seed", "-1"}, "\"-1\""},
      {{"--seed", "12x"}, "\"12x\""},
      {{"--seed", ""}, "--seed"},
      {{"--seed", "99999999999999999999"}, "99999999999999999999"},
      {{"--clock", "2000-02-30 12:00:00"}, "2000-02-30 12:00:00"},
      {{"--clock", "noon"}, "\"noon\""},
      {{"--fail", "disk"}, "\"disk\""},
      {{"--events", "a", "--events", "b"}, "--events given twice"},
      {{"--screenshot-at", "-5"}, "\"-5\""},
      {{"--screenshot-at", "soon"}, "\"soon\""},
      {{"--study", "http://a", "--study", "http://b"}, "--study given twice"},
      {{"--study"}, "--study wants a value"},
  };
  for (const RefusalCase& c : cases) {
    const ParsedArguments parsed = ParseArguments(c.args);
    std::string line;
    for (const std::string_view arg : c.args) line += std::string(arg) + ' ';
    EXPECT_FALSE(parsed.ok()) << "accepted: " << line;
    EXPECT_NE(parsed.error.find(c.namedInError), std::string::npos)
        << line << "-> " << parsed.error;
  }
}

TEST(ScriptArgumentsTest, HelpAndVersionAskForTheirTextInsteadOfARun) {
  struct Case {
    std::vector<std::string_view> args;
    ScriptRequest request;
  };
  // Both orders of help and version are listed because help must win whichever comes first. The
  // seed before --version shows that ordinary options are still read beside a request.
  const Case cases[] = {
      {{"--keys", "q"}, ScriptRequest::Run},
      {{"--help"}, ScriptRequest::Help},
      {{"-h"}, ScriptRequest::Help},
      {{"--version"}, ScriptRequest::Version},
      {{"--seed", "3", "--version"}, ScriptRequest::Version},
      {{"--version", "--help"}, ScriptRequest::Help},
      {{"--help", "--version"}, ScriptRequest::Help},
      // A value is a value, whatever it spells.
      {{"--keys", "--help"}, ScriptRequest::Run},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = ParseArguments(c.args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Each case needs at least one argument, since front() on an empty list is undefined.
    EXPECT_EQ(parsed.request, c.request) << c.args.front() << " (" << c.args.size() << ")";
  }
}

}  // namespace
}  // namespace morvane::script
