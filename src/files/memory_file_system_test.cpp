// The files in memory held against the system's own: each operation of a table run on both,
// in a fresh folder, gives the same outcome and errno; then the faults a test can place.
#include "files/memory_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "files/file_system.h"
#include "support/record_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// The same folder made twice: on the disk in the working directory, and in memory.
struct Folder {
  std::function<void(const std::string&, const std::string&)> put;
  std::function<void(const std::string&)> folder;
  std::function<void(const std::string&)> pipe;
  std::function<void(const std::string&, const std::string&)> link;
  std::function<std::string(const std::string&)> contents;
};

// The names are relative, so everything lands in the process's current directory: the caller has
// to be in a fresh folder before using any of these functions.
Folder OnDisk() {
  return {[](const std::string& name, const std::string& text) {
            std::ofstream(name, std::ios::binary) << text;
          },
          [](const std::string& name) { fs::create_directory(name); },
          [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); },
          [](const std::string& name, const std::string& target) {
            fs::create_symlink(target, name);
          },
          [](const std::string& name) {
            // The check follows links, so a link to a plain file reads as its target. It also
            // keeps the stream from opening a pipe, which would wait for a writer and hang the
            // test.
            if (!fs::is_regular_file(name)) return std::string("<none>");
            std::ifstream in(name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
          }};
}

// The functions hold `memory` by reference and must not outlive it. They call it directly, not
// through the file layer, so they work whether or not it is the file system in use.
Folder InMemory(MemoryFileSystem& memory) {
  return {[&](const std::string& name, const std::string& text) { memory.Put(name, text); },
          [&](const std::string& name) { memory.MakeFolder(name); },
          [&](const std::string& name) {
            memory.MakeSpecial(name, MemoryFileSystem::Kind::Pipe);
          },
          [&](const std::string& name, const std::string& target) {
            memory.MakeLink(name, target);
          },
          [&](const std::string& name) { return memory.Contents(name).value_or("<none>"); }};
}

// The cases rely on these exact names and sizes: PLAIN.ESP is 6 bytes with its CR and LF. DIR has
// to be made before the file inside it, as the stream on disk creates no folders.
void Populate(const Folder& folder) {
  folder.put("PLAIN.ESP", "12H1\r\n");
  folder.folder("DIR");
  folder.put("DIR/INNER.ESP", "x");
  folder.pipe("PIPE");
  folder.link("LINK", "PLAIN.ESP");
  // Nothing makes MISSING, so this link has a name but leads nowhere, which lets a case tell a
  // taken name from a file that can be reached.
  folder.link("DANGLING", "MISSING");
}

// What an operation gave: its outcome, its errno and what the folder then holds.
using Operation = std::function<std::string(const Folder&)>;

std::string Text(const IoResult& result) {
  return result.ok() ? "ok" : std::string("errno ") + std::strerror(result.errnoValue());
}

// Puts the kind of failure and the errno in one string, so that a difference in either shows up. A
// kind that is neither NotFound nor Refused reads as "write refused".
std::string OpenedText(const Opened& opened) {
  const char* outcome = opened.ok()                               ? "opened"
                        : opened.kind() == FailureKind::NotFound ? "not found"
                        : opened.kind() == FailureKind::Refused  ? "refused"
                                                                 : "write refused";
  return std::string(outcome) + " " + std::to_string(opened.errnoValue());
}

struct Case {
  const char* name;
  Operation run;
};

