#include <gtest/gtest.h>

#include <map>
#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/qexpr/qexpr.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

// Variables of one record: texts and 32-bit integers by name.
struct Rec {
    std::map<std::string, std::string> texts;
    std::map<std::string, uint64_t> ints;
};

int rec_var(const char *name, qexpr_var *out, void *ctx)
{
    auto *r = static_cast<Rec *>(ctx);
    if (auto it = r->texts.find(name); it != r->texts.end()) {
        out->type = QVAR_STRING;
        out->value = (uint64_t)(uintptr_t)it->second.c_str();
        return 0;
    }
    if (auto it = r->ints.find(name); it != r->ints.end()) {
        out->type = QVAR_U8;
        out->value = it->second;
        return 0;
    }
    return -1;
}

struct Rules : ::testing::Test {
    qexpr *q = nullptr;
    char msg[QEXPR_MSG_SIZE] = "";
    void SetUp() override { ASSERT_NE(q = qexpr_new(nullptr), nullptr); }
    void TearDown() override { qexpr_free(q); }
    int load(const std::string &text) { return qexpr_load_str(q, text.c_str(), msg); }
    int drop(Rec r) { return qexpr_filter_drop(q, rec_var, &r); }
    std::string dump()
    {
        char *t = qexpr_dump_rules_str(q);
        std::string s = t ? t : "";
        os_free(t);
        return s;
    }
};

TEST_F(Rules, TwoRulesLoadAndDumpWithTheBlankValueQuoted)
{
    ASSERT_EQ(load("level >= 3\ntag find \"my tag\"\n"), 0) << msg;
    EXPECT_EQ(qexpr_main_count(q), 2);
    EXPECT_EQ(dump(), "# rule_mode=or\n"
                      "#main----------------------\n"
                      " level >= 3\n"
                      " tag find \"my tag\"\n"
                      "#end-----------------------\n");
}

TEST_F(Rules, ParseErrorsNameLineAndColumn)
{
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {
        {"level >= 3\nlevel bogus 3", "2:0 opcode=[bogus] Unsupported"},
        {"level >= 3\n  9level == 1", "2:3 [9-0x39] error: Var must start with letter or underscore"},
        {"~ 9x == 1", "1:3 [9-0x39] error:  ban_cmd character cannot appear"},
        {"lev\tel == 1", "1:4 [\t-0x 9] syntax error=2"},
        {"level ,= 1", "1:7 [,-0x2c] syntax error=3"},
        {"tag ==\"x\"", "1:7 [\"-0x22] syntax error=4"},
        {"level == \n", "1:10 [\n-0x a] syntax error=5"},
        {"tag == \"a\"b", "1:11 [b-0x62] syntax error=6"},
        {"level >=", "1:0 mode=7 Incomplete expression error"},
        {"@include", "1:0 mode=5 Incomplete expression error"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.text), -1) << c.text;
        EXPECT_STREQ(msg, c.msg) << c.text;
    }
    EXPECT_EQ(qexpr_main_count(q), 0);
}

TEST_F(Rules, OverlongFieldsAreRefused)
{
    std::string name(300, 'a');
    EXPECT_EQ(load(name + " == 1"), -1);
    EXPECT_NE(std::string(msg).find("too long"), std::string::npos) << msg;
    EXPECT_EQ(load("a == \"" + std::string(300, 'v') + "\""), -1);
    EXPECT_EQ(load("a find" + std::string(100, 'x') + " 1"), -1);
    EXPECT_EQ(load("a == " + std::string(255, 'v')), 0) << msg;
    // A value that expansion makes too long is refused as well.
    EnvVar v("QEXPR_TEST_LONG", std::string(200, 'l').c_str());
    EXPECT_EQ(load("a == x${QEXPR_TEST_LONG}${QEXPR_TEST_LONG}"), -1);
    EXPECT_STREQ(msg, "1:0 value too long");
}

TEST_F(Rules, OrModeKeepsOnAnyKeepRuleAndAndModeNeedsAll)
{
    ASSERT_EQ(load("level <= 3\ntag == zvue\n"), 0) << msg;
    EXPECT_EQ(drop({{{"tag", "zvue"}}, {{"level", 7}}}), 0);
    EXPECT_EQ(drop({{{"tag", "vfs"}}, {{"level", 2}}}), 0);
    EXPECT_EQ(drop({{{"tag", "vfs"}}, {{"level", 7}}}), 1);

    ASSERT_EQ(load("@rule_mode and\nlevel <= 3\ntag == zvue\n"), 0) << msg;
    EXPECT_EQ(drop({{{"tag", "zvue"}}, {{"level", 3}}}), 0);
    EXPECT_EQ(drop({{{"tag", "zvue"}}, {{"level", 7}}}), 1);
    EXPECT_EQ(drop({{{"tag", "vfs"}}, {{"level", 3}}}), 1);
}

