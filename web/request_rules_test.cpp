/*
 * Table-driven checks of the web service's text rules, run without a server. A typical table pairs
 * an input with its expected answer, and the loop traces that input so that a failing row names
 * itself. Refused inputs stand beside accepted ones that differ by a few characters, which pins
 * the edges of a rule. Rules that feed one another are also checked joined: output_name takes
 * safe_name's result, and a fresh job id goes through upload_part_name into is_upload_part_name.
 */
#include "request_rules.h"

#include <gtest/gtest.h>

#include <set>

namespace zor::web {
namespace {

using namespace std::literals;

// Each bad byte becomes one "_", not each bad sequence: C0 AF, ED A0 80, F4 90 80 80 and E2 82 are
// 2 + 3 + 4 + 2 = 11 bytes, hence 11 underscores in the safe name and 12 in the output name, whose
// suffix brings its own. "My\xFF" is split from "Book" because B is a hexadecimal digit and would
// join the escape.
TEST(UploadNames, AcceptanceSafeNameAndOutputName) {
    struct Case {
        // A string_view, so that the row written with the sv suffix keeps its two NULs; a plain C
        // string would end at the first.
        std::string_view client;
        bool accepted;
        const char* safe;
        const char* output;
    } cases[] = {
        {"My Book.PDF", true, "My_Book.PDF", "My_Book_ZOR_watermarked.pdf"},
        {"docs/a b.pdf", true, "a_b.pdf", "a_b_ZOR_watermarked.pdf"},
        {"report.Pdf", true, "report.Pdf", "report_ZOR_watermarked.pdf"},
        {".pdf", true, ".pdf", ".pdf_ZOR_watermarked.pdf"},
        {"a.b.pdf", true, "a.b.pdf", "a.b_ZOR_watermarked.pdf"},
        {"../../etc/x.pdf", true, "x.pdf", "x_ZOR_watermarked.pdf"},
        {"계약서 최종.pdf", true, "계약서_최종.pdf", "계약서_최종_ZOR_watermarked.pdf"},
        // Bytes a file name cannot hold on disk or in the JSON answer (a NUL, stray, overlong and
        // surrogate UTF-8 bytes, a cut-off sequence) are each "_".
        {"e\0\0x.pdf"sv, true, "e__x.pdf", "e__x_ZOR_watermarked.pdf"},
        {"My\xFF" "Book.pdf", true, "My_Book.pdf", "My_Book_ZOR_watermarked.pdf"},
        {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82.pdf", true, "___________.pdf",
         "____________ZOR_watermarked.pdf"},
        {"\xF0\x9F\x98\x80 \xC3\xA9.pdf", true, "\xF0\x9F\x98\x80_\xC3\xA9.pdf",
         "\xF0\x9F\x98\x80_\xC3\xA9_ZOR_watermarked.pdf"},
        {"report.pdf.exe", false, "", ""},
        {"report", false, "", ""},
        {"", false, "", ""},
        {"pdf", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(accepted_upload_name(c.client), c.accepted);
        // Refused rows hold empty strings for both names, as nothing is expected of safe_name and
        // output_name there.
        if (!c.accepted) continue;
        EXPECT_EQ(safe_name(c.client), c.safe);
        // For ".pdf" the leading dot starts no extension, so the whole name is the stem and the
        // result is ".pdf_ZOR_watermarked.pdf".
        EXPECT_EQ(output_name(safe_name(c.client)), c.output);
    }
}

// The whole text must be one of the words: "y" does not stand for "yes", and " yes" is off because
// white space is not trimmed here, unlike in parse_number, where " 150 " gives 150.
TEST(FormValues, LegalSwitch) {
    struct Switch {
        const char* text;
        bool on;
    } switches[] = {{"true", true}, {"YES", true}, {"On", true}, {"1", true}, {"TRUE", true},
                    {"y", false},   {"", false},   {"false", false}, {"0", false}, {" yes", false}};
    for (const auto& c : switches) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(legal_switch_on(c.text), c.on);
    }
}

// The number must fill the text once the outer white space is gone, so "12px" and "1,5" are
// refused rather than read as 12 and 1. "1e999" is well formed but beyond a double's range of
// about 1.8e308, and is refused rather than turned into an infinity.
TEST(FormValues, Numbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0.1", 0.1}, {"110", 110}, {" 150 ", 150}, {"+2", 2}, {"-3.5", -3.5}, {"1e2", 100}, {".5", 0.5},
        {"abc", std::nullopt}, {"1,5", std::nullopt}, {"12px", std::nullopt}, {"", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares optionals, so a refused text cannot pass as 0. Exact equality holds even for
        // 0.1, since the text and the literal round to the same nearest double.
        EXPECT_EQ(parse_number(c.text), c.value);
    }
}

// Only the part up to the first "_" is dropped, so "ab_c_d.pdf" is offered as "c_d.pdf". One
// character outside the plain set moves the whole name to the encoded form, byte by byte: the two
// Korean letters are six UTF-8 bytes and give six %XX groups. A bare quote would end a quoted
// filename early, hence the row with quotes.
TEST(Download, AttachmentDisposition) {
    struct Case {
        const char* stored;
        const char* header;
    } cases[] = {
        {"0123456789ab_My_Book_ZOR_watermarked.pdf", "attachment; filename=\"My_Book_ZOR_watermarked.pdf\""},
        {"plain.pdf", "attachment; filename=\"plain.pdf\""},
        {"ab_c_d.pdf", "attachment; filename=\"c_d.pdf\""},
        {"job_a~b-c.pdf", "attachment; filename=\"a~b-c.pdf\""},
        {"job_계약.pdf", "attachment; filename*=UTF-8''%EA%B3%84%EC%95%BD.pdf"},
        {"job_a(1).pdf", "attachment; filename*=UTF-8''a%281%29.pdf"},
        {"job_say\"hi\".pdf", "attachment; filename*=UTF-8''say%22hi%22.pdf"},
        {"job_semi;colon.pdf", "attachment; filename*=UTF-8''semi%3Bcolon.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(attachment_disposition(c.stored), c.header);
    }
}

TEST(Requests, HostAndOrigin) {
    struct Case {
        const char* value;
        bool host_ok;
        bool origin_ok;
    } cases[] = {
        {"127.0.0.1:4100", true, false},
        {"localhost:4100", true, false},
        {"LocalHost:4100", true, false},
        {"http://127.0.0.1:4100", false, true},
        {"http://localhost:4100", false, true},
        {"127.0.0.1:4101", false, false},
        {"127.0.0.1", false, false},
        {"evil.example:4100", false, false},
        {"127.0.0.1:4100.evil.example", false, false},
        {"http://evil.example", false, false},
        {"https://127.0.0.1:4100", false, false},
        {"http://127.0.0.1:41000", false, false},
        {"null", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(allowed_host(c.value, 4100), c.host_ok);
        EXPECT_EQ(allowed_origin(c.value, 4100), c.origin_ok);
    }
    // On port 80 clients leave the port out of both headers.
    const Case port_80[] = {
        {"127.0.0.1", true, false},          {"localhost:80", true, false},
        {"http://127.0.0.1", false, true},   {"http://localhost:80", false, true},
        {"127.0.0.1:8080", false, false},    {"http://127.0.0.1:8080", false, false},
    };
    // The 8080 rows make sure that a port which merely starts with 80 is not taken for it.
    for (const auto& c : port_80) {
        SCOPED_TRACE(std::string("port 80: ") + c.value);
        EXPECT_EQ(allowed_host(c.value, 80), c.host_ok);
        EXPECT_EQ(allowed_origin(c.value, 80), c.origin_ok);
    }
}

// Only these names are removed from the uploads and outputs folders when the studio starts, so a
// user's own file there must never match.
TEST(TemporaryNames, OnlyTheStudiosOwnPatterns) {
    // Many refused rows break a single part of a pattern: 11 or 13 job digits instead of 12, 15
    // tail digits instead of 16, upper-case digits, or no leading dot. A name with two leading
    // dots matches only if removing the outer "." and the last ".{16 hex}.tmp" leaves a pending
    // output name that matches by itself; "..notes.tmp.44c931a4effa5022.tmp" leaves ".notes.tmp"
    // and fails.
    struct Case {
        const char* name;
        bool upload_part;
        bool output_temporary;
    } cases[] = {
        {".0123456789ab.part", true, false},
        {".0123456789AB.part", false, false},
        {".0123456789a.part", false, false},
        {".0123456789abc.part", false, false},
        {"0123456789ab.part", false, false},
        {".0123456789ab.part.pdf", false, false},
        {".0123456789ab_My_Book_ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, true},
        {".0123456789ab__ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, true},
        {".0123456789ab_계약서_ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, true},
        {".0123456789ab_My_Book_ZOR_watermarked.pdf.00112233aabbccd.tmp", false, false},
        {".0123456789ab_My_Book_ZOR_watermarked.pdf.00112233AABBCCDD.tmp", false, false},
        {".0123456789ab_My_Book.pdf.00112233aabbccdd.tmp", false, false},
        {".0123456789abMy_Book_ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, false},
        {"0123456789ab_My_Book_ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, false},
        {".notes_ZOR_watermarked.pdf.00112233aabbccdd.tmp", false, false},
        {"0123456789ab_My_Book_ZOR_watermarked.pdf", false, false},
        // A traced copy's save: the engine's temporary beside the copy's own pending name.
        {"..0123456789ab_My_Book_ZOR_watermarked.pdf.00112233aabbccdd.tmp.44c931a4effa5022.tmp", false, true},
        {"..0123456789ab_My_Book.pdf.00112233aabbccdd.tmp.44c931a4effa5022.tmp", false, false},
        {"..notes.tmp.44c931a4effa5022.tmp", false, false},
        {"..00112233aabbccdd.tmp", false, false},
        {"draft.tmp", false, false},
        {".tmp", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_upload_part_name(c.name), c.upload_part);
        EXPECT_EQ(is_output_temporary_name(c.name), c.output_temporary);
    }
    // Ties the maker of the name to its recogniser: if either changed its format alone, leftover
    // uploads would no longer be found.
    EXPECT_TRUE(is_upload_part_name(upload_part_name(new_job_id())));
}

// 64 ids form 2016 pairs, and with 48 random bits the chance that any pair is equal is about 7 in
// a million million, so a repeat points to the generator and not to bad luck.
TEST(JobIds, TwelveLowerHexDigitsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id = new_job_id();
        ASSERT_EQ(id.size(), 12u);
        // Lower case matters beyond looks, since is_upload_part_name refuses ".0123456789AB.part".
        for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace zor::web
