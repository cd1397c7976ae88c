// The base folder of the installation and small file operations.
#pragma once

#include <expected>
#include <string>

namespace tolva::helpers {

// PROGRAMDATA followed by "/Tolva/" (joined as it stands: "/Tolva/" when the
// variable is empty or unset). When the folder cannot be examined it is made
// with every missing parent (mode 0777 less the umask); the error is that of
// making it.
std::expected<std::string, std::string> GetBasePath();

// Whether the path can be examined (it exists, whatever it is).
bool IsDirExist(const std::string& path);

// Moves a file by copying it and deleting the source. Messages:
// "Couldn't open source file: %s", "Couldn't open dest file: %s",
// "Writing to output file failed: %s", "Failed removing original file: %s".
std::expected<void, std::string> MoveFileWindows(const std::string& src, const std::string& dst);

// Moves a file: a rename, or a copy and delete when the two paths lie on
// different file systems.
std::expected<void, std::string> MoveFile(const std::string& src, const std::string& dst);

}  // namespace tolva::helpers
