// Times the accessibility reader on another application's window, as the
// capture job reads it: one `text::a11y::read` of the area after another.
//
//   a11y_read_bench PID X Y WIDTH HEIGHT ROUNDS [WAIT_FOR]
//
// With WAIT_FOR, reads first until the text holds it (at most 120 s), so
// that the application has built its tree. Prints one line per round,
// "round N SECONDS CHARACTERS", the record's url and the start of the text,
// then "median SECONDS".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "text/atspi/reader.h"
#include "text/source.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s PID X Y WIDTH HEIGHT ROUNDS [WAIT_FOR]\n", argv[0]);
        return 2;
    }
    text::SourceDescription s;
    s.pid = std::atoi(argv[1]);
    s.x = std::atof(argv[2]);
    s.y = std::atof(argv[3]);
    s.width = std::atof(argv[4]);
    s.height = std::atof(argv[5]);
    s.window_capture = true;
    const int rounds = std::atoi(argv[6]);
    // A budget no round comes near: the bench measures the whole walk.
    const auto budget = 60s;

    if (argc == 8) {
        const std::string want = argv[7];
        const auto until = Clock::now() + 120s;
        while (text::a11y::read(s, Clock::now() + budget).text.find(want) == std::string::npos) {
            if (Clock::now() > until) {
                std::fprintf(stderr, "the text never held %s\n", want.c_str());
                return 1;
            }
            std::this_thread::sleep_for(500ms);
        }
    }

    std::vector<double> seconds;
    text::Source last;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        last = text::a11y::read(s, start + budget);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        seconds.push_back(took);
        std::printf("round %d %.4f %zu\n", i, took, last.text.size());
    }
    std::printf("url %s (%s) reason %s\n", last.url.c_str(), last.url_source.c_str(),
                last.reason.c_str());
    std::printf("text %s\n", last.text.substr(0, 200).c_str());
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) std::printf("median %.4f\n", seconds[seconds.size() / 2]);
    return 0;
}
