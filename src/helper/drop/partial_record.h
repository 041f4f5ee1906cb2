// The partial files the helper writes, kept in a file of its private folder: a helper that ends
// mid-upload (killed, or gone with the agent) cannot remove its partial file, so the next helper
// removes what the record names when it starts. Each entry keeps the drop that made it and the
// file it becomes, so a drop that can go on later can have its partial kept instead.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ombrix::helper {

inline constexpr const char* kPartialRecordName = "drop-partials.json";

struct partialEntry {
  std::string partial;  // the partial file's full path
  std::string target;   // the full path it is renamed to when complete
  std::string drop;     // the id of the drop that made it, as the helper that wrote it numbered drops
  bool ranged = false;  // written in pieces: kept while its drop is open, for the Mac to go on with
  bool operator==(const partialEntry&) const = default;
};

// {"partials":[{"partial":...,"target":...,"drop":...[,"ranged":true]},...]}; unknown members are skipped.
std::string encodePartials(const std::vector<partialEntry>& entries);
Result<std::vector<partialEntry>> decodePartials(std::string_view text);

class partialRecord {
 public:
  // The record's file; with an empty path nothing is recorded.
  explicit partialRecord(std::string path) : path_(std::move(path)) {}
  partialRecord(const partialRecord&) = delete;
  partialRecord& operator=(const partialRecord&) = delete;

  // Recorded before the partial file is made, so that it is on record whenever it exists. An entry
  // of the same partial file is replaced.
  Status add(partialEntry entry);
  // Once the partial file is renamed into place or removed.
  Status remove(const std::string& partial);

  // Removes the partial files of one drop and their entries; a file that cannot be removed stays on
  // record. The number removed.
  size_t removeDrop(const std::string& drop);

  struct sweepResult {
    size_t removed = 0;  // partial files that were there and are gone
    std::vector<Error> errors;  // a record that cannot be read or written, a file that stays
  };
  // At start, before any upload: removes every partial file the record names unless keep (when set)
  // says to keep it, then writes the record anew with the kept entries and those whose file could
  // not be removed (tried again at the next start). Only names ending in ".ombrix-partial" are ever
  // removed.
  sweepResult sweep(const std::function<bool(const partialEntry&)>& keep = nullptr);

  std::vector<partialEntry> entries() const;

 private:
  Status saveLocked();

  std::string path_;
  mutable std::mutex mu_;  // entries_ and the record's file
  std::vector<partialEntry> entries_;
};

}  // namespace ombrix::helper
