// Completion offered to the line editor.
#include <memory>
#include <string>
#include <vector>

#include "libpal/value/var_mgr.h"
#include "libsh/libsh.h"
#include "sh_fixture.h"

namespace {

class CompleteTest : public ShellTest {
protected:
    // The set is large; keep it off the test's stack.
    std::unique_ptr<ledit_completion> set{new ledit_completion()};

    std::vector<std::string> words(const std::string &line)
    {
        *set = ledit_completion();
        libsh_complete(line.c_str(), set.get());
        std::vector<std::string> w;
        for (int i = 0; i < set->num; i++)
            w.push_back(set->word[i]);
        return w;
    }
};

using V = std::vector<std::string>;

TEST_F(CompleteTest, CommandNamesWhileTheFirstWordIsTyped)
{
    EXPECT_EQ(words("sh"), V({"show"}));
    EXPECT_EQ(words("SY"), V({"system2", "system3"})) << "letters compared without case";
    EXPECT_EQ(words("").size(), 16u);
    EXPECT_EQ(words("nosuch arg"), V());
    EXPECT_EQ(words("e"), V({"echo", "env", "exit"}));
}

TEST_F(CompleteTest, CommandColoursAndHelpsByRow)
{
    words("");
    ASSERT_EQ(set->num, 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(set->word_color[i], i < 8 ? 132 : 135) << i;
        EXPECT_EQ(set->help_color[i], i % 2 ? 8 : 7) << i;
    }
    EXPECT_STREQ(set->help[0], "Show the status of the program");
}

const libsh_cmd k_app[] = {
    {"shout", nullptr, nullptr, "An application row"},
    {nullptr, nullptr, nullptr, nullptr},
};

TEST_F(CompleteTest, ApplicationRowsComeFirst)
{
    libsh_set_app_cmds(k_app);
    EXPECT_EQ(words("sh"), V({"shout", "show"}));
    EXPECT_EQ(set->word_color[0], 132);
    EXPECT_EQ(set->word_color[1], 132);
}

TEST_F(CompleteTest, ShowAndCallArguments)
{
    EXPECT_EQ(words("show "), V({"info", "memory", "llog", "dvar"}));
    EXPECT_STREQ(set->help[0], "View program running global info");
    EXPECT_EQ(words("show m"), V({"memory"}));
    EXPECT_EQ(words("show"), V()) << "no final blank: nothing";
    EXPECT_EQ(words("show m "), V());
    EXPECT_EQ(words("call t"), V({"thread_except", "tlog"}));
    EXPECT_EQ(words("call ").size(), 5u);
}

TEST_F(CompleteTest, SetNamesAndValues)
{
    EXPECT_EQ(words("set "), V({"log.level", "log.level"}));
    EXPECT_EQ(set->word_color[0], 0) << "a single name is first offered without colour";
    EXPECT_EQ(words("set lo"), V({"log.level"}));
    EXPECT_EQ(words("set log.level "), V({"verb", "dbg", "info", "noti", "warn", "err", "crit"}));
    EXPECT_EQ(set->word_color[0], 134);
    EXPECT_STREQ(set->help[0], "");
    EXPECT_EQ(words("set log.level d"), V({"dbg"}));
    EXPECT_EQ(words("set nosuch "), V());
    EXPECT_EQ(words("set log.level dbg "), V());
}

TEST_F(CompleteTest, LongWordsAreCutNotOverflowed)
{
    // Words far beyond the 256-byte scan buffers, as a TAB on a long line
    // hands them over.
    const std::string huge(8000, 'w');
    EXPECT_EQ(words(huge), V());
    EXPECT_EQ(words("show " + huge), V());
    EXPECT_EQ(words("set " + huge + " "), V());
    EXPECT_EQ(words(huge + " " + huge + " " + huge + " " + huge + " x"), V());
    // A cut word does not split into further words.
    EXPECT_EQ(words("set log.level" + std::string(300, 'x') + " "), V());
}

TEST(CompleteList, PrefixHelpsAndTheSingleName)
{
    std::unique_ptr<ledit_completion> set(new ledit_completion());
    char a[] = "Alpha", b[] = "beta", ha[] = "first", hb[] = "second";
    char *names[] = {a, b, nullptr};
    char *helps[] = {ha, hb, nullptr};
    libsh_complete_list(set.get(), "a", names, helps);
    ASSERT_EQ(set->num, 1);
    EXPECT_STREQ(set->word[0], "Alpha");
    EXPECT_STREQ(set->help[0], "first");
    EXPECT_EQ(set->word_color[0], 132);

    *set = ledit_completion();
    char *one[] = {a, nullptr};
    libsh_complete_list(set.get(), "", one, nullptr);
    ASSERT_EQ(set->num, 2);
    EXPECT_EQ(set->word_color[0], 0);
    EXPECT_EQ(set->word_color[1], 134);

    *set = ledit_completion();
    libsh_complete_add(set.get(), "plain");
    EXPECT_EQ(set->num, 1);
    EXPECT_STREQ(set->help[0], "");
}

TEST(CompleteList, TheSetHoldsAtMost1024WordsCut)
{
    std::unique_ptr<ledit_completion> set(new ledit_completion());
    const std::string longw(100, 'l'), longh(400, 'h');
    for (int i = 0; i < 1100; i++)
        ledit_completion_add(set.get(), longw.c_str(), longh.c_str());
    EXPECT_EQ(set->num, 1024);
    EXPECT_EQ(strlen(set->word[1023]), 63u);
    EXPECT_EQ(strlen(set->help[1023]), 255u);
}

} // namespace
