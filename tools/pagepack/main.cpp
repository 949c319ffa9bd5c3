// tamberlyn_pagepack: writes the generated C++ sources of the page store and
// of the default icon.
//
//   tamberlyn_pagepack pages <out.cpp> <namespace> <root> [<file>...]
//   tamberlyn_pagepack icon <out.cpp> <namespace> <icon.png>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "pack.h"

namespace {

constexpr std::uint32_t kIconSide = 128;

int fail(const std::string& message) {
    std::fprintf(stderr, "tamberlyn_pagepack: %s\n", message.c_str());
    return 1;
}

// Written beside the target and renamed over it, so a failed run leaves no
// half-written source behind.
bool write_file(const std::filesystem::path& path, const std::string& text) {
    const auto tmp = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "pages") {
        const std::filesystem::path root = args[3];
        std::vector<pagepack::Page> pages;
        for (std::size_t i = 4; i < args.size(); ++i) {
            auto key = pagepack::page_key(root, args[i]);
            if (!key) return fail(key.error());
            auto data = pagepack::read_file(args[i]);
            if (!data) return fail(data.error());
            auto packed = pagepack::compress(*data);
            if (!packed) return fail(args[i] + ": " + packed.error());
            pages.push_back({*key, std::move(*packed), data->size()});
        }
        if (!write_file(args[1], pagepack::pages_source(args[2], std::move(pages)))) {
            return fail("cannot write " + args[1]);
        }
        return 0;
    }
    if (args.size() == 4 && args[0] == "icon") {
        auto data = pagepack::read_file(args[3]);
        if (!data) return fail(data.error());
        auto image = pagepack::decode_png(*data);
        if (!image) return fail(args[3] + ": " + image.error());
        const auto icon = pagepack::scale_rgba(*image, kIconSide, kIconSide);
        if (icon.rgba.size() != std::size_t{kIconSide} * kIconSide * 4) {
            return fail("icon is not 128 x 128 RGBA");
        }
        if (!write_file(args[1], pagepack::icon_source(args[2], icon))) {
            return fail("cannot write " + args[1]);
        }
        return 0;
    }
    return fail(
        "usage: tamberlyn_pagepack pages <out.cpp> <namespace> <root> [<file>...]\n"
        "       tamberlyn_pagepack icon <out.cpp> <namespace> <icon.png>");
}
