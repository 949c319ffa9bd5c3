// The small rules of the page bridge and the program's URL schemes, kept apart
// from GTK so they can be checked on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "main/shell.h"

namespace shell {

// The program's pages: tamberlyn://app/<path>.
inline constexpr std::string_view kPageScheme = "tamberlyn";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "tamberlyn://app";
// Captured images for the pages: shot://localhost/<path>.
inline constexpr std::string_view kImageScheme = "shot";
// Page calls: POST tamberlyn-call://call/<command>.
inline constexpr std::string_view kCallScheme = "tamberlyn-call";
// The request header that says what the call's body is: "json" or "raw".
inline constexpr std::string_view kBodyKindHeader = "X-Tamberlyn-Body";
// The built-in event subscription, checked against the access table like
// every other command.
inline constexpr std::string_view kListenCommand = "listen";
// The largest call body the bridge reads.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{256} << 20;

// The address of a page given relative to the program's origin
// ("settings.html", "preview.html?id=1", "/renderer.html").
std::string page_address(std::string_view page);

// True for addresses that are pages of the program (scheme and host).
bool is_own_page(std::string_view uri);

// Where a page may navigate a frame to: the program's pages and the empty
// documents of new frames.
bool navigation_allowed(std::string_view uri);

// The policy every page runs under: loads only from the program's schemes
// (and from the page's own blob: and data: objects); scripts only from the
// program's pages, never inline or made from text at run time; inline styles
// are allowed.
std::string_view content_policy();

// The page store key of a page given as a window opens it ("preview.html?id=1"
// -> "/preview.html"): the decoded path before any query or fragment, with one
// leading "/"; none when the path is empty or malformed.
std::optional<std::string> page_key(std::string_view page);

// The content type of a page store file by its name.
std::string_view content_type_for(std::string_view path);

// Percent-decodes a URL path; none when it holds a malformed escape, a NUL
// byte or text that is not UTF-8.
std::optional<std::string> decode_path(std::string_view encoded);

// The command named by the path of a call address ("/get_settings"): the
// decoded text after the leading "/", none when empty or malformed.
std::optional<std::string> call_command(std::string_view encoded_path);

// The accelerator text keybinder takes for a hotkey ("<Ctrl><Shift>1",
// "Escape"); none for an empty key or unknown modifier bits.
std::optional<std::string> accelerator(const app::Hotkey& key);

// The script that hands an event to the page's listeners; none when the
// payload is not valid JSON.
std::optional<std::string> dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace shell
