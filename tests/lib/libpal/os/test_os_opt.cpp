#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_opt.h"
#include "support/log_capture.h"

namespace {

// The application's table shape: two integer rows, plus a text row.
struct OptTable : ::testing::Test {
    int http = 0;
    int debug = 0;
    char *name = nullptr;
    os_opt_item table[4] = {
        {"http_server_port", &http, OS_OPT_TYPE_INT, nullptr},
        {"debug_server_port", &debug, OS_OPT_TYPE_INT, nullptr},
        {"name", &name, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    ~OptTable() override
    {
        os_opt_free_vals(table);
        os_free(name);
    }
};

}  // namespace

TEST_F(OptTable, RecordsThenApplies)
{
    EXPECT_EQ(os_opt_kv_get(table, "HTTP_SERVER_PORT=8080"), 0);
    EXPECT_EQ(http, 0);  // only recorded
    EXPECT_STREQ(table[0].value, "8080");
    EXPECT_EQ(os_opt_kv_get(table, "debug_server_port=1"), 0);
    EXPECT_EQ(os_opt_kv_get(table, "debug_server_port=2"), 0);
    EXPECT_EQ(os_opt_kv_get(table, "Name=box"), 0);
    os_opt_apply(table);
    EXPECT_EQ(http, 8080);
    EXPECT_EQ(debug, 2);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "box");
    EXPECT_NE(name, table[2].value);  // the target has its own copy
    os_opt_free_vals(table);
    for (auto &row : table)
        EXPECT_EQ(row.value, nullptr);
}

TEST_F(OptTable, MalformedAndUnknownAreRefused)
{
    struct Case {
        std::string text;
        std::string log;
    } cases[] = {
        {"http_server_port", "http_server_port syntax error Example: k=v\n"},
        {"LIST", "LIST syntax error Example: k=v\n"},
        {"=5", "=5 syntax error Example: k=v\n"},
        {"http_server_port=", "http_server_port= syntax error Example: k=v\n"},
        {std::string(256, 'k') + "=1", std::string(256, 'k') + "=1 syntax error Example: k=v\n"},
        {"http_server_port=" + std::string(256, '9'),
         "http_server_port=" + std::string(256, '9') + " syntax error Example: k=v\n"},
        {"color=red", "unsupported key [color]\n"},
    };
    for (auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(os_opt_kv_get(table, c.text.c_str()), -1) << c.text;
        EXPECT_EQ(cap.count(c.log), 1u) << cap.text();
    }
    for (auto &row : table)
        EXPECT_EQ(row.value, nullptr);
    // The longest accepted sides.
    std::string key255(255, 'k');
    EXPECT_EQ(os_opt_kv_get(table, ("http_server_port=" + std::string(255, '7')).c_str()), 0);
    LogCapture cap;
    EXPECT_EQ(os_opt_kv_get(table, (key255 + "=1").c_str()), -1);
    EXPECT_TRUE(cap.has("unsupported key [" + key255 + "]\n"));
}

TEST_F(OptTable, NonNumberGivesWhatAtoiGives)
{
    LogCapture cap;
    http = 5;
    EXPECT_EQ(os_opt_kv_get(table, "http_server_port=abc"), 0);
    os_opt_apply(table);
    EXPECT_EQ(http, 0);
}

TEST_F(OptTable, ApplyAndFreeWithoutValuesChangeNothing)
{
    http = 3;
    os_opt_apply(table);
    os_opt_free_vals(table);
    EXPECT_EQ(http, 3);
    EXPECT_EQ(name, nullptr);
}

TEST_F(OptTable, Set2AssignsAtOnce)
{
    EXPECT_EQ(os_opt_kv_set2(table, "Debug_Server_Port", "77"), 0);
    EXPECT_EQ(debug, 77);
    EXPECT_EQ(table[1].value, nullptr);
    LogCapture cap;
    EXPECT_EQ(os_opt_kv_set2(table, "nope", "1"), -1);
    EXPECT_TRUE(cap.has("unsupported key=[nope] val=[1]\n"));
}

TEST_F(OptTable, ListPrintsKeysAndExits)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);  // stdout into the stream the death test matches
            os_opt_kv_get(table, "list");
        },
        ::testing::ExitedWithCode(0),
        "^support the following key settings\nhttp_server_port\ndebug_server_port\nname\n$");
}
