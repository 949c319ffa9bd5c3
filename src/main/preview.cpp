#include "main/preview.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "main/app.h"
#include "main/workflow.h"

namespace app {

namespace {

// An unsigned decimal number: digits only, after at most one "+"; leading
// zeros are fine; at most 2^64 - 1.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

// The preview window itself comes with the preview's own work.
void open_preview(App&, const std::string&, std::string, double) {}

SchemeReply serve_image(App& app, const std::string& path) {
    std::string_view rest = path;
    if (const auto query = rest.find('?'); query != std::string_view::npos) {
        rest = rest.substr(0, query);
    }
    while (rest.starts_with('/')) rest.remove_prefix(1);

    constexpr std::string_view kFrozen = "frozen-";
    constexpr std::string_view kPreview = "preview-";
    std::optional<std::string> bytes;
    std::optional<std::uint64_t> index;
    if (rest.starts_with(kFrozen)) index = parse_index(rest.substr(kFrozen.size()));
    if (index) {
        bytes = app.state.workflow.with([&](Flow& flow) -> std::optional<std::string> {
            if (*index >= flow.captures.size()) return std::nullopt;
            return flow.captures[static_cast<std::size_t>(*index)].png;
        });
    } else if (rest.starts_with(kPreview)) {
        const std::string_view id = rest.substr(kPreview.size());
        bytes = app.state.preview.with(
            [&](std::optional<OpenPreview>& open) -> std::optional<std::string> {
                if (!open || open->id != id) return std::nullopt;
                if (const auto* saved = std::get_if<std::unique_ptr<Saved>>(&open->capture)) {
                    if (!*saved) return std::nullopt;
                    return (*saved)->png;
                }
                return std::get<Saving>(open->capture).png;
            });
    }
    if (!bytes) return SchemeReply{404, "", ""};
    return SchemeReply{200, "image/png", std::move(*bytes)};
}

}  // namespace app
