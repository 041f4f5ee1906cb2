#include "helper/drop/drop_session.h"

#include "platform/files.h"

namespace ombrix::helper {

Result<std::vector<std::string>> dropSession::announce(const std::vector<std::string>& requested, nameChooser& chooser) {
  std::vector<std::string> finals;
  finals.reserve(requested.size());
  for (const auto& name : requested) {
    auto final = chooser.choose(cleanName(name));
    if (!final) return fail(final.error());
    names.insert_or_assign(name, *final);  // a repeated name resolves to its later occurrence
    finals.push_back(std::move(*final));
  }
  if (!finals.empty()) first = finals.front();
  return finals;
}

Result<std::string> dropSession::target(std::string_view path) const {
  std::vector<std::string_view> elements;
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string_view rest = slashed;
  for (;;) {
    size_t slash = rest.find('/');
    elements.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (elements.front().empty()) return fail(kEmptyPath);
  auto it = names.find(elements.front());
  if (it == names.end()) return fail(kUnknownItem);
  std::string rel = it->second;
  for (size_t i = 1; i < elements.size(); ++i) {
    auto e = elements[i];
    if (e.empty() || e == "." || e == "..") return fail(kBadPath);
    rel += kPathSeparator;
    rel += cleanName(e);
  }
  auto out = platform::joinUnder(dest, rel);
  if (!out) return fail(kBadPath);
  return out;
}

}  // namespace ombrix::helper
