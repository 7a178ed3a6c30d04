// The FTP texts the driver reads: reply lines, passive replies, fact lines,
// times, PWD replies, feature lists, and the line reader over bytes that
// arrive in any pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvfs/ftp/ftp_proto.h"
#include "libvfs/ftp/vfs_ftp.h"

namespace {

// The result of feeding the lines one by one: the code of the line that
// ended the reply, with its index; or the first -1.
std::pair<int, size_t> feed(const std::vector<std::string> &lines)
{
    ftp_reply_state st = {0};
    for (size_t i = 0; i < lines.size(); i++) {
        const int r = ftp_reply_line(&st, lines[i].c_str());
        if (r != 0)
            return {r, i};
    }
    return {0, lines.size()};
}

TEST(FtpProto, ReplyLines)
{
    struct Case {
        std::vector<std::string> lines;
        int code;
        size_t at;
    } cases[] = {
        {{"220 ready"}, 220, 0},
        {{"220"}, 220, 0},
        // Multi-line: up to the same code without '-'; lines inside may
        // begin with digits, another code among them.
        {{"211-Features:", " MLST type*;", "200 not the end", "211 End"}, 211, 3},
        {{"211-Features:", "211-still going", "211 End"}, 211, 2},
        {{"220-Welcome", "220-", "220 You will be disconnected"}, 220, 2},
        {{"250-Begin", " type=file;size=6; /a.txt", "250 End."}, 250, 2},
        {{"211-a", "212 other code", "211x"}, 211, 2},
        // Not a reply: the stream is out of step.
        {{"hello"}, -1, 0},
        {{"99 short"}, -1, 0},
        {{"620 not a class"}, -1, 0},
        {{""}, -1, 0},
        {{"22"}, -1, 0},
    };
    for (const auto &c : cases) {
        const auto r = feed(c.lines);
        EXPECT_EQ(r.first, c.code) << c.lines[0];
        EXPECT_EQ(r.second, c.at) << c.lines[0];
    }
}

TEST(FtpProto, PassiveReplies)
{
    struct Case {
        const char *text;
        int port;  // -1: refused
    } cases[] = {
        {"Entering Passive Mode (127,0,0,1,156,149)", 156 * 256 + 149},
        {"Entering Passive Mode 10,1,2,3,4,5.", 4 * 256 + 5},
        {"=192,168,0,1,0,21", 21},
        {"(127,0,0,1,256,1)", -1},
        {"(127,0,0,1,1)", -1},
        {"(127,0,0,1,0,0)", -1},
        {"(1234,0,0,1,1,1)", -1},
        {"(127,0,0,1,1,1234)", -1},
        {"no numbers", -1},
        {"", -1},
        // The first complete sextet counts.
        {"(1,2,3) then (9,9,9,9,1,2)", 258},
    };
    for (const auto &c : cases) {
        int port = -7;
        const int r = ftp_pasv_parse(c.text, &port);
        if (c.port < 0) {
            EXPECT_EQ(r, -1) << c.text;
        } else {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(FtpProto, Times)
{
    int64_t s = 0;
    uint32_t ns = 0;
    ASSERT_EQ(ftp_time_parse("19700101000000", &s, &ns), 0);
    EXPECT_EQ(s, 0);
    ASSERT_EQ(ftp_time_parse("20240102030405.5", &s, &ns), 0);
    EXPECT_EQ(s, 1704164645);
    EXPECT_EQ(ns, 500000000u);
    ASSERT_EQ(ftp_time_parse("20000229235960.123456789123", &s, &ns), 0);
    EXPECT_EQ(s, 951868800);  // a leap second counts into the next minute
    EXPECT_EQ(ns, 123456789u);
    for (const char *bad : {"2024010203040", "20241302030405", "20240100030405", "20240102240405", "2024010203045x",
                            "20240102030405.", "20240102030405 ", "", "abcdefghijklmn"})
        EXPECT_EQ(ftp_time_parse(bad, &s, &ns), -1) << bad;
}

TEST(FtpProto, FactLines)
{
    ftp_facts f;
    // An MLSD line: the space inside the name is the name's.
    ASSERT_EQ(ftp_facts_parse("type=file;size=42;modify=20240102030405; a b.txt", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_FILE);
    EXPECT_TRUE(f.has_size);
    EXPECT_EQ(f.size, 42u);
    EXPECT_TRUE(f.has_modify);
    EXPECT_EQ(f.mtime, 1704164645);
    EXPECT_STREQ(f.name, "a b.txt");
    // 64-bit sizes (a 3 GiB file), names of case, the MLST line's space.
    ASSERT_EQ(ftp_facts_parse(" Type=File;Size=3221225472;UNIX.mode=0644; /dir/big.iso", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_FILE);
    EXPECT_EQ(f.size, 3221225472ull);
    EXPECT_FALSE(f.has_modify);
    EXPECT_STREQ(f.name, "/dir/big.iso");
    ASSERT_EQ(ftp_facts_parse("type=dir;sizd=4096; sub", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_DIR);
    EXPECT_FALSE(f.has_size);
    ASSERT_EQ(ftp_facts_parse("type=cdir; .", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_CDIR);
    ASSERT_EQ(ftp_facts_parse("type=pdir; ..", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_PDIR);
    // Links: with the target the server tells (up to the next fact), or
    // without one; other OS types stay other.
    struct Link {
        const char *line;
        int type;
        const char *target;
    } links[] = {
        {"type=OS.unix=slink:/x; l", FTP_FACT_LINK, "/x"},
        {"type=OS.Unix=SLINK:../a=b;size=3; l", FTP_FACT_LINK, "../a=b"},
        {"type=OS.unix=slink:;size=3; l", FTP_FACT_LINK, ""},
        {"type=OS.unix=slink;size=3; l", FTP_FACT_LINK, ""},
        {"size=3;type=OS.unix=symlink;UNIX.mode=0777; l", FTP_FACT_LINK, ""},
        {"type=OS.unix=chr-13/29; l", FTP_FACT_OTHER, ""},
        {"type=OS.unix=symlinks; l", FTP_FACT_OTHER, ""},
    };
    for (const auto &c : links) {
        ASSERT_EQ(ftp_facts_parse(c.line, &f), 0) << c.line;
        EXPECT_EQ(f.type, c.type) << c.line;
        EXPECT_EQ(std::string(f.link ? f.link : "", f.link_len), c.target) << c.line;
        EXPECT_STREQ(f.name, "l");
    }
    // Permission bits: octal, at most 07777; anything else is no mode.
    ASSERT_EQ(ftp_facts_parse("type=file;size=1;UNIX.mode=0777; x", &f), 0);
    EXPECT_TRUE(f.has_mode);
    EXPECT_EQ(f.mode, 0777u);
    for (const char *line : {"type=file;size=1;UNIX.mode=0778; x", "type=file;size=1;UNIX.mode=017777; x",
                             "type=file;size=1;UNIX.mode=; x", "type=file;size=1;UNIX.mode=-1; x"}) {
        ASSERT_EQ(ftp_facts_parse(line, &f), 0) << line;
        EXPECT_FALSE(f.has_mode) << line;
    }
    // No type: parsed, and the listing leaves the line out.
    ASSERT_EQ(ftp_facts_parse("size=1; x", &f), 0);
    EXPECT_EQ(f.type, FTP_FACT_NONE);
    // A time the driver cannot read costs only the time.
    ASSERT_EQ(ftp_facts_parse("type=file;size=1;modify=yesterday; x", &f), 0);
    EXPECT_FALSE(f.has_modify);
    for (const char *bad : {"type=file;size=42;", "type=file;size=4x2; a", "type=file;size=; a",
                            "type=file;size=18446744073709551616; a", "type=file;size=1; ", ""})
        EXPECT_EQ(ftp_facts_parse(bad, &f), -1) << bad;
}

TEST(FtpProto, PwdAndFeatures)
{
    char out[64];
    ASSERT_EQ(ftp_pwd_parse("257 \"/home/u\" is the current directory", out, sizeof out), 0);
    EXPECT_STREQ(out, "/home/u");
    ASSERT_EQ(ftp_pwd_parse("257 \"/a \"\"q\"\" b\" ok", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a \"q\" b");
    EXPECT_EQ(ftp_pwd_parse("257 \"/never closed", out, sizeof out), -1);
    EXPECT_EQ(ftp_pwd_parse("257 no quotes", out, sizeof out), -1);
    EXPECT_EQ(ftp_pwd_parse("257 \"/0123456789\"", out, 8), -1);

    const char *feat = "211-Extensions supported:\n UTF8\n MLST type*;size*;\n SIZE\n REST STREAM\n211 End.\n";
    EXPECT_TRUE(ftp_feat_has(feat, "MLST"));
    EXPECT_TRUE(ftp_feat_has(feat, "mlst"));
    EXPECT_TRUE(ftp_feat_has(feat, "REST"));
    EXPECT_FALSE(ftp_feat_has(feat, "MLS"));
    EXPECT_FALSE(ftp_feat_has(feat, "211"));
    EXPECT_FALSE(ftp_feat_has("", "MLST"));

    EXPECT_TRUE(ftp_arg_ok("/a b/c"));
    EXPECT_FALSE(ftp_arg_ok("/a\r\nDELE b"));
    EXPECT_FALSE(ftp_arg_ok("/a\n"));
    EXPECT_FALSE(ftp_arg_ok("/ab\xff\xf4"));  // Telnet IAC IP: "/ab" to the server
    EXPECT_TRUE(ftp_arg_ok("/\xc3\xbf"));     // U+00FF in UTF-8
    EXPECT_FALSE(ftp_arg_ok(nullptr));

    // Names a server would change: control characters, a blank at the end
    // of any name of the path; blanks elsewhere and UTF-8 are kept.
    for (const char *good : {"/", "/a b/c", "/ lead", "/d/ x", "/\xc3\xbc\xe5\x90\x8d", "/a~b"})
        EXPECT_TRUE(ftp_path_ok(good)) << good;
    for (const char *bad : {"/notes ", "/dir /x", "/report\tv1.txt", "/a\x01" "b", "/a\x1f", "/a\x7f" "b", "/a\r",
                            "/a\n", "/a\xff", "/ "})
        EXPECT_FALSE(ftp_path_ok(bad)) << bad;
    EXPECT_FALSE(ftp_path_ok(nullptr));
}

// Bytes arriving in pieces of every size give the same lines: CRs taken
// out, a line too long dropped whole (and the next one intact), a last line
// without LF taken at the end of the stream.
TEST(FtpProto, LinesInPieces)
{
    const std::string longline(5000, 'x');
    const std::string stream = "220-first\r\n\r\n220 second\r\r\n" + longline + "\r\nafter\nlast";
    const std::vector<std::string> want = {"220-first", "", "220 second", "<long>", "after", "last"};
    for (size_t piece : {1, 2, 3, 7, 64, 4096, 100000}) {
        ftp_lines lr{};
        std::vector<std::string> got;
        char out[FTP_LINE_SIZE];
        size_t fed = 0;
        for (int guard = 0; guard < 100000; guard++) {
            const bool at_end = fed == stream.size();
            const int r = ftp_lines_take(&lr, out, sizeof out, at_end);
            if (r >= 0) {
                got.push_back(out);
            } else if (r == FTP_LINE_LONG) {
                got.push_back("<long>");
            } else if (at_end) {
                break;
            } else {
                const size_t n = std::min(piece, stream.size() - fed);
                fed += ftp_lines_feed(&lr, stream.data() + fed, n);
            }
        }
        EXPECT_EQ(got, want) << "pieces of " << piece;
    }
    // A NUL inside a line refuses the line, not the stream.
    ftp_lines lr{};
    const char bytes[] = "a\0b\nok\n";
    ftp_lines_feed(&lr, bytes, sizeof bytes - 1);
    char out[16];
    EXPECT_EQ(ftp_lines_take(&lr, out, sizeof out, 0), FTP_LINE_LONG);
    EXPECT_EQ(ftp_lines_take(&lr, out, sizeof out, 0), 2);
    EXPECT_STREQ(out, "ok");
    EXPECT_EQ(ftp_lines_take(&lr, out, sizeof out, 0), FTP_LINE_MORE);
}

} // namespace
