// The paired clients, kept in "clients.json" in the data folder and replaced whole on every change, so
// the host may be ended at any moment without losing the file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"

namespace ombrix::host {

struct pairedClient {
  std::string name;  // the host learns only the client's address, so that is its name too
  std::string ip;
  std::string pairedAt;
};

class clientStore {
 public:
  // Reads the file; a file that cannot be read as clients is kept aside as ".bad" and the host starts
  // with none.
  clientStore(std::string path, Logger& log);
  size_t count();
  // Records the client (replacing one with the same address) and saves.
  Status pair(const std::string& ip);
  // Removes the clients with that name, or all for the empty name, and saves.
  Result<int64_t> unpair(const std::string& name);

 private:
  Status save();  // mu_ held
  std::string path_;
  Logger& log_;
  std::mutex mu_;
  std::vector<pairedClient> clients_;
};

}  // namespace ombrix::host
