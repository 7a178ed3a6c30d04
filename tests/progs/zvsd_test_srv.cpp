// The tests' volume server as a program, for benchmarks and manual runs:
//
//   zvsd_test_srv --root DIR [--port N] [--ver V] [--proto N] [--user U --pwd P]
//                 [--readonly] [--windows] [--refuse-ping] [--status-codes] [--fault SPEC]...
//                 [--control] [--verbose]
//
// Prints "port=N" once it listens, then serves until SIGINT or SIGTERM. With
// --control it reads commands from standard input instead and stops at its
// end: "fault SPEC" (as --fault), "clear", "ver V", "readonly 0|1",
// "refuse_ping 0|1", "quit". A SPEC is "cmd=29 nth=2 action=drop_after ...".
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "zvsd/zvsd_srv.h"

using namespace zvsd_test;

static int usage()
{
    fprintf(stderr, "usage: zvsd_test_srv --root DIR [--port N] [--ver V] [--proto N] [--user U --pwd P]\n"
                    "       [--readonly] [--windows] [--refuse-ping] [--status-codes] [--fault SPEC]...\n"
                    "       [--control] [--verbose]\n");
    return 2;
}

int main(int argc, char **argv)
{
    srv_config cfg;
    cfg.history = false; // nothing reads it here; a long run must not pile it up
    std::vector<fault_rule> faults;
    bool control = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--readonly")
            cfg.readonly = true;
        else if (a == "--windows")
            cfg.windows = true;
        else if (a == "--refuse-ping")
            cfg.refuse_ping = true;
        else if (a == "--status-codes")
            cfg.status_codes = true;
        else if (a == "--control")
            control = true;
        else if (a == "--verbose")
            cfg.quiet = false;
        else if (!(v = value()))
            return usage();
        else if (a == "--root")
            cfg.root = v;
        else if (a == "--port")
            cfg.port = atoi(v);
        else if (a == "--ver")
            cfg.ver = v;
        else if (a == "--proto")
            cfg.proto = atoi(v);
        else if (a == "--user")
            cfg.user = v;
        else if (a == "--pwd")
            cfg.pwd = v;
        else if (a == "--fault") {
            fault_rule r;
            if (!parse_fault(v, &r)) {
                fprintf(stderr, "zvsd_test_srv: bad fault [%s]\n", v);
                return 2;
            }
            faults.push_back(r);
        } else
            return usage();
    }
    if (cfg.root.empty())
        return usage();

    sigset_t stop_sigs;
    sigemptyset(&stop_sigs);
    sigaddset(&stop_sigs, SIGINT);
    sigaddset(&stop_sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_sigs, nullptr); // the serving threads inherit it

    server srv(cfg);
    if (srv.start() != 0) {
        fprintf(stderr, "zvsd_test_srv: %s\n", srv.error().c_str());
        return 1;
    }
    for (const auto &f : faults)
        srv.add_fault(f);
    printf("port=%d\n", srv.port());
    fflush(stdout);

    if (!control) {
        int sig;
        sigwait(&stop_sigs, &sig);
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t sp = line.find(' ');
        const std::string cmd = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
        fault_rule r;
        if (cmd == "quit")
            break;
        else if (cmd == "clear")
            srv.clear_faults();
        else if (cmd == "fault" && parse_fault(arg, &r))
            srv.add_fault(r);
        else if (cmd == "ver")
            srv.set_ver(arg);
        else if (cmd == "readonly")
            srv.set_readonly(arg == "1");
        else if (cmd == "refuse_ping")
            srv.set_refuse_ping(arg == "1");
        else {
            printf("error [%s]\n", line.c_str());
            fflush(stdout);
            continue;
        }
        printf("ok\n");
        fflush(stdout);
    }
    return 0;
}
