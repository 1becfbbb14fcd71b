#pragma once
// Files as the application sees them: its documents folder, whole-file reads,
// and writes that replace a file atomically.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// $XDG_DATA_HOME/vell-display/Documents (XDG_DATA_HOME defaulting to
// ~/.local/share), or the folder set by setDocumentsDirectory; created, with
// its parents, on each call when missing. Safe from any thread.
std::string documentsDirectory();
// Tests point the documents folder elsewhere; an empty path restores the default.
void setDocumentsDirectory(std::string path);

// Writes to a temporary file in the same folder, flushes it to disk and
// renames it over `path`, so that a reader sees the old file or the new one,
// never a part. A replaced file keeps its permissions, a new one is private to
// the user. False on any failure, when the old file is left untouched.
bool writeFileAtomically(const std::string& path, const void* bytes, std::size_t size);
inline bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return writeFileAtomically(path, bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path);

bool fileExists(const std::string& path);
// A regular file that this process may read.
bool isReadableFile(const std::string& path);
// Copies a regular file to `to`, which must not exist yet (atomically, as above).
bool copyFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);

} // namespace foundation
