// All-or-nothing storage of image-and-record pairs, the staging folder and
// the start-up sweep of interrupted writes.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "util/expected.h"

namespace writer {

// An input/output failure: `code` is the errno value that names its kind
// (EEXIST for "already exists"), `text` what the user is shown.
struct Error {
    int code = 0;
    std::string text;
};

// The kind of a stage whose JSON is not a readable `Meta`.
inline constexpr int invalid_data = EBADMSG;

template <class T>
using Result = util::Expected<T, Error>;

// A staged capture that was never finalized.
struct Stage {
    record::Meta meta;
    std::string png;
};

Result<void> write_synced(const std::filesystem::path& path, std::string_view bytes);
Result<void> write_pair(const std::filesystem::path& folder, const std::string& base,
                        std::string_view png, std::string_view json);
Result<void> stage(const std::filesystem::path& staging, const record::Meta& meta,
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
Result<void> sweep(const std::filesystem::path& folder);

struct Recovered {
    std::vector<Stage> stages;
    std::optional<Error> error;  // the first error met, if any
};
Recovered recover_all(const std::filesystem::path& staging,
                      const std::filesystem::path& save_folder);

}  // namespace writer
