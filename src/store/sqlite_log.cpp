// The tree's nodes and the checkpoints as rows of the study's SQLite file, each statement
// prepared once; the reader's connection is its own, so no lock of the store is shared.
#include "store/sqlite_log.h"

#include <sqlite3.h>

#include <stdexcept>

namespace morvane::store {
namespace {

// Reads and writes the nodes of a Merkle tree through two classes: SqliteNodes works on a
// connection it is given, and SqliteLogReader puts another SqliteNodes on a read-only connection
// behind a mutex. When entries are added, AppendLeaf runs a study::MerkleTree over the nodes, and
// CatchUpTree calls it for each entry row that has no leaf yet. Errors take two forms: the node
// classes throw std::runtime_error, while the free functions return false. A statement that cannot
// be prepared stays null, so ok() has to be checked before the first use.
sqlite3_stmt* Prepared(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    return nullptr;
  }
  return statement;
}

// Resets a statement on every way out.
struct Resetting {
  sqlite3_stmt* statement;
  ~Resetting() {
    // A statement left on a row keeps its read transaction open, and clearing the bindings leaves
    // no old value behind for the next use.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// The message is built before the exception unwinds the caller, so sqlite3_errmsg still describes
// the failed step and not the reset that follows.
[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("the log's store cannot ") + what + ": " +
                           sqlite3_errmsg(db));
}

}  // namespace

SqliteNodes::SqliteNodes(sqlite3* db)
    : db_(db),
      count_(Prepared(db, "SELECT COALESCE(MAX(idx) + 1, 0) FROM tree_nodes WHERE level = 0")),
      read_(Prepared(db, "SELECT hash FROM tree_nodes WHERE level = ? AND idx = ?")),
      write_(Prepared(db, "INSERT INTO tree_nodes(level, idx, hash) VALUES (?, ?, ?)")) {}

// Finalizing a null statement does nothing, so this also holds after a failed preparation. The
// connection stays open here: its owner closes it, and only after this destructor.
SqliteNodes::~SqliteNodes() {
  sqlite3_finalize(count_);
  sqlite3_finalize(read_);
  sqlite3_finalize(write_);
}

bool SqliteNodes::ok() const { return count_ != nullptr && read_ != nullptr && write_ != nullptr; }

// The count is the highest leaf index plus one: leaves 0 to 4 give 5, and COALESCE turns the NULL
// of an empty table into 0.
std::uint64_t SqliteNodes::LeafCount() const {
  const Resetting reset{count_};
  if (sqlite3_step(count_) != SQLITE_ROW) Fail(db_, "count the tree's leaves");
  return static_cast<std::uint64_t>(sqlite3_column_int64(count_, 0));
}

study::LogHash SqliteNodes::Node(study::NodeId node) const {
  const Resetting reset{read_};
  sqlite3_bind_int64(read_, 1, node.level);
  sqlite3_bind_int64(read_, 2, static_cast<sqlite3_int64>(node.index));
  study::LogHash hash{};
  // The length is compared before the copy, so a blob of another size is refused rather than read
  // past its end.
  if (sqlite3_step(read_) != SQLITE_ROW ||
      sqlite3_column_bytes(read_, 0) != static_cast<int>(hash.size())) {
    throw std::runtime_error("the log's store holds no node " + std::to_string(node.level) + "/" +
                             std::to_string(node.index));
  }
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(read_, 0));
  std::copy(bytes, bytes + hash.size(), hash.begin());
  return hash;
}

