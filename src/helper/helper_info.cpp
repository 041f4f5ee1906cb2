/*
 * Converts the helper's port and token to and from JSON and stores them in a file. Decoding stops
 * at the first field that fails and returns that error.
 */
#include "helper/helper_info.h"

#include "base/json.h"
#include "helper/fs_path.h"
#include "helper/private_files.h"

namespace ombrix::helper {

std::string encodeHelperInfo(const helperInfo& info) {
  json::object o;
  o["port"] = info.Port;
  o["token"] = info.Token;
  return json::encode(o);
}

Result<helperInfo> decodeHelperInfo(std::string_view text) {
  auto obj = json::parseObject(text);
  if (!obj) return fail(obj.error());
  helperInfo info;
  if (auto st = json::readInt(*obj, "port", info.Port); !st) return fail(st.error());
  if (auto st = json::readString(*obj, "token", info.Token); !st) return fail(st.error());
  return info;
}

// The folder comes first, since the file cannot be written without it; if that fails, nothing is
// written.
Status writeHelperInfo(const std::string& path, int64_t port, const std::string& token) {
  if (auto st = makePrivateFolder(parentOf(path)); !st) return st;
  return writePrivateFileAtomic(path, encodeHelperInfo({port, token}));
}

}  // namespace ombrix::helper
