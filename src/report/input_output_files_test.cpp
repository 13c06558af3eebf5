// Outputs by what their name stands for: a plain file or a new name replaced whole, a device or
// a pipe written into and left what it is, anything else refused.
#include "report/input_output_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "files/memory_file_system.h"

namespace morvane {
namespace {

using Kind = MemoryFileSystem::Kind;

struct OutputCase {
  const char* what;
  const char* name;
  bool opens;
  std::optional<Kind> kindAfter;  // what the name stands for once the output is committed
};

class OutputFileTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFileTest, WritesOnlyWhereItMay) {
  const OutputCase& c = GetParam();
  MemoryFileSystem memory;
  memory.Put("old.txt", "old");
  memory.MakeSpecial("null", Kind::Device);
  memory.MakeSpecial("fifo", Kind::Pipe);
  memory.MakeLink("to-null", "null");
  memory.MakeFolder("folder");
  const UseFileSystem use(memory);
  std::string error;
  {
    OutputFile output;
    ASSERT_EQ(output.Open(c.name, error), c.opens) << c.what << ": " << error;
    if (c.opens) {
      ASSERT_TRUE(output.Write("report", error)) << c.what << ": " << error;
      ASSERT_TRUE(output.Commit(error)) << c.what << ": " << error;
    }
  }
  EXPECT_EQ(memory.KindOf(c.name), c.kindAfter) << c.what;
  if (c.kindAfter == Kind::Regular) {
    EXPECT_EQ(memory.Contents(c.name), "report") << c.what;
  }
  if (!c.opens) {
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Nothing beside the old names: no temporary file left, nothing renamed away.
  std::vector<std::string> expected = {"fifo", "folder", "null", "old.txt", "to-null"};
  if (std::string(c.name) == "new.txt") expected.push_back("new.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(memory.Names(), expected) << c.what;
  EXPECT_EQ(memory.OpenHandles(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputFileTest,
    ::testing::Values(OutputCase{"a new name", "new.txt", true, Kind::Regular},
                      OutputCase{"a plain file", "old.txt", true, Kind::Regular},
                      OutputCase{"a device", "null", true, Kind::Device},
                      OutputCase{"a pipe", "fifo", true, Kind::Pipe},
                      OutputCase{"a link to a device", "to-null", true, Kind::Link},
                      OutputCase{"a folder", "folder", false, Kind::Folder}));

}  // namespace
}  // namespace morvane
