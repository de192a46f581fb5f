// Where an installed copy of the program keeps its files: the self-contained install folder (the
// bundle) holds the program as bin/kestrin and its desktop files under share/ (the desktop
// entry, the icons, the AppStream metadata, the licences). Pure path rules; no file is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::policy {

// The bundle that holds the program at `program_path`, an absolute path without "." or ".."
// components (the real path of the running program): the folder above the program's folder
// when that folder is named "bin" ("/opt/kestrin/bin/kestrin" gives "/opt/kestrin", and
// "/usr/bin/kestrin" gives "/usr"). Nothing for any other path, such as a program run from its
// build folder, or one directly in "/bin".
std::optional<std::string> bundle_root(std::string_view program_path);

// The bundle's icon folder (a base folder of icon themes): <bundle>/share/icons.
std::optional<std::string> bundle_icon_dir(std::string_view program_path);

}  // namespace kestrin::policy
