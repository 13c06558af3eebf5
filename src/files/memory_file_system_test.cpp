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
            if (!fs::is_regular_file(name)) return std::string("<none>");
            std::ifstream in(name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
          }};
}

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

void Populate(const Folder& folder) {
  folder.put("PLAIN.ESP", "12H1\r\n");
  folder.folder("DIR");
  folder.put("DIR/INNER.ESP", "x");
  folder.pipe("PIPE");
  folder.link("LINK", "PLAIN.ESP");
  folder.link("DANGLING", "MISSING");
}

// What an operation gave: its outcome, its errno and what the folder then holds.
using Operation = std::function<std::string(const Folder&)>;

std::string Errno(bool ok) { return ok ? "ok" : std::string("errno ") + std::strerror(errno); }

std::string OpenOutcomeText(const Opened& opened) {
  const char* outcome = opened.ok()                               ? "opened"
                        : opened.kind() == FailureKind::NotFound ? "not found"
                        : opened.kind() == FailureKind::Refused  ? "refused"
                                                                 : "write refused";
  return std::string(outcome) + " " + std::to_string(opened.errnoValue());
}

std::string AppendOutcomeText(const AppendOpenResult& opened) {
  const char* outcome = opened.outcome == AppendOpenOutcome::Opened    ? "opened"
                        : opened.outcome == AppendOpenOutcome::Refused ? "refused"
                                                                       : "write refused";
  return std::string(outcome) + " " + std::to_string(opened.errnoValue);
}

struct Case {
  const char* name;
  Operation run;
};

