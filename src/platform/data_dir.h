// The application's data folder and the small files the shell keeps there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// $XDG_DATA_HOME/<app_id> (g_get_user_data_dir joined with the application identifier). Not
// created here. Any thread.
std::string data_dir(std::string_view app_id);

// The whole content of a regular file of at most `max_bytes`; nothing when it is missing,
// unreadable, not a regular file or larger. Any thread.
std::optional<std::string> read_small_file(const std::string& path,
                                           std::size_t max_bytes = 1 << 20);

// Writes `text` whole to `path` + ".tmp" and renames that over `path`, creating the folder (mode
// 0700) when needed. False on any failure; the temporary file is then removed. Any thread.
bool write_file_replacing(const std::string& path, std::string_view text);

// Writes `text` whole to `path`, directly (a reader may see it half written), replacing what was
// there; the folder is not created. Never follows a symbolic link at `path`. False on any
// failure. Any thread.
bool write_file(const std::string& path, std::string_view text);

}  // namespace kestrin::platform
