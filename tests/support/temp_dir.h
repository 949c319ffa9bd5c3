// A private temporary folder for one test, removed with everything in it
// (read-only entries included) when the test ends.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place with a unique name and creates that folder, so
        // tmpl then holds the created path.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tamberlyn-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = tmpl;
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        // Every filesystem call below takes this code, so a failure is skipped and the destructor
        // never throws.
        std::error_code ec;
        // Adds owner read, write and search rights here and on each entry below, so that entries
        // inside read-only folders can be removed.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path_, ec)) {
            // Symlinks are skipped because setting permissions through one would change its
            // target.
            if (!e.is_symlink(ec)) {
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
