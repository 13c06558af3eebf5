// The window program's command line and where --user-data puts its files.
#include "process/program_arguments.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Runs tables of command lines and environment values through ParseProgramArguments and
// UserDataFolder and compares the whole result of each row. Neither function reads the real
// environment or arguments, so the rows need no set-up and do not depend on each other or their
// order.
TEST(ProgramArgumentsTest, ReadsEachRequest) {
  struct Case {
    std::vector<std::string_view> args;
    ProgramRequest request;
    FilesFolder folder;
  };
  const Case cases[] = {
      {{}, ProgramRequest::Run, FilesFolder::Working},
      {{"--user-data"}, ProgramRequest::Run, FilesFolder::UserData},
      {{"--version"}, ProgramRequest::Version, FilesFolder::Working},
      {{"--help"}, ProgramRequest::Help, FilesFolder::Working},
      {{"-h"}, ProgramRequest::Help, FilesFolder::Working},
      {{"--version", "--help"}, ProgramRequest::Help, FilesFolder::Working},
      {{"--help", "--version"}, ProgramRequest::Help, FilesFolder::Working},
      {{"--user-data", "--version"}, ProgramRequest::Version, FilesFolder::UserData},
  };
  for (const Case& c : cases) {
    const ProgramArguments parsed = ParseProgramArguments(c.args);
    // Stops the test at a refused row, whose request and folder would mean nothing.
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.request, c.request) << c.args.size();
    EXPECT_EQ(parsed.folder, c.folder) << c.args.size();
  }
}

TEST(ProgramArgumentsTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  // Names are matched whole: a shortened option, a bare word and an option with "=value" are all
  // unknown. The error text is compared in full, so rewording a message in the parser means
  // changing it here too.
  const Case cases[] = {
      {{"--user-dat"}, "unknown option \"--user-dat\""},
      {{"data"}, "unknown option \"data\""},
      {{"--user-data", "--user-data"}, "--user-data given twice"},
      {{"--user-data=~/x"}, "unknown option \"--user-data=~/x\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProgramArguments(c.args).error, c.error);
  }
}

TEST(ProgramArgumentsTest, UserDataFolderFollowsTheXdgRules) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    std::optional<std::string> folder;
  };
  // Null stands for a variable that is not set, and "" for one set to nothing; both fall through
  // to the next choice. The last row shows that HOME is not needed when XDG_DATA_HOME is absolute.
  const Case cases[] = {
      {"/srv/me/data", "/home/me", "/srv/me/data/morvane"},
      {nullptr, "/home/me", "/home/me/.local/share/morvane"},
      {"", "/home/me", "/home/me/.local/share/morvane"},
      // A relative XDG_DATA_HOME is not to be used.
      {"data", "/home/me", "/home/me/.local/share/morvane"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
      {nullptr, "home/me", std::nullopt},
      {"/srv/me/data", nullptr, "/srv/me/data/morvane"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserDataFolder(c.xdgDataHome, c.home), c.folder)
        << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace morvane
