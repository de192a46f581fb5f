// Small files the shell keeps: read whole, written whole. Any thread; nothing here follows a
// symbolic link at the final path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::files {

// The whole content of a regular file of at most `max_bytes`; nothing when it is missing,
// unreadable, not a regular file or larger.
std::optional<std::string> read_small_file(const std::string& path,
                                           std::size_t max_bytes = 1 << 20);

// Writes `text` whole to `path` + ".tmp" and renames it over `path`, creating the folder (mode
// 0700) and its parents when needed. A reader, or a kill of the program at any moment, sees the
// old file or the new one, never a mix. No flush to the disk is asked for: these files are
// written often and small, and the rename keeps them whole. False on any failure; the temporary
// file is then removed.
bool write_file_replacing(const std::string& path, std::string_view text);

// Creates `folder` and its missing parents with mode 0700; true when it is a folder afterwards.
bool make_folders(const std::string& folder);

// Writes `text` whole to `path`, directly (a reader may see it half written), replacing what was
// there; the folder is not created. False on any failure.
bool write_file(const std::string& path, std::string_view text);

}  // namespace kestrin::files
