// Receipts as JSON lines, appended and flushed through the file layer.
#include "participant/receipts.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "files/files.h"

namespace morvane::participant {

// Turns one answered trial into a single JSON line and appends that line to a file. KeepReceipt
// gets the text from FormatReceipt, then writes, syncs and closes in that order, with a failure of
// one step stopping before the next. FormatReceipt reads through the deal and stored pointers
// without a null check, so the caller must set both first.
std::string FormatReceipt(const Receipt& receipt) {
  nlohmann::ordered_json object;
  object["study"] = receipt.study;
  object["participant"] = receipt.participant;
  object["trial"] = receipt.deal->trial;
  object["run"] = receipt.deal->run;
  object["index"] = receipt.deal->index;
  object["entry"] = receipt.stored->entry;
  object["line"] = receipt.stored->line;
  // The key is a character and the JSON holds a number: '3' is written as 3.
  object["answer"] = receipt.answer - '0';
  object["elapsed_ms"] = receipt.elapsedMillis;
  std::string places;
  for (const int symbol : receipt.deal->places) places += static_cast<char>('0' + symbol);
  object["places"] = places;
  object["target"] = receipt.stored->target;
  object["commitment"] = receipt.deal->commitment ? nlohmann::ordered_json(*receipt.deal->commitment)
                                                  : nlohmann::ordered_json(nullptr);
  object["nonce"] = receipt.stored->nonce ? nlohmann::ordered_json(*receipt.stored->nonce)
                                          : nlohmann::ordered_json(nullptr);
  object["hit"] = receipt.stored->hit;
  object["verified"] = !receipt.fault.has_value();
  if (receipt.fault) object["fault"] = *receipt.fault;
  // An indent of -1 keeps the object on one line, and the replace handler substitutes invalid
  // UTF-8 where dump would otherwise throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void KeepReceipt(const Receipt& receipt, const std::string& file) {
  constexpr unsigned kReadableByAll = 0644;
  Opened opened = OpenToAppendLocked(file, kReadableByAll);
  if (!opened.ok()) {
    // An opening that failed without an errno is reported as EACCES, so the failure still carries
    // a cause.
    throw IoFailureOf(file, opened.errnoValue() != 0 ? opened.errnoValue() : EACCES,
                      IoDirection::Write);
  }
  WriteAll(opened.file(), FormatReceipt(receipt) + "\n").OrStop(file, IoDirection::Write);
  SyncFile(opened.file()).OrStop(file, IoDirection::Write);
  opened.file().Close().OrStop(file, IoDirection::Write);
}

}  // namespace morvane::participant
