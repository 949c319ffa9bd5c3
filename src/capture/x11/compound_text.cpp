#include "capture/x11/compound_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "util/utf8.h"

namespace capture::x11 {

namespace {

// A character set as the C library's converter names it, with the number of
// bytes per character, whether the converter wants every byte with its high
// bit set (the EUC and right-half forms) whichever side the set is on,
// whether it has 96 characters (else 94: nothing at 0x20 and 0x7F of a side),
// and a byte the converter wants before each character (0 for none).
struct Charset {
    const char* name;
    int width;
    bool high;
    bool has_96 = false;
    char prefix = 0;
};

constexpr Charset kAscii{"ASCII", 1, false};
constexpr Charset kLatin1{"ISO-8859-1", 1, true, true};

struct Designation {
    char final;
    Charset set;
};

// Sets of 94 characters (ESC ( F to the left side, ESC ) F to the right).
constexpr Designation kSets94[] = {
    {'B', kAscii},
    {'J', {"ISO646-JP", 1, false}},                     // JIS X 0201 Roman
    {'I', {"EUC-JP", 1, true, false, '\x8E'}},          // JIS X 0201 Katakana
};

// Sets of 96 characters, right side only (ESC - F).
constexpr Designation kSets96[] = {
    {'A', kLatin1},
    {'B', {"ISO-8859-2", 1, true, true}},  {'C', {"ISO-8859-3", 1, true, true}},
    {'D', {"ISO-8859-4", 1, true, true}},  {'F', {"ISO-8859-7", 1, true, true}},
    {'G', {"ISO-8859-6", 1, true, true}},  {'H', {"ISO-8859-8", 1, true, true}},
    {'L', {"ISO-8859-5", 1, true, true}},  {'M', {"ISO-8859-9", 1, true, true}},
    {'T', {"TIS-620", 1, true, true}},     {'V', {"ISO-8859-10", 1, true, true}},
    {'Y', {"ISO-8859-13", 1, true, true}}, {'_', {"ISO-8859-14", 1, true, true}},
    {'b', {"ISO-8859-15", 1, true, true}}, {'f', {"ISO-8859-16", 1, true, true}},
};

// Sets of 94 x 94 characters (ESC $ ( F to the left, ESC $ ) F to the right).
constexpr Designation kSets94x94[] = {
    {'A', {"EUC-CN", 2, true}},  // GB 2312
    {'B', {"EUC-JP", 2, true}},  // JIS X 0208
    {'C', {"EUC-KR", 2, true}},  // KS C 5601
};

template <std::size_t N>
const Charset* find(const Designation (&table)[N], char final) {
    for (const auto& d : table) {
        if (d.final == final) return &d.set;
    }
    return nullptr;
}

// Converters to UTF-8 by encoding name, each opened once for a whole text: a
// title that changes sets at every word would otherwise open one per word.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() {
        for (const auto& [name, cd] : open_) {
            if (cd != kNone) iconv_close(cd);
        }
    }

    // Converts `bytes` from the named encoding to UTF-8 and appends them.
    bool convert(const std::string& from, std::string_view bytes, std::string& out) {
        auto it = open_.find(from);
        if (it == open_.end()) {
            it = open_.emplace(from, iconv_open("UTF-8", from.c_str())).first;
        }
        iconv_t cd = it->second;
        if (cd == kNone) return false;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::string in(bytes);
        char* in_ptr = in.data();
        std::size_t in_left = in.size();
        while (in_left > 0) {
            char buf[256];
            char* out_ptr = buf;
            std::size_t out_left = sizeof buf;
            const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
            out.append(buf, sizeof buf - out_left);
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
        }
        return true;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    std::map<std::string, iconv_t> open_;
};

class Reader {
public:
    explicit Reader(std::string_view ct) : in_(ct) {}

