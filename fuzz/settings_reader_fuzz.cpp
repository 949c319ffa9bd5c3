// Feeds arbitrary bytes to the settings reader, and now and then as a
// settings file to the loader. Checks that what reads also writes and reads
// back the same, and that names always come out as bounded UTF-8.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace {

constexpr unsigned kLoadEvery = 16;

// The temporary folder, removed at exit (kept in a plain buffer, which
// outlives every destructor that runs at exit).
char g_folder[4096];

const char* folder() {
    if (g_folder[0] == '\0') {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tamberlyn-settings-fuzz-XXXXXX").string();
        if (tmpl.size() >= sizeof g_folder || mkdtemp(tmpl.data()) == nullptr) abort();
        tmpl.copy(g_folder, tmpl.size());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_folder, ec);
        });
    }
    return g_folder;
}

std::size_t scalar_count(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void check_name(std::string_view raw) {
    std::string name = settings::normalize_name(raw);
    if (scalar_count(name) > 100) abort();
    if (settings::path_text(name) != name) abort();  // valid UTF-8
    if (settings::normalize_name(name).size() > name.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto read = settings::from_json(input);
    if (read) {
        auto back = settings::from_json(settings::to_compact_json(*read));
        if (!back || !(*back == *read)) abort();
        check_name(read->captured_by);
    } else if (read.error().empty()) {
        abort();
    }
    if (size <= 512) check_name(input);

    static unsigned count = 0;
    if (++count % kLoadEvery == 0) {
        {
            std::ofstream out(std::filesystem::path(folder()) / "settings.json", std::ios::binary | std::ios::trunc);
            out.write(input.data(), static_cast<std::streamsize>(input.size()));
        }
        settings::Settings loaded = settings::load(folder());
        if (read) {
            settings::Settings want = *read;
            want.captured_by = settings::normalize_name(want.captured_by);
            if (!(loaded == want)) abort();
        } else if (!(loaded == settings::Settings::defaults())) {
            abort();
        }
    }
    return 0;
}
