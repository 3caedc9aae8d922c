#include "spreadsheet_text.h"

#include <iconv.h>

#include <cassert>
#include <cerrno>

#include "utf8.h"

namespace zor::text {

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16BE_MARK = "\xFE\xFF";

struct converter {
    iconv_t cd;
    explicit converter(const char* from) : cd(iconv_open("UTF-8", from)) {}
    ~converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
};

// The bytes converted from `from` to UTF-8; nullopt at the first sequence that is not of that
// encoding, a sequence cut off at the end included.
std::optional<std::string> to_utf8(std::string_view bytes, const char* from) {
    converter c(from);
    if (c.cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Every encoding here takes at most two UTF-8 bytes for each of its bytes.
    std::string out(bytes.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    if (iconv(c.cd, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) {
        assert(errno != E2BIG);
        return std::nullopt;
    }
    out.resize(out.size() - to_left);
    // A glibc converter may pass through what it cannot map as a replacement; only well-formed
    // text without replacements is taken as read.
    if (!is_valid(out) || out.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
    return out;
}

}  // namespace

std::optional<spreadsheet_text> read_spreadsheet_text(std::string_view bytes) {
    if (bytes.starts_with(UTF8_MARK)) {
        bytes.remove_prefix(UTF8_MARK.size());
        if (!is_valid(bytes)) return std::nullopt;
        return spreadsheet_text{std::string(bytes), text_encoding::utf8};
    }
    for (auto [mark, name] : {std::pair{UTF16LE_MARK, "UTF-16LE"}, std::pair{UTF16BE_MARK, "UTF-16BE"}}) {
        if (!bytes.starts_with(mark)) continue;
        auto text = to_utf8(bytes.substr(mark.size()), name);
        if (!text) return std::nullopt;
        return spreadsheet_text{std::move(*text), text_encoding::utf16};
    }
    if (is_valid(bytes)) return spreadsheet_text{std::string(bytes), text_encoding::utf8};
    auto text = to_utf8(bytes, "CP949");
    if (!text) return std::nullopt;
    return spreadsheet_text{std::move(*text), text_encoding::cp949};
}

std::string_view encoding_name(text_encoding encoding) {
    switch (encoding) {
        case text_encoding::utf8: return "UTF-8";
        case text_encoding::utf16: return "UTF-16";
        case text_encoding::cp949: return "CP949";
    }
    return "UTF-8";
}

}  // namespace zor::text