// A plain INSERT: a node already stored at the same level and index breaks the primary key and
// throws. Nodes written earlier in the loop stay until the caller rolls back.
void SqliteNodes::Keep(std::span<const study::KeptNode> nodes) {
  for (const study::KeptNode& kept : nodes) {
    const Resetting reset{write_};
    sqlite3_bind_int64(write_, 1, kept.node.level);
    sqlite3_bind_int64(write_, 2, static_cast<sqlite3_int64>(kept.node.index));
    sqlite3_bind_blob(write_, 3, kept.hash.data(), static_cast<int>(kept.hash.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(write_) != SQLITE_DONE) Fail(db_, "keep a node of the tree");
  }
}

std::unique_ptr<SqliteLogReader> SqliteLogReader::Open(const std::string& path,
                                                       std::string& fault) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; it carries the message and
    // must still be closed. It is null only when memory ran out.
    fault = "cannot open " + path +
            " to read the log: " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  // The reader owns the connection from here, so the failure below needs no close of its own; its
  // message is copied before the destructor runs.
  std::unique_ptr<SqliteLogReader> reader(new SqliteLogReader(db));
  if (!reader->nodes_->ok() || reader->checkpoints_ == nullptr) {
    fault = "cannot read the log in " + path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  return reader;
}

SqliteLogReader::SqliteLogReader(sqlite3* db)
    : db_(db),
      nodes_(std::make_unique<SqliteNodes>(db)),
      checkpoints_(Prepared(db, "SELECT size, note FROM checkpoints ORDER BY size")) {}

SqliteLogReader::~SqliteLogReader() {
  // Both sets of statements go before the connection, because sqlite3_close refuses to close one
  // that still has unfinalized statements.
  sqlite3_finalize(checkpoints_);
  nodes_.reset();
  sqlite3_close(db_);
}

std::uint64_t SqliteLogReader::LeafCount() const {
  // The connection is opened with SQLITE_OPEN_NOMUTEX, so this lock is what keeps threads from
  // stepping the same statement at once.
  std::lock_guard lock(mutex_);
  return nodes_->LeafCount();
}

study::LogHash SqliteLogReader::Node(study::NodeId node) const {
  std::lock_guard lock(mutex_);
  return nodes_->Node(node);
}

void SqliteLogReader::Keep(std::span<const study::KeptNode>) {
  throw std::logic_error("the log's reader keeps no nodes");
}

std::vector<std::pair<std::uint64_t, std::string>> SqliteLogReader::Checkpoints() {
  std::lock_guard lock(mutex_);
  // Declared after the lock and so destroyed before it: the reset still happens under the mutex.
  const Resetting reset{checkpoints_};
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  int step;
  while ((step = sqlite3_step(checkpoints_)) == SQLITE_ROW) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(checkpoints_, 1));
    kept.emplace_back(static_cast<std::uint64_t>(sqlite3_column_int64(checkpoints_, 0)),
                      std::string(text == nullptr ? "" : text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(checkpoints_, 1))));
  }
  // The loop also ends on an error, so only SQLITE_DONE proves that the list is complete.
  if (step != SQLITE_DONE) Fail(db_, "read the checkpoints");
  return kept;
}

bool CatchUpTree(sqlite3* db, SqliteNodes& nodes) {
  try {
    std::uint64_t next = nodes.LeafCount();
    sqlite3_stmt* count = Prepared(db, "SELECT COALESCE(MAX(idx) + 1, 0) FROM entries");
    if (count == nullptr) return false;
    const bool counted = sqlite3_step(count) == SQLITE_ROW;
    const auto entries = static_cast<std::uint64_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    // A tree longer than its entries belongs to another log.
    if (!counted || next > entries) return false;
    sqlite3_stmt* read = Prepared(db, "SELECT idx, bytes FROM entries WHERE idx >= ? ORDER BY idx");
    if (read == nullptr) return false;
    sqlite3_bind_int64(read, 1, static_cast<sqlite3_int64>(next));
    bool whole = true;
    while (whole && sqlite3_step(read) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read, 1));
      const std::string_view entry(bytes == nullptr ? "" : bytes,
                                   static_cast<std::size_t>(sqlite3_column_bytes(read, 1)));
      whole = static_cast<std::uint64_t>(sqlite3_column_int64(read, 0)) == next &&
              AppendLeaf(nodes, next, entry);
      ++next;
    }
    sqlite3_finalize(read);
    // A failed step ends the loop just as the last row does; comparing with the count taken
    // earlier tells the two apart.
    return whole && next == entries;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool AppendLeaf(SqliteNodes& nodes, std::uint64_t entry, std::string_view bytes) {
  try {
    study::MerkleTree tree(nodes);
    // Leaves go in strictly by index: entry 5 is accepted only while the tree holds exactly 5
    // leaves, so a repeated or skipped entry is refused.
    if (tree.Size() != entry) return false;
    (void)tree.Append(bytes);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool KeepCheckpointRow(sqlite3* db, std::uint64_t size, const std::string& note) {
  sqlite3_stmt* keep = Prepared(db, "INSERT OR IGNORE INTO checkpoints(size, note) VALUES (?, ?)");
  if (keep == nullptr) return false;
  sqlite3_bind_int64(keep, 1, static_cast<sqlite3_int64>(size));
  sqlite3_bind_text(keep, 2, note.data(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
  // An insert ignored for a size already present also ends in SQLITE_DONE, so a repeated
  // checkpoint counts as success.
  const bool kept = sqlite3_step(keep) == SQLITE_DONE;
  sqlite3_finalize(keep);
  return kept;
}

}  // namespace morvane::store
