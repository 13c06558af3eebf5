// The log's part of the study's SQLite file: the tree's nodes, written with each entry in the
// writer's transaction and read back on a connection of their own, and the signed checkpoints.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "study/merkle_tree.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvane::store {

// The log's tables, beside the study's own.
inline constexpr const char* kLogSchema = R"sql(
CREATE TABLE IF NOT EXISTS tree_nodes(level INTEGER NOT NULL, idx INTEGER NOT NULL,
  hash BLOB NOT NULL, PRIMARY KEY(level, idx));
CREATE TABLE IF NOT EXISTS checkpoints(size INTEGER PRIMARY KEY, note TEXT NOT NULL);
)sql";

// The tree's nodes through one connection that one thread at a time uses: the writer's, whose
// transaction then holds an entry and its nodes together. A statement that fails throws
// std::runtime_error.
class SqliteNodes final : public study::NodeStore {
 public:
  explicit SqliteNodes(sqlite3* db);
  ~SqliteNodes() override;
  SqliteNodes(const SqliteNodes&) = delete;
  SqliteNodes& operator=(const SqliteNodes&) = delete;

  // False when the statements could not be prepared (the tables are missing).
  [[nodiscard]] bool ok() const;
  [[nodiscard]] std::uint64_t LeafCount() const override;
  [[nodiscard]] study::LogHash Node(study::NodeId node) const override;
  void Keep(std::span<const study::KeptNode> nodes) override;

 private:
  sqlite3* db_;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
};

// The committed log, read on a connection of its own from any thread: the nodes for heads and
// proofs (Keep is refused: std::logic_error), and the kept checkpoints.
class SqliteLogReader final : public study::NodeStore {
 public:
  // Opens the reader on the store's file; null with a sentence in `fault` when it cannot.
  [[nodiscard]] static std::unique_ptr<SqliteLogReader> Open(const std::string& path,
                                                             std::string& fault);
  ~SqliteLogReader() override;

  [[nodiscard]] std::uint64_t LeafCount() const override;
  [[nodiscard]] study::LogHash Node(study::NodeId node) const override;
  void Keep(std::span<const study::KeptNode> nodes) override;
  // Every kept checkpoint, by size: (size, note). A failed read throws std::runtime_error.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>> Checkpoints();

 private:
  explicit SqliteLogReader(sqlite3* db);
  sqlite3* db_;
  std::unique_ptr<SqliteNodes> nodes_;
  sqlite3_stmt* checkpoints_ = nullptr;
  mutable std::mutex mutex_;
};

// Gives each entry that the tree lacks its leaf, in the order of the log: the plan just stored
// as entry 0, or a store written before its tree was kept. Inside the writer's transaction.
// False when a statement failed or the tree holds more leaves than there are entries.
[[nodiscard]] bool CatchUpTree(sqlite3* db, SqliteNodes& nodes);

// Appends the leaf of entry `entry`, whose bytes are `bytes`, inside the writer's transaction.
// False when a statement failed or the tree's size is not `entry`.
[[nodiscard]] bool AppendLeaf(SqliteNodes& nodes, std::uint64_t entry, std::string_view bytes);

// Keeps a signed checkpoint inside the writer's transaction; a size kept before keeps its
// first note. False when the statement failed.
[[nodiscard]] bool KeepCheckpointRow(sqlite3* db, std::uint64_t size, const std::string& note);

}  // namespace morvane::store