const Case kCases[] = {
    {"read a plain file",
     [](const Folder&) {
       Opened opened = OpenToRead("PLAIN.ESP");
       char buffer[16];
       std::size_t got = 0;
       (void)ReadSome(opened.file(), buffer, got);
       return OpenOutcomeText(opened) + " " + std::string(buffer, got);
     }},
    {"read a missing file", [](const Folder&) { return OpenOutcomeText(OpenToRead("NONE")); }},
    {"read a folder", [](const Folder&) { return OpenOutcomeText(OpenToRead("DIR")); }},
    {"read a pipe", [](const Folder&) { return OpenOutcomeText(OpenToRead("PIPE")); }},
    {"read through a link", [](const Folder&) { return OpenOutcomeText(OpenToRead("LINK")); }},
    {"read a link refused",
     [](const Folder&) { return OpenOutcomeText(OpenToRead("LINK", Links::Refuse)); }},
    {"read under a file as a folder",
     [](const Folder&) { return OpenOutcomeText(OpenToRead("PLAIN.ESP/X")); }},
    {"write a folder", [](const Folder&) { return Errno(OpenToWrite("DIR").IsOpen()); }},
    {"write a pipe", [](const Folder&) { return Errno(OpenToWrite("PIPE").IsOpen()); }},
    {"rewrite through a link", [](const Folder&) { return Errno(OpenToRewrite("LINK").IsOpen()); }},
    {"append through a link", [](const Folder&) { return Errno(OpenToAppend("LINK").IsOpen()); }},
    {"append to a missing file", [](const Folder&) { return Errno(OpenToAppend("NONE").IsOpen()); }},
    {"create over a file", [](const Folder&) { return Errno(CreateNew("PLAIN.ESP", 0644).IsOpen()); }},
    {"create over a dangling link",
     [](const Folder&) { return Errno(CreateNew("DANGLING", 0644).IsOpen()); }},
    {"create in a missing folder",
     [](const Folder&) { return Errno(CreateNew("NODIR/A", 0644).IsOpen()); }},
    {"append locked, created",
     [](const Folder& folder) {
       AppendOpenResult opened = OpenToAppendLocked("NEW.ESP", 0644);
       const bool written = WriteAll(opened.file, "line\r\n").ok();
       (void)opened.file.Close();
       return AppendOutcomeText(opened) + " " + Errno(written) + " " + folder.contents("NEW.ESP");
     }},
    {"append locked to a folder",
     [](const Folder&) { return AppendOutcomeText(OpenToAppendLocked("DIR", 0644)); }},
    {"append locked through a link",
     [](const Folder&) { return AppendOutcomeText(OpenToAppendLocked("LINK", 0644)); }},
    {"append locked to a pipe",
     [](const Folder&) { return AppendOutcomeText(OpenToAppendLocked("PIPE", 0644)); }},
    {"append, read back at an offset, cut",
     [](const Folder& folder) {
       FileHandle file = OpenToReadWrite("PLAIN.ESP");
       FileInfo info;
       const bool inspected = Inspect(file, info).ok();
       std::string result = Errno(inspected) + " " + std::to_string(info.size);
       char tail[2] = {};
       const bool readBack = ReadAt(file, tail, info.size - 2).ok();
       result += " " + Errno(readBack) + std::to_string(tail[1]);
       const bool cut = Truncate(file, 2).ok();
       result += " " + Errno(cut);
       const bool moved = Seek(file, 2).ok();
       result += " " + Errno(moved);
       const bool written = WriteAll(file, "M1").ok();
       result += " " + Errno(written);
       char past[1];
       const IoResult pastEnd = ReadAt(file, past, 10);
       result += " past the end: " + Errno(pastEnd.ok()) + " " + std::to_string(pastEnd.errnoValue());
       (void)file.Close();
       return result + " " + folder.contents("PLAIN.ESP");
     }},
    {"rename over a file, then over a folder",
     [](const Folder& folder) {
       folder.put("B", "b");
       const std::string first = Errno(Rename("B", "PLAIN.ESP").ok());
       folder.put("C", "c");
       const IoResult second = Rename("C", "DIR");
       return first + " " + folder.contents("PLAIN.ESP") + " " + std::to_string(second.errnoValue());
     }},
    {"give a further name, never over one",
     [](const Folder& folder) {
       std::string result = Errno(LinkNew("PLAIN.ESP", "SECOND").ok()) + folder.contents("SECOND");
       for (const char* name : {"DIR", "DANGLING", "LINK", "NODIR/A", "PLAIN.ESP/A"}) {
         result += " " + std::to_string(LinkNew("PLAIN.ESP", name).errnoValue());
       }
       return result + " " + std::to_string(LinkNew("NONE", "THIRD").errnoValue());
     }},
    {"flush folders",
     [](const Folder&) {
       std::string result;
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
       return Errno(listed.ok()) + " " + names.at(0) + " " + std::to_string(missing.errnoValue());
     }},
    {"a removed file stays readable through its handle",
     [](const Folder& folder) {
       Opened opened = OpenToRead("PLAIN.ESP");
       RemoveQuietly("PLAIN.ESP");
       char buffer[3];
       const bool read = ReadExactly(opened.file(), buffer).ok();
       return Errno(read) + std::string(buffer, 3) + " " + folder.contents("PLAIN.ESP");
     }},
};

TEST(MemoryFileSystemTest, AnswersAsTheSystemDoes) {
  for (const Case& each : kCases) {
    SCOPED_TRACE(each.name);
    std::string onDisk, inMemory;
    {
      const testing::InTempDir folder;
      Populate(OnDisk());
      errno = 0;
      onDisk = each.run(OnDisk());
    }
    {
      MemoryFileSystem memory;
      const UseFileSystem use(memory);
      Populate(InMemory(memory));
      errno = 0;
      inMemory = each.run(InMemory(memory));
      EXPECT_EQ(memory.OpenHandles(), 0u);
    }
    EXPECT_EQ(inMemory, onDisk);
  }
}

TEST(MemoryFileSystemTest, FailsTheChosenCall) {
  MemoryFileSystem memory;
  const UseFileSystem use(memory);
  memory.Put("A", "");
  memory.Fail({FileOperation::Sync, "A", 2, std::nullopt, EIO});
  FileHandle file = OpenToAppend("A");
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
  memory.Fail({FileOperation::Write, "A", 0, 6, ENOSPC});
  FileHandle file = OpenToAppend("A");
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
    file = std::move(OpenToRead("A").file());
  }
  char buffer[9];
  EXPECT_TRUE(ReadExactly(file, buffer).ok());
  EXPECT_EQ(std::string(buffer, 9), "in memory");
  EXPECT_TRUE(file.Close().ok());
}

}  // namespace
}  // namespace morvane
