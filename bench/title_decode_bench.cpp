// Time to decode a window title of 4 MiB stored as compound text, the
// encoding older toolkits give WM_NAME: one title that changes character
// sets at every word (Latin-1, JIS X 0208, ASCII), and one in ASCII alone.
//
//   title_decode_bench [RUNS]    default 5 runs; prints the median of each
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/x11/compound_text.h"

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

double median_seconds(const std::string& title, int runs, std::size_t& decoded) {
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto text = capture::x11::compound_text_to_utf8(title);
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                           .count());
        decoded = text ? text->size() : 0;
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc == 2 ? std::atoi(argv[1]) : 5;
    if (argc > 2 || runs <= 0) {
        std::fprintf(stderr, "usage: title_decode_bench [RUNS]\n");
        return 2;
    }
    constexpr std::size_t kBytes = 4u << 20;
    // "Café 日本 notes ": Latin-1 and JIS X 0208 designated to the right half.
    const std::string mixed = repeat("\x1b-ACaf\xe9 \x1b$)B\xc6\xfc\xcb\xdc notes ", kBytes);
    const std::string ascii = repeat("Evidence notes ", kBytes);
    for (const auto& [name, title] : {std::pair{"sets changing at every word", &mixed},
                                      std::pair{"ASCII alone", &ascii}}) {
        std::size_t decoded = 0;
        const double s = median_seconds(*title, runs, decoded);
        std::printf("%-28s %zu bytes -> %zu bytes of UTF-8: %.3f s (median of %d)\n", name,
                    title->size(), decoded, s, runs);
    }
    return 0;
}
