// Feeds arbitrary bytes to the staged-Meta reader. Whatever it accepts must
// write back to JSON that it reads again to the same bytes. The same bytes
// as a text of a Meta must be written as JSON that reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/record.h"
#include "util/utf8.h"

namespace {

void check_round_trip(std::string_view input) {
    auto meta = record::read_meta(input);
    if (!meta) {
        if (meta.error().find(" at line ") == std::string::npos) __builtin_trap();
        return;
    }
    // A number too large for a double reads as infinity and is written as
    // null, which is not a number: no round trip to check then.
    if (!std::isfinite(meta->monitor.scale_factor)) return;
    const std::string json = record::to_json(*meta);
    auto again = record::read_meta(json);
    if (!again || record::to_json(*again) != json) __builtin_trap();
}

void check_text_written(std::string_view input) {
    record::Meta meta;
    meta.captured_by.assign(input);
    meta.source.process.exe_name = std::string(input);
    auto back = record::read_meta(record::to_json(meta));
    const std::string expected = util::utf8::repair(input);
    if (!back || back->captured_by != expected || back->source.process.exe_name != expected) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input);
    check_text_written(input);
    return 0;
}
