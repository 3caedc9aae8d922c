#include "keyed_symbols.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cassert>
#include <cstring>

#include "ledger_failure.h"

namespace zor::ledger {

namespace {

struct mac_deleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct mac_ctx_deleter {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using mac_ctx_ptr = std::unique_ptr<EVP_MAC_CTX, mac_ctx_deleter>;

[[noreturn]] void openssl_fault() {
    // The HMAC and SHA-256 of OpenSSL's default provider cannot fail on valid arguments; a
    // failure here means a broken installation, not bad input.
    throw ledger_failure(failure_kind::cannot_open, "OpenSSL의 HMAC-SHA-256을 쓸 수 없습니다");
}

mac_ctx_ptr keyed_context(const secret_key& secret) {
    std::unique_ptr<EVP_MAC, mac_deleter> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!mac) openssl_fault();
    mac_ctx_ptr ctx(EVP_MAC_CTX_new(mac.get()));  // holds its own reference to the algorithm
    if (!ctx) openssl_fault();
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), secret.data(), secret.size(), params) != 1) openssl_fault();
    return ctx;
}

void put_be32(unsigned char* out, int value) {
    const auto v = static_cast<std::uint32_t>(value);
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

}  // namespace

struct symbol_key::context {
    secret_key secret;
    mac_ctx_ptr ctx;
};

secret_key random_secret_key() {
    secret_key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw ledger_failure(failure_kind::cannot_open, "난수를 만들 수 없어 비밀 키를 만들 수 없습니다");
    return key;
}

symbol_key::symbol_key(const secret_key& secret) : context_(new context{secret, keyed_context(secret)}) {}
symbol_key::~symbol_key() = default;
symbol_key::symbol_key(const symbol_key& other) : symbol_key(other.context_->secret) {}
symbol_key& symbol_key::operator=(const symbol_key& other) {
    if (this != &other) context_.reset(new context{other.context_->secret, keyed_context(other.context_->secret)});
    return *this;
}
symbol_key::symbol_key(symbol_key&&) noexcept = default;
symbol_key& symbol_key::operator=(symbol_key&&) noexcept = default;

std::array<unsigned char, 32> symbol_key::mac(copy_id copy, int layer, int master_page, int slot) const {
    assert(context_ && "a moved-from symbol_key");
    unsigned char message[20];
    for (int i = 0; i < 8; ++i) message[i] = static_cast<unsigned char>(copy.value >> (56 - 8 * i));
    put_be32(message + 8, layer);
    put_be32(message + 12, master_page);
    put_be32(message + 16, slot);
    // A null key restarts the MAC with the key given at set-up: a third of the cost of keying
    // afresh for every symbol, which matters when a suspect is scored against every copy of a book.
    EVP_MAC_CTX* ctx = context_->ctx.get();
    std::array<unsigned char, 32> out;
    std::size_t length = 0;
    if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1 || EVP_MAC_update(ctx, message, sizeof message) != 1 ||
        EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size())
        openssl_fault();
    return out;
}

std::uint64_t symbol_key::value(copy_id copy, int layer, int master_page, int slot) const {
    const auto m = mac(copy, layer, master_page, slot);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | m[i];
    return v;
}

int symbol_key::symbol(copy_id copy, int layer, int master_page, int slot) const {
    return (mac(copy, layer, master_page, slot)[0] & 0x80) ? 1 : -1;
}

std::function<int(int, int, int)> symbol_function(const symbol_key& key, copy_id copy) {
    // Each copy of the callback carries its own key, so copies may run on different threads.
    return [key, copy](int layer, int master_page, int slot) { return key.symbol(copy, layer, master_page, slot); };
}

}  // namespace zor::ledger
