// A fresh folder under the temporary folder, removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace permission_test {

// Holds a folder made by mkdtemp and removes it, with everything inside, when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tamberlyn-permission-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and returns null on failure, in which case path_
        // stays empty.
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first so that a folder a test made read-only can still
        // be emptied; the error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is removed so that only one object ever deletes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace permission_test
