#include "policy/bundle.h"

namespace kestrin::policy {

std::optional<std::string> bundle_root(std::string_view program_path) {
  if (!program_path.starts_with('/')) return std::nullopt;
  const std::size_t name_slash = program_path.rfind('/');
  const std::string_view name = program_path.substr(name_slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string_view folder = program_path.substr(0, name_slash);
  if (!folder.ends_with("/bin")) return std::nullopt;
  const std::string_view root = folder.substr(0, folder.size() - 4);
  // "/bin/kestrin" has no folder above "bin" to hold share/ ("/" is no bundle), and a path with
  // "." or ".." components is not the real path this rule expects.
  if (root.empty() || root.ends_with('/')) return std::nullopt;
  for (std::size_t start = 1; start <= root.size();) {
    std::size_t end = root.find('/', start);
    if (end == std::string_view::npos) end = root.size();
    const std::string_view part = root.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(root);
}

std::optional<std::string> bundle_icon_dir(std::string_view program_path) {
  std::optional<std::string> root = bundle_root(program_path);
  if (!root) return std::nullopt;
  root->append("/share/icons");
  return root;
}

}  // namespace kestrin::policy