// A case calls the free functions of the file layer, which act on the file system in use, and so
// runs unchanged on both sides. It may alter the folder freely, since it gets a new one for each
// run. Its string must hold nothing that differs between two sound runs, such as an inode or a
// time.
const Case kCases[] = {
    {"read a plain file",
     [](const Folder&) {
       Opened opened = OpenToRead("PLAIN.ESP");
       char buffer[16];
       std::size_t got = 0;
       (void)ReadSome(opened.file(), buffer, got);
       return OpenedText(opened) + " " + std::string(buffer, got);
     }},
    {"read a missing file", [](const Folder&) { return OpenedText(OpenToRead("NONE")); }},
    {"read a folder", [](const Folder&) { return OpenedText(OpenToRead("DIR")); }},
    {"read a pipe", [](const Folder&) { return OpenedText(OpenToRead("PIPE")); }},
    {"read through a link", [](const Folder&) { return OpenedText(OpenToRead("LINK")); }},
    {"read a link refused",
     [](const Folder&) { return OpenedText(OpenToRead("LINK", Links::Refuse)); }},
    {"read under a file as a folder",
     [](const Folder&) { return OpenedText(OpenToRead("PLAIN.ESP/X")); }},
    {"write a folder", [](const Folder&) { return OpenedText(OpenToWrite("DIR")); }},
    {"write a pipe", [](const Folder&) { return OpenedText(OpenToWrite("PIPE")); }},
    {"rewrite through a link", [](const Folder&) { return OpenedText(OpenToRewrite("LINK")); }},
    {"append through a link", [](const Folder&) { return OpenedText(OpenToAppend("LINK")); }},
    {"append to a missing file", [](const Folder&) { return OpenedText(OpenToAppend("NONE")); }},
    {"create over a file", [](const Folder&) { return OpenedText(CreateNew("PLAIN.ESP", 0644)); }},
    {"create over a dangling link",
     [](const Folder&) { return OpenedText(CreateNew("DANGLING", 0644)); }},
    {"create in a missing folder",
     [](const Folder&) { return OpenedText(CreateNew("NODIR/A", 0644)); }},
    {"stream into a plain file",
     [](const Folder&) { return OpenedText(OpenStreamToWrite("PLAIN.ESP")); }},
    {"stream into a missing name",
     [](const Folder&) { return OpenedText(OpenStreamToWrite("NONE")); }},
    {"append locked, created",
     [](const Folder& folder) {
       Opened opened = OpenToAppendLocked("NEW.ESP", 0644);
       // The handle is closed before the text is read back by name, so the comparison covers what
       // the finished file holds.
       const IoResult written = WriteAll(opened.file(), "line\r\n");
       (void)opened.file().Close();
       return OpenedText(opened) + " " + Text(written) + " " + folder.contents("NEW.ESP");
     }},
    {"append locked to a folder",
     [](const Folder&) { return OpenedText(OpenToAppendLocked("DIR", 0644)); }},
    {"append locked through a link",
     [](const Folder&) { return OpenedText(OpenToAppendLocked("LINK", 0644)); }},
    {"append locked to a pipe",
     [](const Folder&) { return OpenedText(OpenToAppendLocked("PIPE", 0644)); }},
    {"append, read back at an offset, cut",
     [](const Folder& folder) {
       // Traced on "12H1\r\n": the size is 6, the read at offset 4 gives CR and LF, the cut leaves
       // "12", and writing at 2 makes "12M1". The last read asks for a byte at 10, beyond those 4
       // bytes.
       Opened opened = OpenToReadWrite("PLAIN.ESP");
       FileHandle& file = opened.file();
       FileInfo info;
       std::string result = Text(Inspect(file, info)) + " " + std::to_string(info.size);
       char tail[2] = {};
       // The char is printed as a number, so the LF shows as 10 and does not break the line.
       result += " " + Text(ReadAt(file, tail, info.size - 2)) + std::to_string(tail[1]);
       result += " " + Text(Truncate(file, 2));
       // Cutting a file does not move the handle's position, so the seek is what puts the next
       // write at the new end instead of over the "12".
       result += " " + Text(Seek(file, 2));
       result += " " + Text(WriteAll(file, "M1"));
       char past[1];
       const IoResult pastEnd = ReadAt(file, past, 10);
       result += " past the end: " + Text(pastEnd) + " " + std::to_string(pastEnd.errnoValue());
       (void)file.Close();
       return result + " " + folder.contents("PLAIN.ESP");
     }},
    {"rename over a file, then over a folder",
     [](const Folder& folder) {
       folder.put("B", "b");
       const std::string first = Text(Rename("B", "PLAIN.ESP"));
       folder.put("C", "c");
       // A plain file cannot take the place of a folder. Just the errno is kept here, as the
       // number is what callers would tell the failures apart by.
       const IoResult second = Rename("C", "DIR");
       return first + " " + folder.contents("PLAIN.ESP") + " " + std::to_string(second.errnoValue());
     }},
    {"give a further name, never over one",
     [](const Folder& folder) {
       std::string result = Text(LinkNew("PLAIN.ESP", "SECOND")) + folder.contents("SECOND");
       // The first three names are taken, the dangling link included, though it leads to no file.
       // The last two have no folder to stand in: one parent is missing and the other is a plain
       // file.
       for (const char* name : {"DIR", "DANGLING", "LINK", "NODIR/A", "PLAIN.ESP/A"}) {
         result += " " + std::to_string(LinkNew("PLAIN.ESP", name).errnoValue());
       }
       return result + " " + std::to_string(LinkNew("NONE", "THIRD").errnoValue());
     }},
    {"flush folders",
     [](const Folder&) {
       std::string result;
       // In turn the working folder, a folder in it, a missing name and a plain file, so both
       // successes and failures are compared.
       for (const char* name : {".", "DIR", "NODIR", "PLAIN.ESP"}) {
         result += std::to_string(SyncFolderAt(name).errnoValue()) + " ";
       }
       return result;
     }},
    {"inspect paths",
     [](const Folder&) {
       std::string result;
       for (const char* name : {"PLAIN.ESP", "DIR", "PIPE", "LINK", "NONE"}) {
         FileKind kind = FileKind::Other;
         const IoResult inspected = InspectPath(name, kind);
         // The errno is negated so that it cannot pass for a kind: a failure with errno 2 prints
         // -2, while the kind numbered 2 prints 2.
         result += std::to_string(inspected.ok() ? static_cast<int>(kind) : -inspected.errnoValue());
         result += " ";
       }
       return result;
     }},
    {"list a folder",
     [](const Folder&) {
       std::vector<std::string> names;
       const IoResult listed = ListFolderNames("DIR", names);
       std::vector<std::string> none;
       const IoResult missing = ListFolderNames("NODIR", none);
       // DIR holds one entry, so the order of listing cannot matter. With an empty list `at`
       // throws, and the test fails instead of reading outside the vector.
       return Text(listed) + " " + names.at(0) + " " + std::to_string(missing.errnoValue());
     }},
    {"a removed file stays readable through its handle",
     [](const Folder& folder) {
       Opened opened = OpenToRead("PLAIN.ESP");
       RemoveQuietly("PLAIN.ESP");
       char buffer[3];
       const IoResult read = ReadExactly(opened.file(), buffer);
       return Text(read) + std::string(buffer, 3) + " " + folder.contents("PLAIN.ESP");
     }},
};

