// A ledger on a PostgreSQL server of the test's own, in the states it must refuse or survive: a
// server that refuses, a wrong password, a database without the ledger's tables or with someone
// else's, one of a newer version or changed by hand, a connection lost or a lock held mid-issue.
// No message ever shows the password.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/core.h>

#include "issuance_ledger.h"
#include "ledger_test_support.h"
#include "postgres_server.h"
#include "test_support.h"

namespace zor::ledger {
namespace {

// The same text is used as the password in several URIs and as the needle searched for in
// messages, so it has to be distinctive enough never to occur in a message by chance.
constexpr const char* PASSWORD = "Pw-7Hq2-never-shown";

// One row of the refusal table: how to bring a location into a bad state, and which failure must
// come back. A row expects the same kind and message from reading and issuing unless one of the
// two flags is switched off.
struct refusal {
    const char* name;
    // Runs against the shared running server, so a row that creates a database picks a name no
    // other row uses.
    std::function<ledger_location(zor::testing::postgres_server&)> make;
    failure_kind kind;
    // Used as an fmt pattern and compared only as a prefix. Patterns ending in " (" leave the
    // detail after the bracket open, since that text varies.
    std::string message_start;  // {} is the URI as shown
    bool reading = true, issuing = true;
};

// Passes only if a ledger_failure of the expected kind is thrown. Both opening and recording sit
// inside the try, so when issuing the refusal may come from either; when reading it must come from
// opening.
void expect_refused(const refusal& c, const ledger_location& where, bool issuing) {
    SCOPED_TRACE(issuing ? "issuing" : "reading");
    try {
        auto ledger = issuing ? issuance_ledger::open_for_issuing(where, {std::chrono::milliseconds(500)})
                              : issuance_ledger::open_for_reading(where, {std::chrono::milliseconds(500)});
        if (issuing) ledger.record(sample(ledger));
        ADD_FAILURE() << "accepted";
    } catch (const ledger_failure& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.kind(), c.kind) << message;
        EXPECT_TRUE(message.starts_with(fmt::format(fmt::runtime(c.message_start), where.shown()))) << message;
        // Searches the whole message, not just the prefix matched above, because the open-ended
        // tail could carry connection details.
        EXPECT_EQ(message.find(PASSWORD), std::string::npos) << message;
        // Error text from the PostgreSQL client library usually ends in a newline and may span
        // lines; the ledger's message must stay on one.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(PostgresLedger, ServersAndDatabasesThatAreNoUsableLedgerAreRefusedClearly) {
    ZOR_START_POSTGRES(pg);
    const refusal cases[] = {
        {"nothing listening on the port",
         [](auto&) {
             return ledger_location::server(fmt::format("postgresql://seller:{}@127.0.0.1:{}/ledger", PASSWORD,
                                                        zor::testing::free_port()));
         },
         failure_kind::cannot_connect, "발급 기록 데이터베이스에 연결할 수 없습니다: {} ("},
        {"a wrong password",
         [](zor::testing::postgres_server& s) {
             s.create_database("wrong_pw");
             // Called for its effect on the server; the URI it returns is dropped. The next line
             // logs in as the same user with PASSWORD instead of "the-right-one", so
             // authentication is what fails.
             s.password_uri("wrong_pw", "seller1", "the-right-one");
             return ledger_location::server(fmt::format("postgresql://seller1:{}@127.0.0.1:{}/wrong_pw", PASSWORD, s.port()));
         },
         failure_kind::cannot_connect, "발급 기록 데이터베이스에 연결할 수 없습니다: {} ("},
        {"no such database",
         [](zor::testing::postgres_server& s) { return ledger_location::server(s.socket_uri("nowhere")); },
         failure_kind::cannot_connect, "발급 기록 데이터베이스에 연결할 수 없습니다: {} ("},
        {"a database without the ledger's tables, when reading",
         [](zor::testing::postgres_server& s) { return ledger_location::server(s.create_database("empty")); },
         failure_kind::missing, "발급 기록이 없습니다 (데이터베이스에 발급 기록의 표가 없음): {}", true, false},
        {"another program's zor_ledger schema",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("other_app");
             s.psql("other_app", "CREATE SCHEMA zor_ledger; CREATE TABLE zor_ledger.notes (body text)");
             return ledger_location::server(uri);
         },
         failure_kind::not_a_ledger, "발급 기록이 아닙니다 (데이터베이스의 zor_ledger 스키마를 다른 프로그램이 씀): {}"},
        {"a newer version",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("newer");
             // The returned ledger is a temporary, gone at the end of the statement. It leaves a
             // well-formed ledger behind for psql to alter; the rows below do the same.
             issuance_ledger::open_for_issuing(ledger_location::server(uri));
             // One above the highest format the expected message names: 3 stored, 2 supported.
             s.psql("newer", "UPDATE zor_ledger.about SET version = 3");
             return ledger_location::server(uri);
         },
         failure_kind::newer_version, "더 새로운 버전의 프로그램이 만든 발급 기록이라 열 수 없습니다 (형식 3, 이 프로그램은 2까지): {}"},
        {"a trigger added",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("with_trigger");
             issuance_ledger::open_for_issuing(ledger_location::server(uri));
             // A statement-level trigger that empties the table after each insert: recording would
             // appear to succeed and keep nothing. The ledger has to notice the trigger itself,
             // before relying on an insert.
             s.psql("with_trigger",
                    "CREATE FUNCTION zor_ledger.drop_all() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN DELETE FROM zor_ledger.copies; RETURN NULL; END$$; "
                    "CREATE TRIGGER drop_all AFTER INSERT ON zor_ledger.copies EXECUTE FUNCTION zor_ledger.drop_all()");
             return ledger_location::server(uri);
         },
         failure_kind::damaged, "발급 기록 데이터베이스가 손상되었습니다. 고치거나 덮어쓰지 않고 그대로 두었습니다: {} (unexpected schema)"},
        {"a column added",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("added_column");
             issuance_ledger::open_for_issuing(ledger_location::server(uri));
             // The column is nullable and has no default, so ordinary inserts would still work;
             // the ledger is expected to refuse any departure from its schema, not only those that
             // break a statement.
             s.psql("added_column", "ALTER TABLE zor_ledger.copies ADD COLUMN note text");
             return ledger_location::server(uri);
         },
         failure_kind::damaged, "발급 기록 데이터베이스가 손상되었습니다. 고치거나 덮어쓰지 않고 그대로 두었습니다: {} (unexpected schema)"},
        {"rows hidden by a row-level policy",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("with_policy");
             issuance_ledger::open_for_issuing(ledger_location::server(uri));
             s.psql("with_policy", "ALTER TABLE zor_ledger.copies ENABLE ROW LEVEL SECURITY");
             return ledger_location::server(uri);
         },
         failure_kind::damaged, "발급 기록 데이터베이스가 손상되었습니다. 고치거나 덮어쓰지 않고 그대로 두었습니다: {} (unexpected schema)"},
        {"the secret gone",
         [](zor::testing::postgres_server& s) {
             const auto uri = s.create_database("nosecret");
             issuance_ledger::open_for_issuing(ledger_location::server(uri));
             // The schema stays intact here and only a row is missing, hence "no secret" rather
             // than "unexpected schema".
             s.psql("nosecret", "DELETE FROM zor_ledger.secret");
             return ledger_location::server(uri);
         },
         failure_kind::damaged, "발급 기록 데이터베이스가 손상되었습니다. 고치거나 덮어쓰지 않고 그대로 두었습니다: {} (no secret)"},
        {"a database that is not UTF-8",
         [](zor::testing::postgres_server& s) {
             // PostgreSQL allows an encoding different from the template's only when copying
             // template0, and the C locale goes with any encoding.
             s.psql("postgres", "CREATE DATABASE latin ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
             return ledger_location::server(s.socket_uri("latin"));
         },
         failure_kind::cannot_open, "발급 기록 데이터베이스의 인코딩이 UTF8이 아닙니다 (LATIN1): {}"},
        {"a user who may not make the tables",
         [](zor::testing::postgres_server& s) {
             s.create_database("guarded");
             // The role can log in but is granted nothing on the database, so the connection
             // succeeds and creating the schema is what fails. Reading is switched off because it
             // never tries to create anything.
             s.psql("postgres", fmt::format("CREATE ROLE clerk LOGIN PASSWORD '{}'", PASSWORD));
             return ledger_location::server(fmt::format("postgresql://clerk:{}@127.0.0.1:{}/guarded", PASSWORD, s.port()));
         },
         failure_kind::cannot_write, "발급 기록에 쓸 수 없습니다: {} (", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made once and used for both attempts, reading first, so the issuing attempt also shows
        // that the refused read left the state as it was.
        const ledger_location where = c.make(*pg);
        // Checked separately because the expected message is built from shown(): a password
        // leaking there would still match the prefix.
        EXPECT_EQ(where.shown().find(PASSWORD), std::string::npos);
        if (c.reading) expect_refused(c, where, false);
        if (c.issuing) expect_refused(c, where, true);
    }
    // The database without tables gets them when issuing, and a secret with them.
    auto made = issuance_ledger::open_for_issuing(ledger_location::server(pg->socket_uri("empty")));
    made.record(sample(made));
    // Counted through a second ledger while the first is still open, so the copy must really have
    // been committed.
    EXPECT_EQ(issuance_ledger::open_for_reading(ledger_location::server(pg->socket_uri("empty"))).copy_count(), 1u);
}

