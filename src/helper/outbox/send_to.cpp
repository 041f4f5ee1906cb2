#include "helper/outbox/send_to.h"

#include <chrono>

#include "base/json.h"
#include "helper/fs_path.h"
#include "helper/helper.h"
#include "helper/helper_info.h"
#include "http/client.h"
#include "platform/append_file.h"
#include "platform/files.h"

namespace ombrix::helper {
namespace {

constexpr auto kSendToLimit = std::chrono::seconds(60);
constexpr auto kShortcutLimit = std::chrono::seconds(30);
constexpr uint64_t kInfoFileLimit = 64u << 10;
constexpr size_t kReplyLimit = 64u << 10;

std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

Result<queuedForMac> runSendTo(const Context& parent, const std::vector<std::string>& paths, const std::string& infoPath) {
  if (paths.empty()) return fail(kNoFilesChosen);
  auto size = platform::fileSize(infoPath);
  if (!size) return fail(kNotRunningYet);
  if (*size > kInfoFileLimit) return fail("helper.json is larger than " + std::to_string(kInfoFileLimit) + " bytes");
  auto text = platform::readFile(infoPath);
  if (!text) return fail(kNotRunningYet);
  auto info = decodeHelperInfo(*text);
  if (!info) return fail(info.error());

  json::object body;
  json::array list;
  for (const auto& p : paths) list.emplace_back(p);
  body["paths"] = std::move(list);
  http::Header h;
  h.set(kTokenHeader, info->Token);
  h.set("Content-Type", "application/json");
  auto [ctx, cancel] = withTimeout(parent, kSendToLimit);
  ScopedCancel guard(cancel);
  auto reply = http::request(ctx, "POST", "http://127.0.0.1:" + std::to_string(info->Port) + "/outbox",
                             json::encode(body), h, kReplyLimit);
  if (!reply) return fail(kNotRunningNow);
  if (reply->status == 200) {
    queuedForMac queued;
    if (auto item = json::parseObject(reply->body)) {
      (void)json::readString(*item, "id", queued.id);
      int64_t files = 0;
      if (json::readInt(*item, "files", files, 0) && files >= 0) queued.files = static_cast<size_t>(files);
    }
    return queued;
  }
  std::string message;
  if (auto o = json::parseObject(reply->body)) (void)json::readString(*o, "error", message);
  return fail("could not send to the Mac: " + message);
}

std::string sendToShortcutScript(const std::string& lnkPath, const std::string& exePath) {
  return "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + singleQuoted(lnkPath) + ")\n" +
         "$s.TargetPath = \"$env:SystemRoot\\System32\\conhost.exe\"\n" +
         "$s.Arguments = " + singleQuoted("--headless \"" + exePath + "\" sendto") + "\n" +
         "$s.IconLocation = \"$env:SystemRoot\\System32\\imageres.dll,104\"\n" +
         "$s.Description = 'Send to the Mac with Ombrix'\n" +
         "$s.WindowStyle = 7\n" +
         "$s.Save()\n";
}

void installSendTo(const Context& parent, Logger& log, const sendToSetup& setup) {
  auto exe = setup.ownExecutable();
  if (!exe) return;
  if (setup.appData.empty()) return;  // no such folder to look in
  std::string folder = platform::joinPath(platform::joinPath(platform::joinPath(setup.appData, "Microsoft"), "Windows"), "SendTo");
  if (!setup.shell.isFolder(folder)) return;
  std::string lnk = platform::joinPath(folder, "Mac (Ombrix).lnk");
  auto [ctx, cancel] = withTimeout(parent, kShortcutLimit);
  ScopedCancel guard(cancel);
  auto run = setup.shell.powershell(ctx, sendToShortcutScript(lnk, *exe));
  if (!run.status) log.Printf("helper: could not add Send to > Mac: {}", run.status.error().text());
}

}  // namespace ombrix::helper