// The disk run supplies the expected string, so no errno is written down here and the memory
// version is held to the system the test runs on.
TEST(MemoryFileSystemTest, AnswersAsTheSystemDoes) {
  for (const Case& each : kCases) {
    SCOPED_TRACE(each.name);
    std::string onDisk, inMemory;
    {
      const testing::InTempDir folder;
      Populate(OnDisk());
      onDisk = each.run(OnDisk());
    }
    {
      MemoryFileSystem memory;
      // Sends the free functions to `memory` until the block ends. Being declared after `memory`,
      // it is destroyed first, so the file layer is not left pointing at a dead object.
      const UseFileSystem use(memory);
      Populate(InMemory(memory));
      inMemory = each.run(InMemory(memory));
      // Many cases do not call Close, so this also checks that an `Opened` going out of scope
      // gives its handle back.
      EXPECT_EQ(memory.OpenHandles(), 0u);
    }
    EXPECT_EQ(inMemory, onDisk);
  }
}

TEST(MemoryFileSystemTest, FailsTheChosenCall) {
  MemoryFileSystem memory;
  const UseFileSystem use(memory);
  memory.Put("A", "");
  // With `atCall` 2 the first flush passes, the second gives EIO and the third passes again.
  memory.Fail({FileOperation::Sync, "A", 2, std::nullopt, EIO});
  Opened opened = OpenToAppend("A");
  FileHandle& file = opened.file();
  EXPECT_TRUE(SyncFile(file).ok());
  const IoResult second = SyncFile(file);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.errnoValue(), EIO);
  EXPECT_TRUE(SyncFile(file).ok()) << "only the chosen call fails";
}

TEST(MemoryFileSystemTest, AFullDiskCutsTheWriteAtItsByte) {
  MemoryFileSystem memory;
  const UseFileSystem use(memory);
  memory.Put("A", "0123");
  // The file holds 4 bytes and is capped at 6, so of "4567" two bytes fit, leaving "012345", and
  // the attempt to write the rest gets ENOSPC.
  memory.Fail({FileOperation::Write, "A", 0, 6, ENOSPC});
  Opened opened = OpenToAppend("A");
  FileHandle& file = opened.file();
  const IoResult written = WriteAll(file, "4567");
  EXPECT_EQ(written.errnoValue(), ENOSPC);
  EXPECT_EQ(memory.Contents("A"), "012345");
  EXPECT_EQ(memory.SyncedContents("A"), "0123") << "nothing of the write was flushed";
}

TEST(MemoryFileSystemTest, HandlesKeepTheStorageThatOpenedThem) {
  MemoryFileSystem memory;
  memory.Put("A", "in memory");
  FileHandle file;
  {
    const UseFileSystem use(memory);
    // The handle is moved out of the block, so it outlives the period in which `memory` was the
    // file system in use. The read and the close below must still reach `memory`.
    file = std::move(OpenToRead("A").file());
  }
  char buffer[9];
  EXPECT_TRUE(ReadExactly(file, buffer).ok());
  EXPECT_EQ(std::string(buffer, 9), "in memory");
  EXPECT_TRUE(file.Close().ok());
}

}  // namespace
}  // namespace morvane
