// All-or-nothing storage of image-and-record pairs, the staging folder and
// the start-up sweep of interrupted writes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "util/expected.h"
#include "util/linux/fd.h"

namespace writer {

// An input/output failure: `code` is the errno value that names its kind
// (EEXIST for "already exists"), `text` what the user is shown.
struct Error {
    int code = 0;
    std::string text;
};

template <class T>
using Result = util::Expected<T, Error>;

// The largest stage PNG the recovery reads. A capture is one display, a
// region of one, or a window; the capture tool writes it as an 8-bit RGB PNG
// at zlib level 1, whose worst case (pixels of pure noise) is the raw size
// and 0.2 % more: 99,713,296 bytes for an 8K display (7680 x 4320), the
// largest in use. 128 MiB leaves a third more for a larger display or a
// window wider than one; real screens compress to a tenth of that or less.
// A larger file was not staged by this program, and holding it in memory
// (the recovery, the footer render and the renderer page each hold a copy)
// would cost a multiple of it.
inline constexpr std::size_t max_stage_png_bytes = std::size_t{128} << 20;

// A stage held by the copy of the program that wrote it or is finishing it:
// its stage JSON, open and locked (flock). The recovery and the sweeps of
// every copy leave a held stage alone. The lock goes with the descriptor, so
// a copy that ends, however it ends, lets go of its stages. Empty when moved
// from.
class Claim {
public:
    Claim() = default;
    explicit Claim(util::Fd fd) : fd_(std::move(fd)) {}
    bool held() const { return static_cast<bool>(fd_); }

private:
    util::Fd fd_;
};

// A staged capture that was never finalized, claimed by this process while
// it is finished.
struct Stage {
    record::Meta meta;
    std::string png;
    Claim claim;
};

// What the recovery leaves in the staging folder, and why: `name` is the
// file's name there (or the capture id when the whole stage stays), `text`
// the whole reason, for example "<id>.stage.png is not a regular file".
struct Kept {
    std::string name;
    std::string text;
};

Result<void> write_synced(const std::filesystem::path& path, std::string_view bytes);
Result<void> write_pair(const std::filesystem::path& folder, const std::string& base,
                        std::string_view png, std::string_view json);
// Writes the stage pair and returns it claimed; the caller holds the claim
// until the capture is finalized or has failed.
Result<Claim> stage(const std::filesystem::path& staging, const record::Meta& meta,
                    std::string_view png);
Result<record::Record> finalize(const std::filesystem::path& staging,
                                const std::filesystem::path& save_folder,
                                const record::Meta& meta, record::Text text,
                                std::string_view png);
Result<record::HighlightRecord> write_highlight(const std::filesystem::path& save_folder,
                                                const record::Record& parent,
                                                const std::string& highlighted_at,
                                                std::vector<record::Rect> rects,
                                                std::string_view png);
void drop_stage(const std::filesystem::path& staging, const std::string& id);
Result<void> remove_if_present(const std::filesystem::path& path);
// Removes the part files that interrupted writes left, except those a live
// writer holds; the first error, naming its file ("<path> is a folder").
Result<void> sweep(const std::filesystem::path& folder);

// Finishes one stage (the capture's final pair written, the stage dropped),
// or says why not.
using Finish = std::function<util::Expected<void, std::string>(Stage& stage)>;

struct Recovered {
    std::size_t finished = 0;   // stages that `finish` finished
    std::vector<Kept> kept;     // every stage, or leftover of one, left in the staging folder
    std::vector<Error> errors;  // the rest: the save folder, a listing that fails
};

// The start-up recovery: sweeps the save folder and the staging folder, then
// claims the stages that no live copy holds one at a time, in listing order,
// and hands each to `finish` before the next is read. A stage whose capture
// is in the save folder already is dropped; one that cannot be read, is
// larger than a capture, or is not finished stays, reported in `kept`.
Recovered recover_all(const std::filesystem::path& staging,
                      const std::filesystem::path& save_folder, const Finish& finish);

}  // namespace writer
