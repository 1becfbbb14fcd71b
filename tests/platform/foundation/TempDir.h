/*
 * Creates a uniquely named folder with mkdtemp() and deletes it when the object goes out of scope.
 * If creation fails, path_ stays empty and nothing is deleted. Copies are forbidden because two
 * owners would remove the same folder.
 */
#pragma once
// A fresh folder under $TMPDIR for one test, removed with its contents after.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vell-foundation-XXXXXX";
        // mkdtemp() writes the final name over the X's, so it needs this writable string.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
