/*
 * Computes SHA-256 digests of files and of memory as lowercase hex, and checks text for that form.
 * Both hash functions feed a digest object, which owns the OpenSSL context, and end by asking it
 * for the hex text. OpenSSL failures and read failures both leave as ledger_failure, with
 * different kinds.
 */
#include "file_hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "ledger_failure.h"

namespace zor::ledger {

namespace {

struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class digest {
public:
    digest() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fault();
    }
    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) fault();
    }
    // Finishes the context, so call it once, after the last update; 32 digest bytes become 64
    // digits.
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), out, &length) != 1) fault();
        std::string text;
        text.reserve(2 * length);
        for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", out[i]);
        return text;
    }

private:
    [[noreturn]] static void fault() {
        throw ledger_failure(failure_kind::cannot_open, "OpenSSL의 SHA-256을 쓸 수 없습니다");
    }
    std::unique_ptr<EVP_MD_CTX, md_ctx_deleter> ctx_;
};

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
    const auto unreadable = [&path](int error) {
        return ledger_failure(failure_kind::unreadable,
                              fmt::format("파일을 읽을 수 없습니다: {} ({})", path.string(), std::strerror(error)));
    };
    std::error_code ec;
    // The error code overload does not throw, so a missing path goes on to fail at the open below.
    if (std::filesystem::is_directory(path, ec)) throw unreadable(EISDIR);
    // std::ifstream takes the path as the OS spells it (UTF-16 on Windows); errno is what the
    // C library's open or read left behind.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw unreadable(errno ? errno : ENOENT);
    digest d;
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the stream's fail state yet still delivers bytes: 65,537 bytes
        // arrive as 65,536 and then 1.
        if (file.gcount() > 0) d.update(buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    // End of file also sets failbit, so badbit is what tells a read error from a normal end.
    if (file.bad()) throw unreadable(errno ? errno : EIO);
    return d.hex();
}

std::string sha256_hex(std::string_view bytes) {
    digest d;
    d.update(bytes.data(), bytes.size());
    return d.hex();
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace zor::ledger
