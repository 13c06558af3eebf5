// The study's key file: made once with mode 0600 whatever the umask, read back on every later
// start, and refused, untouched, when its bits are looser or it holds no key.
#include "study/signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/memory_file_system.h"
#include "support/script_runner.h"

namespace morvane::study {
namespace {

namespace fs = std::filesystem;

// Checks OpenKeyFile from the outside: what it returns, and what it leaves on the disk. Most of
// the tests use real files in a temporary folder of their own, and Slurp and ModeOf read bytes and
// bits back without the file layer the key code uses. Tests of refusals also compare the file
// afterwards, since a refused file must stay as it was. Failures while writing are hard to bring
// about on a real disk, so that test puts an in-memory file system in place and tells it which
// step is to fail.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mask drops the file type that st_mode also carries, leaving bits that compare directly with
// 0600.
unsigned ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// The process's umask, set for the life of the object.
class Umask {
 public:
  // umask sets the new mask and returns the old one in the same call, and the destructor puts that
  // back. The mask belongs to the whole process, so it is held as briefly as possible.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  // A copy would restore the mask a second time, perhaps after another had been set.
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

TEST(KeyFile, IsMadeOnceWithMode0600AndReadBackAfter) {
  // A mask of 0 would expose a file created with looser bits, which 077 would hide. None of the
  // three touches the owner's bits, so 0600 is expected each time: 0600 & ~077 is still 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    testing::TempDir dir;
    const fs::path path = dir.path() / kKeyFileName;
    KeyFileResult made;
    {
      // The mask covers just the call that makes the file; `made` is declared outside the block to
      // outlast it.
      const Umask umask(mask);
      made = OpenKeyFile(path);
    }
    ASSERT_EQ(made.outcome, KeyFileOutcome::Created) << made.problem;
    EXPECT_EQ(ModeOf(path), 0600u);
    // Nothing but the key is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const std::string text = Slurp(path);
    // 32 bytes fill eleven base64 groups of four characters, the last one padded, which makes 44;
    // the LF is the 45th.
    EXPECT_EQ(text.size(), 45u);

    // The second call has to find the file and leave it alone: Loaded instead of Created, the same
    // public key, the same bytes.
    const KeyFileResult again = OpenKeyFile(path);
    ASSERT_EQ(again.outcome, KeyFileOutcome::Loaded) << again.problem;
    EXPECT_EQ(again.key->Public(), made.key->Public());
    EXPECT_EQ(Slurp(path), text);
  }
  testing::TempDir other;
  const KeyFileResult elsewhere = OpenKeyFile(other.path() / kKeyFileName);
  ASSERT_TRUE(elsewhere.key);
  testing::TempDir first;
  // Two folders must not share a key, which would happen if the seed were fixed or derived from
  // the file's name.
  EXPECT_NE(elsewhere.key->Public(), OpenKeyFile(first.path() / kKeyFileName).key->Public());
}

TEST(KeyFile, LooserBitsAreRefusedAndTheFileKept) {
  const SigningKey key = SigningKey::Generate();
  struct Case {
    unsigned mode;
    bool loaded;
  };
  // The owner's bits do not matter, so 0400 and 0700 load. 0610 and 0601 each add a single execute
  // bit for group or others, and that alone is enough to refuse.
  const Case cases[] = {{0600, true},  {0400, true},  {0700, true},  {0640, false},
                        {0604, false}, {0660, false}, {0644, false}, {0606, false},
                        {0610, false}, {0601, false}, {0666, false}, {0777, false}};
  for (const Case c : cases) {
    testing::TempDir dir;
    const fs::path path = dir.path() / kKeyFileName;
    // The unnamed stream closes at the end of the statement, so the text is in the file before it
    // is opened again. chmod follows because the bits at creation depend on the umask.
    std::ofstream(path, std::ios::binary) << key.FileText();
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const KeyFileResult opened = OpenKeyFile(path);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", c.mode);
    if (c.loaded) {
      ASSERT_EQ(opened.outcome, KeyFileOutcome::Loaded) << mode << ": " << opened.problem;
      EXPECT_EQ(opened.key->Public(), key.Public());
    } else {
      EXPECT_EQ(opened.outcome, KeyFileOutcome::Refused) << mode;
      EXPECT_FALSE(opened.key);
      EXPECT_EQ(opened.problem, path.string() + ": mode " + mode +
                                    " lets others read or change the study's signing key; it "
                                    "must be 0600 (chmod 600 " +
                                    path.string() + ")");
    }
    // Checked for loaded and refused files alike: opening neither rewrites the key nor tightens
    // the mode.
    EXPECT_EQ(Slurp(path), key.FileText()) << mode;
    EXPECT_EQ(ModeOf(path), c.mode);
  }
}

TEST(KeyFile, ANameThatHoldsNoKeyIsRefusedAndKept) {
  const std::string seed = SigningKey::Generate().FileText();
  // In order: no text, an empty line, a key without its LF, one with two, one with a character too
  // many, 31 and 33 bytes in proper base64, and a line of 301 bytes, which is over the 256 a key
  // file may have.
  const std::string texts[] = {
      "",
      "\n",
      seed.substr(0, seed.size() - 1),
      seed + "\n",
      "x" + seed,
      Base64(std::vector<unsigned char>(31)) + "\n",
      Base64(std::vector<unsigned char>(33)) + "\n",
      std::string(300, 'A') + "\n",
  };
  for (const std::string& text : texts) {
    testing::TempDir dir;
    const fs::path path = dir.path() / kKeyFileName;
    std::ofstream(path, std::ios::binary) << text;
    // The mode is judged before the contents, so it must be right here or the refusal would come
    // for the wrong reason.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const KeyFileResult opened = OpenKeyFile(path);
    EXPECT_EQ(opened.outcome, KeyFileOutcome::Refused) << text;
    EXPECT_EQ(opened.problem, path.string() + ": not a key file") << text;
    EXPECT_EQ(Slurp(path), text);
  }

  testing::TempDir dir;
  // A folder under the key's name must be refused, not replaced or written into.
  const fs::path folder = dir.path() / kKeyFileName;
  fs::create_directory(folder);
  EXPECT_EQ(OpenKeyFile(folder).outcome, KeyFileOutcome::Refused);
  // With the parent folder missing there is nothing to read, so the call goes on to make a key and
  // fails at the temporary file; hence "cannot be made".
  const KeyFileResult nowhere = OpenKeyFile((dir.path() / "missing" / kKeyFileName).string());
  EXPECT_EQ(nowhere.outcome, KeyFileOutcome::Refused);
  EXPECT_NE(nowhere.problem.find("cannot be made"), std::string::npos) << nowhere.problem;
}

TEST(KeyFile, AKeyThatCannotBeWrittenWholeLeavesNothing) {
  struct Case {
    const char* what;
    FileFault fault;
    bool lasting;  // the next start meets the fault again
  };
  // The rows break the steps after the temporary file exists, one by one: writing, flushing,
  // closing and giving the final name.
  const Case cases[] = {
      {"a full disk", {FileOperation::Write, "", 1, 20, ENOSPC}, true},
      {"a failed write", {FileOperation::Write, "", 1, std::nullopt, EIO}, false},
      {"a failed flush", {FileOperation::Sync, "", 1, std::nullopt, EIO}, false},
      {"a failed close", {FileOperation::Close, "", 1, std::nullopt, EIO}, false},
      {"a name that cannot be given", {FileOperation::Rename, "", 1, std::nullopt, EIO}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    // Declared after `memory`, so it is destroyed first and does not outlive the file system it
    // refers to.
    const UseFileSystem use(memory);
    memory.Fail(c.fault);
    const KeyFileResult failed = OpenKeyFile(std::string(kKeyFileName));
    EXPECT_EQ(failed.outcome, KeyFileOutcome::Refused);
    // The sentence must carry the error that was set up, which shows that closing and removing the
    // temporary file afterwards did not put another in its place.
    EXPECT_NE(failed.problem.find(std::strerror(c.fault.error)), std::string::npos)
        << failed.problem;
    // Neither the temporary file nor server.key may remain, or a later start could take a partial
    // key for a real one.
    EXPECT_EQ(memory.Names(), std::vector<std::string>{});
    const KeyFileResult made = OpenKeyFile(std::string(kKeyFileName));
    // While the fault lasts, the second start must fail just as the first did and again leave
    // nothing behind.
    if (c.lasting) {
      EXPECT_EQ(made.outcome, KeyFileOutcome::Refused);
      EXPECT_EQ(memory.Names(), std::vector<std::string>{});
      continue;
    }
    // Else the next start makes the key.
    ASSERT_EQ(made.outcome, KeyFileOutcome::Created) << made.problem;
    EXPECT_EQ(memory.Names(), std::vector<std::string>{std::string(kKeyFileName)});
    EXPECT_EQ(memory.Permissions(std::string(kKeyFileName)), 0600u);
    // Compares what was flushed, not merely written, with the key returned, so the key in use is
    // the one that would survive a crash.
    EXPECT_EQ(memory.SyncedContents(std::string(kKeyFileName)), made.key->FileText());
    EXPECT_EQ(memory.OpenHandles(), 0u);
  }
}

TEST(KeyFile, TextRoundTripsTheKey) {
  const SigningKey key = SigningKey::Generate();
  const std::optional<SigningKey> read = ParseKeyFile(key.FileText());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Public(), key.Public());
  // Equal public keys say nothing about the secret half. Equal signatures do, and they can be
  // compared because Ed25519 uses no fresh randomness when it signs.
  EXPECT_EQ(read->Sign("text"), key.Sign("text"));
}

}  // namespace
}  // namespace morvane::study
