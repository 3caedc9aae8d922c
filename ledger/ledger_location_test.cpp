#include "ledger_location.h"

#include <gtest/gtest.h>

#include "ledger_failure.h"

namespace zor::ledger {
namespace {

TEST(LedgerLocation, TheTextOfLedgerIsAServerOnlyWithLibpqsPrefixes) {
    const struct {
        const char* text;
        bool server;
    } cases[] = {
        {"postgresql://seller@db.example.com/ledger", true},
        {"postgres://db.example.com", true},
        {"postgresql:///ledger?host=/run/postgresql", true},
        {"ledger.sqlite3", false},
        {"/data/postgresql://x", false},
        {"PostgreSQL://host/db", false},  // libpq's prefix is lower case
        {"postgresql:/host/db", false},
        {"file:ledger.sqlite3", false},
        {"host=db dbname=ledger", false},  // a key=value string is not what --ledger takes
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_server_address(c.text), c.server);
        const auto l = ledger_location::from_text(c.text, [](const std::string& p) { return std::filesystem::path("/base") / p; });
        EXPECT_EQ(l.is_server(), c.server);
        if (!c.server) {
            EXPECT_EQ(l.path(), std::filesystem::path("/base") / c.text);
        }
    }
}

TEST(LedgerLocation, TheShownUriHasNoPasswordWhereverTheUriCarriesOne) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"postgresql://seller:s3cret@db.example.com:5433/ledger", "postgresql://seller@db.example.com:5433/ledger"},
        {"postgres://seller:p%40ss%3Aword@db/ledger", "postgres://seller@db/ledger"},
        {"postgresql://seller:a:b@db/ledger", "postgresql://seller@db/ledger"},
        {"postgresql://seller:@db/ledger", "postgresql://seller@db/ledger"},
        {"postgresql://seller:pa?ss@db/ledger?sslmode=require", "postgresql://seller@db/ledger?sslmode=require"},
        {"postgresql://db/ledger?user=seller&password=s3cret&sslmode=require",
         "postgresql://db/ledger?user=seller&sslmode=require"},
        {"postgresql://db/ledger?password=s3cret", "postgresql://db/ledger"},
        {"postgresql://db/ledger?%70assword=s3cret&application_name=x", "postgresql://db/ledger?application_name=x"},
        {"postgresql://db?password=s3cret", "postgresql://db"},
        {"postgresql://seller@db/ledger", "postgresql://seller@db/ledger"},
        {"postgresql://[::1]:5432/ledger", "postgresql://[::1]:5432/ledger"},
        {"postgresql:///ledger?host=/run/postgresql&port=5433", "postgresql:///ledger?host=/run/postgresql&port=5433"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(without_password(c.uri), c.shown);
        const auto l = ledger_location::server(c.uri);
        EXPECT_EQ(l.shown(), c.shown);
        EXPECT_EQ(l.uri(), c.uri);
    }
}

// libpq's own complaints quote the text given; the password never reaches the message.
TEST(LedgerLocation, AUriLibpqCannotParseIsRefusedWithoutItsPassword) {
    const char* bad[] = {
        "postgresql://seller:hunter2@[::1/ledger",
        "postgresql://seller:hunter2@db/ledger?nosuchoption=1",
        "postgresql://seller:hunter2@db/ledger?password=hunter2&x",
        "postgresql://seller:hunter2@db:5432/led%zzger",
    };
    for (const char* uri : bad) {
        SCOPED_TRACE(uri);
        try {
            ledger_location::server(uri);
            ADD_FAILURE() << "accepted";
        } catch (const ledger_failure& e) {
            EXPECT_EQ(e.kind(), failure_kind::bad_address);
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with("발급 기록 주소를 읽을 수 없습니다: postgresql://seller@")) << message;
            EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        }
    }
}

TEST(LedgerLocation, ScrubbedTextHasNoTraceOfThePassword) {
    const auto l = ledger_location::server("postgresql://seller:p%40ss@db/ledger?password=second");
    EXPECT_EQ(l.scrubbed("auth failed for p@ss, p%40ss and second in postgresql://seller:p%40ss@db/ledger?password=second"),
              "auth failed for ***, *** and *** in postgresql://seller@db/ledger");
    EXPECT_EQ(ledger_location::file("/data/ledger.sqlite3").shown(), "/data/ledger.sqlite3");
}

}  // namespace
}  // namespace zor::ledger
