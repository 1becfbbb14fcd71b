/*
 * Reads and writes whole files through POSIX calls and chooses the documents folder. A write fills
 * a temporary file beside the target and renames it into place, so a reader opening the path finds
 * the old content or the new, not a mixture. copyFile joins the reading and writing halves and so
 * holds the whole file in memory. The only shared state is the documents override, guarded by
 * gMutex.
 */
#include "platform/foundation/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

std::mutex gMutex;
std::string gDocumentsOverride;

std::string defaultDocumentsDirectory()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is ignored in favour of the home folder.
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/vell-display/Documents";
}

bool makeDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    // Creates each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the leading
    // slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what a regular file of that name gives, so the final check asks for a
    // directory.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string directoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const void* bytes, std::size_t size)
{
    auto p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string documentsDirectory()
{
    std::string path;
    {
        std::lock_guard lock(gMutex);
        path = gDocumentsOverride.empty() ? defaultDocumentsDirectory() : gDocumentsOverride;
    }
    // Runs outside the lock, and the path is returned even when the folder could not be made.
    makeDirectories(path);
    return path;
}

void setDocumentsDirectory(std::string path)
{
    std::lock_guard lock(gMutex);
    gDocumentsOverride = std::move(path);
}

bool writeFileAtomically(const std::string& path, const void* bytes, std::size_t size)
{
    const std::string dir = directoryOf(path);
    // Placed in the target's own folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // A replaced file keeps its permissions; a new one stays private (0600).
    struct stat old;
    bool ok = writeAll(fd, bytes, size);
    if (ok && ::stat(path.c_str(), &old) == 0)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    ok = ok && ::fsync(fd) == 0;
    // The close comes first in the expression so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already replaced here, so a failure to sync the folder does not change the
    // result.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size is only a hint for the reservation; the loop reads to the end even if the file
    // grows.
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isReadableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

bool copyFile(const std::string& from, const std::string& to)
{
    if (fileExists(to))
        return false;
    auto bytes = readFile(from);
    // `to` does not exist yet, so the copy gets mode 0600 rather than the source's permissions.
    return bytes && writeFileAtomically(to, *bytes);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

} // namespace foundation