// A seller's URI: TCP, a password in it, a role that owns only its own database.
TEST(PostgresLedger, AUriWithAPasswordIssuesAndNothingItAnswersShowsThePassword) {
    ZOR_START_POSTGRES(pg);
    pg->create_database("shop");
    const auto where = ledger_location::server(pg->password_uri("shop", "seller", PASSWORD));
    auto ledger = issuance_ledger::open_for_issuing(where);
    const auto copy = ledger.record(sample(ledger));
    // The user name stays in the shown form; only the password is taken out.
    EXPECT_EQ(ledger.name(), fmt::format("postgresql://seller@127.0.0.1:{}/shop", pg->port()));
    EXPECT_EQ(issuance_ledger::open_for_reading(where).find(copy.id)->buyer, copy.buyer);
    EXPECT_EQ(ledger.check().copies, 1u);
}

TEST(PostgresLedger, AConnectionLostOrALockHeldMidIssueIsAClearFailureAndRecordsNothingHalf) {
    ZOR_START_POSTGRES(pg);
    const auto where = ledger_location::server(pg->create_database("ledger"));
    auto ledger = issuance_ledger::open_for_issuing(where, {std::chrono::milliseconds(400)});
    ledger.record(sample(ledger, "before"));

    // The server ends the connection between two copies.
    pg->drop_connections("ledger");
    try {
        ledger.record(sample(ledger, "lost"));
        ADD_FAILURE() << "recorded";
    } catch (const ledger_failure& e) {
        EXPECT_EQ(e.kind(), failure_kind::cannot_connect) << e.what();
        EXPECT_TRUE(std::string(e.what()).starts_with("발급 기록 데이터베이스와의 연결이 끊어졌습니다: " + where.shown()))
            << e.what();
    }

    // Another session holds the table: the writer gives up after the busy timeout. The holder
    // sleeps far longer than that and is ended by the server once the writer has given up.
    auto second = issuance_ledger::open_for_issuing(where, {std::chrono::milliseconds(400)});
    // The lock lasts as long as its transaction, which pg_sleep keeps open. The 300-second process
    // limit exceeds the 240-second sleep, so the helper does not cut the holder short.
    std::thread hold([&] {
        zor::testing::run_options slow;
        slow.timeout_seconds = 300;
        zor::testing::run({"psql", "-X", "-q", "-d", pg->socket_uri("ledger"), "-c",
                           "BEGIN; LOCK TABLE zor_ledger.copies IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(240); COMMIT;"},
                          slow);
    });
    // Starting the thread says nothing about when the lock is obtained, so the test polls for it.
    // Requiring l.granted leaves out a request that is still queued.
    const auto held = [&] {
        return pg->psql("ledger", "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                  "WHERE c.relname = 'copies' AND l.mode = 'AccessExclusiveLock' AND l.granted") == "1\n";
    };
    ASSERT_TRUE(zor::testing::eventually(held));
    // The 400 ms given when opening must appear in the message as 0.4 seconds.
    expect_failure(failure_kind::locked,
                   "발급 기록을 다른 프로그램이 쓰고 있어 0.4초를 기다렸지만 끝나지 않았습니다: " + where.shown(),
                   [&] { second.record(sample(second, "held up")); });
    // This statement also runs in psql and contains the text it searches for, so without the
    // pg_backend_pid() condition it would match its own session. Ending the holder rolls back its
    // transaction and frees the lock, and join() returns without waiting out the sleep.
    pg->psql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'psql' "
                         "AND pid <> pg_backend_pid() AND query LIKE '%pg_sleep(240)%'");
    hold.join();

    // The server gone while a ledger is open.
    auto third = issuance_ledger::open_for_issuing(where);
    pg->stop();
    try {
        third.record(sample(third, "server gone"));
        ADD_FAILURE() << "recorded";
    } catch (const ledger_failure& e) {
        EXPECT_EQ(e.kind(), failure_kind::cannot_connect) << e.what();
        EXPECT_TRUE(std::string(e.what()).starts_with("발급 기록 데이터베이스와의 연결이 끊어졌습니다: " + where.shown()))
            << e.what();
    }
    pg->restart();
    auto reader = issuance_ledger::open_for_reading(where);
    // Four copies were attempted: "before", "lost", "held up" and "server gone". Only the first
    // may have survived, so a count of 2 or more would mean a failed issue had left a row.
    EXPECT_EQ(reader.copy_count(), 1u);
    EXPECT_EQ(reader.search("", 10)[0].buyer, "before");
}

}  // namespace
}  // namespace zor::ledger