    std::optional<std::string> run() {
        while (pos_ < in_.size()) {
            const auto c = static_cast<unsigned char>(in_[pos_]);
            bool ok;
            if (c == '\t' || c == '\n' || c == ' ') {
                ok = flush();
                out_ += static_cast<char>(c);
                ++pos_;
            } else if (c == 0x1B) {
                ok = flush() && escape();
            } else if (c == 0x9B) {
                ok = flush() && direction();
            } else if (c >= 0x21 && c <= 0x7E) {
                ok = character(gl_);
            } else if (c >= 0xA0) {
                ok = character(gr_);
            } else {
                ok = false;  // another control
            }
            if (!ok) return std::nullopt;
        }
        if (!flush()) return std::nullopt;
        return std::move(out_);
    }

private:
    // One character of the set on the side of its first byte.
    bool character(const Charset* set) {
        const auto width = static_cast<std::size_t>(set->width);
        if (pos_ + width > in_.size()) return false;
        const bool right = (static_cast<unsigned char>(in_[pos_]) & 0x80) != 0;
        if (set != run_set_ && !flush()) return false;
        run_set_ = set;
        if (set->prefix != 0) run_ += set->prefix;
        for (std::size_t i = 0; i < width; ++i) {
            const auto b = static_cast<unsigned char>(in_[pos_ + i]);
            const unsigned char low = b & 0x7F;
            if (((b & 0x80) != 0) != right) return false;
            if (!set->has_96 && (low == 0x20 || low == 0x7F)) return false;
            run_ += static_cast<char>(set->high ? (low | 0x80) : low);
        }
        pos_ += width;
        return true;
    }

    bool flush() {
        if (run_.empty()) return true;
        const bool ok = run_set_ == &kAscii ? (out_ += run_, true)
                                            : converters_.convert(run_set_->name, run_, out_);
        run_.clear();
        return ok;
    }

    // ESC and what follows it.
    bool escape() {
        const std::string_view rest = in_.substr(pos_ + 1);
        auto at = [&](std::size_t i) { return i < rest.size() ? rest[i] : '\0'; };
        const Charset* set = nullptr;
        if (at(0) == '(' || at(0) == ')') {
            set = find(kSets94, at(1));
            if (set) (at(0) == '(' ? gl_ : gr_) = set;
            pos_ += 3;
            return set != nullptr;
        }
        if (at(0) == '-') {
            set = find(kSets96, at(1));
            if (set) gr_ = set;
            pos_ += 3;
            return set != nullptr;
        }
        if (at(0) == '$' && (at(1) == '(' || at(1) == ')')) {
            set = find(kSets94x94, at(2));
            if (set) (at(1) == '(' ? gl_ : gr_) = set;
            pos_ += 4;
            return set != nullptr;
        }
        if (at(0) == '%' && (at(1) == 'G' || at(1) == 'B')) {
            return utf8_segment();
        }
        if (at(0) == '%' && at(1) == '/') {
            return extended_segment();
        }
        return false;
    }

    // ESC % G (or ESC % B) UTF-8 bytes, up to ESC % @ or the end.
    bool utf8_segment() {
        pos_ += 3;
        const std::size_t end = in_.find("\x1B%@", pos_);
        const std::string_view text = in_.substr(pos_, end == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : end - pos_);
        if (!util::utf8::is_valid(text)) return false;
        out_ += text;
        pos_ = end == std::string_view::npos ? in_.size() : end + 3;
        return true;
    }

    // ESC % / F M L, then M L counts the bytes of "<encoding name> STX <text>".
    bool extended_segment() {
        if (pos_ + 6 > in_.size()) return false;
        const auto f = static_cast<unsigned char>(in_[pos_ + 3]);
        const auto m = static_cast<unsigned char>(in_[pos_ + 4]);
        const auto l = static_cast<unsigned char>(in_[pos_ + 5]);
        if (f < '0' || f > '4' || m < 0x80 || l < 0x80) return false;
        const std::size_t length = (m - 0x80u) * 128u + (l - 0x80u);
        pos_ += 6;
        if (pos_ + length > in_.size()) return false;
        const std::string_view segment = in_.substr(pos_, length);
        pos_ += length;
        const std::size_t stx = segment.find('\x02');
        if (stx == std::string_view::npos) return false;
        std::string name(segment.substr(0, stx));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (name.ends_with("-0")) name.resize(name.size() - 2);
        return converters_.convert(name, segment.substr(stx + 1), out_);
    }

    // CSI 1 ], CSI 2 ] and CSI ]: a direction starts or ends; no text.
    bool direction() {
        const std::string_view rest = in_.substr(pos_ + 1);
        for (std::string_view mark : {"1]", "2]", "]"}) {
            if (rest.starts_with(mark)) {
                pos_ += 1 + mark.size();
                return true;
            }
        }
        return false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    const Charset* gl_ = &kAscii;
    const Charset* gr_ = &kSets96[0].set;  // Latin-1, right half
    const Charset* run_set_ = nullptr;
    std::string run_;
    std::string out_;
    Converters converters_;
};

}  // namespace

std::optional<std::string> compound_text_to_utf8(std::string_view ct) {
    return Reader(ct).run();
}

}  // namespace capture::x11