TEST_F(Rules, DropRulesVoteForDropping)
{
    ASSERT_EQ(load("! tag == net"), 0) << msg;
    EXPECT_EQ(drop({{{"tag", "net"}}, {}}), 1);
    EXPECT_EQ(drop({{{"tag", "vfs"}}, {}}), 0);
}

TEST_F(Rules, EmptySetsDropInOrModeAndKeepInAndMode)
{
    EXPECT_EQ(drop({}), 1);
    ASSERT_EQ(load("@rule_mode and # nothing else"), 0) << msg;
    EXPECT_EQ(drop({}), 0);
    EXPECT_EQ(qexpr_has_rules(q), 0);
    ASSERT_EQ(load("~ level == 1"), 0);
    EXPECT_EQ(qexpr_has_rules(q), 0);
    ASSERT_EQ(load("level == 1"), 0);
    EXPECT_EQ(qexpr_has_rules(q), 1);
}

TEST_F(Rules, OperatorsOnTexts)
{
    struct Case {
        const char *rule;
        const char *text;
        int keep;
    } cases[] = {
        {"m find error", "an ERROR here", 1}, // no catalogue: case-insensitive
        {"m !find error", "all fine", 1},
        {"m gfind err", "an err here", 1},
        {"m gfind err", "an error here", 0},
        {"m startswith ab", "abc", 1},
        {"m endswith bc", "abc", 1},
        {"m endswith bc", "c", 0},
        {"m glob 'x*|a?c'", "abc", 1},
        {"m match '^a.c$'", "abc", 1},
        {"m !match '^a.c$'", "abd", 1},
        {"m < b", "a", 1},
        {"m > b", "a", 0},
        {"m == ABC", "abc", 1},
        {"m findhex 6263", "abcd", 1},
        {"m findhex 61??63", "abcd", 0},
        {"m findhex 61?63", "abcd", 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(load(c.rule), 0) << c.rule << ": " << msg;
        EXPECT_EQ(drop({{{"m", c.text}}, {}}), c.keep ? 0 : 1) << c.rule << " on " << c.text;
    }
}

TEST_F(Rules, IntegersCompareAtTheirWidth)
{
    ASSERT_EQ(load("level == 257"), 0); // cut to 8 bits: 1
    EXPECT_EQ(drop({{}, {{"level", 1}}}), 0);
    ASSERT_EQ(load("level findhex 07"), 0);
    EXPECT_EQ(drop({{}, {{"level", 7}}}), 0);
    ASSERT_EQ(load("level startswith 1"), 0); // other operators see the decimal text
    EXPECT_EQ(drop({{}, {{"level", 12}}}), 0);
}

TEST_F(Rules, AMissingVariableIsLoggedAndSkipped)
{
    LogCapture cap;
    ASSERT_EQ(load("nosuch == 1\nlevel == 3"), 0);
    EXPECT_EQ(drop({{}, {{"level", 3}}}), 0);
    EXPECT_TRUE(cap.has("var_proc get_arg1 [nosuch] failed"));
}

TEST_F(Rules, SingleQuotesKeepReferencesUnexpanded)
{
    EnvVar v("QEXPR_TEST_WORD", "needle");
    ASSERT_EQ(load("m find ${QEXPR_TEST_WORD}\nm find \"${QEXPR_TEST_WORD}\"\nm find '${QEXPR_TEST_WORD}'"), 0)
        << msg;
    std::string d = dump();
    EXPECT_NE(d.find(" m find needle\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" m find '${QEXPR_TEST_WORD}'\n"), std::string::npos) << d;
}

TEST_F(Rules, IncludesGoOneLevelDeepAndFailuresKeepTheActiveRules)
{
    TmpDir dir;
    write_file(dir / "inc.rules", "tag == vfs\n");
    write_file(dir / "nested.rules", "@include " + (dir / "inc.rules") + "\n");
    ASSERT_EQ(load("level == 1"), 0);
    ASSERT_EQ(load("@include " + (dir / "inc.rules") + "\nlevel == 2"), 0) << msg;
    std::string d = dump();
    EXPECT_NE(d.find("#include-------------------\n tag == vfs\n"), std::string::npos) << d;
    EXPECT_EQ(drop({{{"tag", "vfs"}}, {{"level", 9}}}), 0);

    EXPECT_EQ(load("@include " + (dir / "nested.rules")), -1);
    EXPECT_STREQ(msg, "Only one level of include is supported");
    EXPECT_EQ(dump(), d);
    EXPECT_EQ(load("@include " + (dir / "none.rules")), -1);
    EXPECT_NE(std::string(msg).find("include ["), std::string::npos) << msg;
    EXPECT_EQ(load("@rule_mode xor"), -1);
    EXPECT_STREQ(msg, "rule_mode = xor error, [or and]");
    EXPECT_EQ(load("@frobnicate 1"), -1);
    EXPECT_STREQ(msg, "unsupprot cmd [frobnicate] error");
    EXPECT_EQ(dump(), d);
}

TEST_F(Rules, AnUnreadableFileIsAFailure)
{
    TmpDir dir;
    EXPECT_EQ(qexpr_load_file(q, (dir / "missing").c_str(), msg), -1);
    EXPECT_STREQ(msg, "file open failed");
    write_file(dir / "ok.rules", "level < 5 # comment\n");
    EXPECT_EQ(qexpr_load_file(q, (dir / "ok.rules").c_str(), msg), 0) << msg;
    EXPECT_EQ(qexpr_main_count(q), 1);
    EXPECT_EQ(qexpr_check_file((dir / "missing").c_str(), msg), -1);
}

TEST_F(Rules, DumpsReadBackToTheSameRules)
{
    ASSERT_EQ(load("~ !tag != \"a b\";  m == 'x;y'\n@rule_mode and\nm == \"tab\\there\"\nm == '\"q'"), 0) << msg;
    std::string d = dump();
    char *norm = qexpr_normalize(d.c_str(), msg);
    ASSERT_NE(norm, nullptr) << msg << "\n" << d;
    qexpr *again = qexpr_new(nullptr);
    ASSERT_EQ(qexpr_load_str(again, d.c_str(), msg), 0) << msg << "\n" << d;
    char *d2 = qexpr_dump_rules_str(again);
    EXPECT_EQ(d, d2);
    EXPECT_EQ(qexpr_rules_crc64(q), qexpr_rules_crc64(again));
    EXPECT_NE(qexpr_rules_crc64(q), 0u);
    os_free(d2);
    os_free(norm);
    qexpr_free(again);
}

TEST_F(Rules, CopiesAndForeachSeeTheActiveRules)
{
    ASSERT_EQ(load("@rule_mode and\nlevel == 1\n! tag == x"), 0);
    qexpr *other = qexpr_new(nullptr);
    ASSERT_EQ(qexpr_copy_rules(other, q), 0);
    char *a = qexpr_dump_rules_str(q), *b = qexpr_dump_rules_str(other);
    EXPECT_STREQ(a, b);
    os_free(a);
    os_free(b);
    std::string seen;
    qexpr_foreach(other, [](int flag, int cmd, const char *name, int op, const char *value, int kind,
                            void *ctx) { *static_cast<std::string *>(ctx) += std::to_string(cmd) + name + ":" + std::to_string(op) + ":" + std::to_string(kind) + ";"; },
                  &seen);
    EXPECT_EQ(seen, "1rule_mode:0:0;0level:2:0;0tag:2:1;");
    qexpr_free(other);
}

TEST_F(Rules, AddRulesStagesUntilCommit)
{
    LogCapture cap;
    EXPECT_EQ(qexpr_add_rules(q, 1, "level", "nope", "1", QEXPR_KEEP), -1);
    EXPECT_TRUE(cap.has("opcode=[nope] Unsupported"));
    ASSERT_EQ(qexpr_add_rules(q, 1, "level", "<", "3", QEXPR_KEEP), 0);
    EXPECT_EQ(qexpr_main_count(q), 0);
    ASSERT_EQ(qexpr_commit(q, msg), 0);
    EXPECT_EQ(qexpr_main_count(q), 1);
}

TEST_F(Rules, MoreThan127RulesAreCounted)
{
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "level == " + std::to_string(i % 256) + "\n";
    ASSERT_EQ(load(text), 0) << msg;
    EXPECT_EQ(qexpr_main_count(q), 300);
}

TEST(QexprOps, NamesAndCodes)
{
    EXPECT_EQ(qexpr_opcode_get("findhex"), 0);
    EXPECT_EQ(qexpr_opcode_get("!match"), 35);
    EXPECT_EQ(qexpr_opcode_get(">="), 11);
    EXPECT_EQ(qexpr_opcode_get("FIND"), -1);
    EXPECT_STREQ(qexpr_opcode_name(22), "startswith");
    EXPECT_STREQ(qexpr_opcode_name(16), "unkown(16)");
    EXPECT_EQ(expr_operate_str("Hello", "hello", QOP_EQ, 1, 0), 1);
    EXPECT_EQ(expr_operate_str("Hello", "hello", QOP_EQ, 0, 0), 0);
}

} // namespace
