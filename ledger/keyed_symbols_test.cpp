/*
 * Checks the MAC behind the copy symbols against an outside computation, then the independence of
 * key objects, the statistics of the symbols and the hex form of copy IDs. The first test hands
 * the same message bytes to the openssl command, so that program must be runnable where the tests
 * run. The later tests need no outside reference: they compare key objects with each other, count
 * outcomes under random secrets, or read a table of texts.
 */
#include "keyed_symbols.h"

#include <set>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace zor::ledger {
namespace {

std::string hex(const unsigned char* data, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{:02x}", data[i]);
    return text;
}

// The bytes run start, start + 1, and so on: 0 gives 0 to 31 and 100 gives 100 to 131, two secrets
// that differ in every byte.
secret_key counting_secret(unsigned char start) {
    secret_key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(start + i);
    return key;
}

// The MAC as the openssl command computes it over the message bytes spelt out by hand.
std::string openssl_hmac(const secret_key& secret, const std::string& message_hex) {
    zor::testing::temp_dir dir;
    std::string bytes;
    // Two digits make one byte, so message_hex must have an even length: "0000096e" becomes 00 00
    // 09 6e.
    for (std::size_t i = 0; i < message_hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(message_hex.substr(i, 2), nullptr, 16));
    // The message goes through a file because its zero bytes could not be passed in a command-line
    // argument.
    zor::testing::write_file(dir / "message", bytes);
    const auto r = zor::testing::run({"openssl", "mac", "-digest", "SHA256", "-macopt",
                                      "hexkey:" + hex(secret.data(), secret.size()), "-in", (dir / "message").string(),
                                      "HMAC"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Cuts at either kind of line ending; if there is none, substr keeps the whole output.
    std::string out = r.out.substr(0, r.out.find_first_of("\r\n"));
    // hex() writes lowercase, so the comparison must not depend on the case the command prints.
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

TEST(KeyedSymbols, MacIsHmacSha256OfTheBigEndianMessage) {
    struct case_t {
        copy_id copy;
        int layer, page, slot;
        std::string message_hex;
    };
    // The first row has a different value in each field, so swapped fields or bytes show up. The
    // others cover an all-ones ID, 2414 = 0x96e, a negative layer (-1 is ffffffff) and the largest
    // int.
    const case_t cases[] = {
        {{0x0123456789abcdefULL}, 1, 2, 3, "0123456789abcdef" "00000001" "00000002" "00000003"},
        {{0xffffffffffffffffULL}, 0, 2414, 65535, "ffffffffffffffff" "00000000" "0000096e" "0000ffff"},
        {{1}, -1, 0, 2147483647, "0000000000000001" "ffffffff" "00000000" "7fffffff"},
    };
    const symbol_key key(counting_secret(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_hex);
        const auto mac = key.mac(c.copy, c.layer, c.page, c.slot);
        const std::string expected = openssl_hmac(counting_secret(0), c.message_hex);
        EXPECT_EQ(hex(mac.data(), mac.size()), expected);
        // Rebuilt from the MAC just compared with openssl, which ties value() and symbol() to the
        // outside result too.
        std::uint64_t first = 0;
        for (int i = 0; i < 8; ++i) first = first << 8 | mac[i];
        EXPECT_EQ(key.value(c.copy, c.layer, c.page, c.slot), first);
        EXPECT_EQ(key.symbol(c.copy, c.layer, c.page, c.slot), (mac[0] & 0x80) ? 1 : -1);
    }
}

// The key is set up once and each MAC restarts from it: interleaving keys, copies of a key and
// repeated calls must all give the same answers as a fresh key.
TEST(KeyedSymbols, EveryKeyObjectGivesTheSameAnswersWhateverCameBefore) {
    const symbol_key a(counting_secret(0)), b(counting_secret(100));
    symbol_key a_copy = a;
    symbol_key moved = symbol_key(counting_secret(100));
    const copy_id copy{42};
    const auto a_first = a.mac(copy, 1, 7, 9);
    EXPECT_NE(b.mac(copy, 1, 7, 9), a_first);
    EXPECT_EQ(a.mac(copy, 1, 7, 9), a_first);
    EXPECT_EQ(a_copy.mac(copy, 1, 7, 9), a_first);
    EXPECT_EQ(moved.mac(copy, 1, 7, 9), b.mac(copy, 1, 7, 9));
    // Assignment must replace the context along with the secret: a context left over from a would
    // still answer a_first, which b's MAC was shown to differ from.
    a_copy = b;
    EXPECT_EQ(a_copy.mac(copy, 1, 7, 9), b.mac(copy, 1, 7, 9));

    const auto f = symbol_function(a, copy);
    const auto g = f;  // a copy of the callback has its own key
    for (int slot = 0; slot < 64; ++slot) {
        EXPECT_EQ(f(2, 3, slot), a.symbol(copy, 2, 3, slot));
        EXPECT_EQ(g(2, 3, slot), a.symbol(copy, 2, 3, slot));
    }
}

TEST(KeyedSymbols, SymbolsAreBalancedAndDifferAcrossCopiesLayersAndSecrets) {
    const symbol_key key(random_secret_key());
    constexpr int n = 20000;
    int plus = 0, same_as_other_copy = 0, same_as_other_layer = 0;
    for (int slot = 0; slot < n; ++slot) {
        // Splits the counter into 200 pages of 100 slots, so no position repeats: 19999 becomes
        // page 199, slot 99.
        const int s = key.symbol(copy_id{7}, 1, slot / 100, slot % 100);
        plus += s > 0;
        // Two independent fair signs agree half the time, so this count is expected near n / 2,
        // just like the count of +1.
        same_as_other_copy += s == key.symbol(copy_id{8}, 1, slot / 100, slot % 100);
        same_as_other_layer += s == key.symbol(copy_id{7}, 2, slot / 100, slot % 100);
    }
    // Fair coins: each count is within 5 standard deviations (sqrt(n)/2 = 71) of n/2.
    for (int count : {plus, same_as_other_copy, same_as_other_layer}) EXPECT_NEAR(count, n / 2, 5 * 71);

    // A chance repeat among 100 secrets of 32 random bytes is practically impossible, so a smaller
    // set means the source repeats itself.
    std::set<secret_key> secrets;
    for (int i = 0; i < 100; ++i) secrets.insert(random_secret_key());
    EXPECT_EQ(secrets.size(), 100u);
}

TEST(CopyId, HexIsSixteenLowercaseDigitsAndReadsBack) {
    struct case_t {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // nullopt marks texts that must be refused. The one with a leading space is 16 characters
    // long, so a length check alone would let it through.
    const case_t cases[] = {
        {"0000000000000001", 1},
        {"00000000000000ff", 255},
        {"0123456789abcdef", 0x0123456789abcdefULL},
        {"FFFFFFFFFFFFFFFF", 0xffffffffffffffffULL},
        {"ffffffffffffffff", 0xffffffffffffffffULL},
        {"123456789abcdef", std::nullopt},
        {"0123456789abcdef0", std::nullopt},
        {"0123456789abcdeg", std::nullopt},
        {" 123456789abcdef", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = copy_id::from_hex(c.text);
        // ASSERT, not EXPECT: if only id held a value, the code below would dereference an empty
        // c.value.
        ASSERT_EQ(id.has_value(), c.value.has_value());
        if (!id) continue;
        EXPECT_EQ(id->value, *c.value);
        std::string lower = c.text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(id->hex(), lower);
    }
    std::set<copy_id> ids;
    for (int i = 0; i < 1000; ++i) {
        const copy_id id = random_copy_id();
        EXPECT_NE(id.value, 0u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace zor::ledger
