// Test pieces for the remote-volume client: a bare session over a memory
// loopback or a TCP connection, requests built and exchanged through the
// framing layer, and the tests' volume server on a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"
#include "support/tmp_dir.h"
#include "zvsd/zvsd_srv.h"

// A session record as the connect would leave it, without the login and
// the server information (those come with the session layer).
struct cli_session {
    zvsd_cli_ctx *ctx;
    err_info err{};

    cli_session()
    {
        ctx = (zvsd_cli_ctx *)os_zalloc(sizeof *ctx);
        ctx->err = &err;
        snprintf(ctx->comp.name, sizeof ctx->comp.name, "lz4");
        sdcomp_init(&ctx->comp);
    }
    ~cli_session()
    {
        net_close(&ctx->conn);
        blob_buf_free(&ctx->req);
        os_free(ctx->resp);
        sdcomp_free(&ctx->comp);
        os_free(ctx);
    }
    cli_session(const cli_session &) = delete;
    cli_session &operator=(const cli_session &) = delete;

    // "net://mem" or a server URL; the read time-out in ms.
    int open(const std::string &url, int read_timeout_ms = 5000)
    {
        ctx->conn.read_timeout = read_timeout_ms;
        return net_open3(&ctx->conn, url.c_str(), nullptr, &err);
    }
    void begin() { ASSERT_EQ(blob_buf_init(&ctx->req, 2), 0); }
    int call(int cmd, const blobmsg_policy *p, int n, blob_attr **tb) { return cli_request(ctx, cmd, p, n, tb); }

    // File control (command 20) with a text argument.
    int ioctl(uint64_t fd, int code, const std::string &text)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        blobmsg_add_u32(&ctx->req, "cmd", (uint32_t)code);
        blobmsg_add_u32(&ctx->req, "len", (uint32_t)text.size() + 1);
        blobmsg_add_field(&ctx->req, BLOBMSG_TYPE_BINARY, "data", text.c_str(), (unsigned)text.size() + 1);
        blob_attr *tb[2] = {};
        return call(20, sd_policy_errno, 2, tb);
    }
    // Session control (command 8); the answer as text (up to its NUL).
    int ioctl2(uint64_t fd, int code, const std::string &text, std::string *answer = nullptr)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        blobmsg_add_u32(&ctx->req, "cmd", (uint32_t)code);
        blobmsg_add_field(&ctx->req, BLOBMSG_TYPE_BINARY, "data", text.c_str(), (unsigned)text.size() + 1);
        blobmsg_add_u32(&ctx->req, "olen", 4096);
        blob_attr *tb[3] = {};
        const int ret = call(8, sd_policy_ioctl2, 3, tb);
        if (ret == 0 && answer) {
            const char *d = (const char *)blobmsg_data(tb[2]);
            *answer = std::string(d, strnlen(d, blobmsg_data_len(tb[2])));
        }
        return ret;
    }
    // Command 1 with a user and a password field as given.
    int login1(const std::string &user, const std::string &pwd, int *os_type = nullptr)
    {
        begin();
        blobmsg_add_string(&ctx->req, "user", user.c_str());
        blobmsg_add_string(&ctx->req, "passwd", pwd.c_str());
        blob_attr *tb[3] = {};
        const int ret = call(1, sd_policy_login, 3, tb);
        if (tb[2] && os_type)
            *os_type = (int)blobmsg_get_u32(tb[2]);
        return ret;
    }
    // The server information text (command 4).
    int info(std::string *text)
    {
        begin();
        blobmsg_add_string(&ctx->req, "param", "");
        blob_attr *tb[3] = {};
        const int ret = call(4, sd_policy_info, 3, tb);
        if (ret == 0)
            *text = blobmsg_get_string(tb[2]);
        return ret;
    }
};

// The tests' volume server on a fresh scratch directory.
struct srv_fixture {
    TmpDir dir;
    std::unique_ptr<zvsd_test::server> srv;

    explicit srv_fixture(zvsd_test::srv_config cfg = {})
    {
        cfg.root = dir.path();
        srv = std::make_unique<zvsd_test::server>(cfg);
        EXPECT_EQ(srv->start(), 0) << srv->error();
    }
    std::string url() const { return srv->url(); }
};
