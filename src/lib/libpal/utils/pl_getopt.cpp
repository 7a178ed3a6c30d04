#include "libpal/utils/pl_getopt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/utils/pl_getopt"

// Messages that continue an earlier line are indented by eleven tabs and two
// blanks; the texts are shared with the shell's users and kept byte-exact.
#define PL_GETOPT_INDENT "\t\t\t\t\t\t\t\t\t\t\t  "

void pl_getopt_init(pl_getopt_state *st)
{
    PL_CHECK(st != NULL, );
    memset(st, 0, sizeof(*st));
    st->optind = 1;
    st->opterr = 1;
    st->optopt = '?';
}

pl_getopt_state *pl_getopt_new(void)
{
    // The C library's allocator on purpose: the state outlives hook changes.
    pl_getopt_state *st = static_cast<pl_getopt_state *>(calloc(1, sizeof(pl_getopt_state)));
    if (st)
        pl_getopt_init(st);
    return st;
}

void pl_getopt_free(pl_getopt_state *st)
{
    free(st);
}

void pl_getopt_exchange(pl_getopt_state *st, char **argv)
{
    int bottom = st->first_nonopt;
    int middle = st->last_nonopt;
    int top = st->optind;

    // Swap the shorter block with the equally long far end of the longer one
    // until both are in place; no extra memory.
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int len = middle - bottom;
            for (int i = 0; i < len; i++)
                std::swap(argv[bottom + i], argv[top - len + i]);
            top -= len;
        } else {
            int len = top - middle;
            for (int i = 0; i < len; i++)
                std::swap(argv[bottom + i], argv[middle + i]);
            bottom += len;
        }
    }
    st->first_nonopt += st->optind - st->last_nonopt;
    st->last_nonopt = st->optind;
}

static void initialize(pl_getopt_state *st, const char *optstring)
{
    st->first_nonopt = st->last_nonopt = st->optind;
    st->nextchar = NULL;
    st->posixly_correct = getenv("POSIXLY_CORRECT");
    if (optstring[0] == '-')
        st->ordering = PL_GETOPT_RETURN_IN_ORDER;
    else if (optstring[0] == '+')
        st->ordering = PL_GETOPT_REQUIRE_ORDER;
    else if (st->posixly_correct)
        st->ordering = PL_GETOPT_REQUIRE_ORDER;
    else
        st->ordering = PL_GETOPT_PERMUTE;
    st->initialized = 1;
}

static bool is_nonoption(const char *arg)
{
    return arg[0] != '-' || arg[1] == '\0';
}

// Pending non-options are moved behind the options scanned since they were
// skipped, or the non-option block starts here when none are pending.
static void settle_nonopts(pl_getopt_state *st, char *const *argv)
{
    if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
        pl_getopt_exchange(st, const_cast<char **>(argv));
    else if (st->last_nonopt != st->optind)
        st->first_nonopt = st->optind;
}

struct long_match {
    const pl_option *found;
    int index;
    bool exact;
    bool ambig;
};

// Finds the row named by [name, nameend): an exact name wins at once, else the
// first row the name is a prefix of. A further prefix match is ambiguous
// unless `lenient` and both rows mean the same option.
static long_match find_long(const pl_option *longopts, const char *name, const char *nameend,
                            bool lenient)
{
    long_match m{NULL, -1, false, false};
    size_t len = static_cast<size_t>(nameend - name);
    int idx = 0;
    for (const pl_option *p = longopts; p->name; p++, idx++) {
        if (strncmp(p->name, name, len) != 0)
            continue;
        if (strlen(p->name) == len) {
            m.found = p;
            m.index = idx;
            m.exact = true;
            return m;
        }
        if (!m.found) {
            m.found = p;
            m.index = idx;
        } else if (!lenient || m.found->has_arg != p->has_arg || m.found->flag != p->flag ||
                   m.found->val != p->val) {
            m.ambig = true;
        }
    }
    return m;
}

// A row was found: take its argument ('=' part, or the next element for a
// required one) and answer. `prefix` is how the option was written ("--",
// "-" or "-W ") for the message about an argument it does not take.
static int finish_found(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                        const long_match &m, const char *nameend, int *longind, bool print_errors,
                        const char *prefix)
{
    if (*nameend) {
        if (m.found->has_arg) {
            st->optarg = const_cast<char *>(nameend + 1);
        } else {
            if (print_errors)
                fprintf(stderr, PL_GETOPT_INDENT "%s: option `%s%s' doesn't allow an argument\n",
                        argv[0], prefix, m.found->name);
            st->nextchar += strlen(st->nextchar);
            st->optopt = m.found->val;
            return '?';
        }
    } else if (m.found->has_arg == pl_required_argument) {
        if (st->optind < argc) {
            st->optarg = argv[st->optind++];
        } else {
            if (print_errors)
                fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], argv[st->optind - 1]);
            st->nextchar += strlen(st->nextchar);
            st->optopt = m.found->val;
            return optstring[0] == ':' ? ':' : '?';
        }
    } else {
        st->optarg = NULL;
    }

    st->nextchar += strlen(st->nextchar);
    if (longind)
        *longind = m.index;
    if (m.found->flag) {
        *m.found->flag = m.found->val;
        return 0;
    }
    return m.found->val;
}

static const char *name_end(const char *s)
{
    while (*s && *s != '=')
        s++;
    return s;
}

// "-W word": the word names a long option.
static int decode_w_word(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                         const pl_option *longopts, int *longind, bool print_errors, char c)
{
    if (*st->nextchar != '\0') {
        st->optarg = st->nextchar;
        st->optind++;
    } else if (st->optind >= argc) {
        if (print_errors)
            fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
        st->optopt = c;
        return optstring[0] == ':' ? ':' : '?';
    } else {
        st->optarg = argv[st->optind++];
    }

    st->nextchar = st->optarg;
    const char *nameend = name_end(st->nextchar);
    long_match m = find_long(longopts, st->nextchar, nameend, false);

    if (m.ambig && !m.exact) {
        // The word is named (the element at optind is the next, unrelated one
        // and may lie behind the vector); it was consumed above already.
        if (print_errors)
            fprintf(stderr, "%s: option `-W %s' is ambiguous\n", argv[0], st->optarg);
        st->nextchar += strlen(st->nextchar);
        return '?';
    }
    if (m.found)
        return finish_found(st, argc, argv, optstring, m, nameend, longind, print_errors, "-W ");
    st->nextchar = NULL;
    return 'W';
}

// Returns -2 when the element is to be decoded as short options instead.
static int decode_long(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                       const pl_option *longopts, int *longind, bool long_only, bool print_errors)
{
    const char *elem = argv[st->optind];
    const char *nameend = name_end(st->nextchar);
    long_match m = find_long(longopts, st->nextchar, nameend, !long_only);

    if (m.ambig && !m.exact) {
        if (print_errors)
            fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], elem);
        st->nextchar += strlen(st->nextchar);
        st->optind++;
        st->optopt = 0;
        return '?';
    }

    if (m.found) {
        st->optind++;
        return finish_found(st, argc, argv, optstring, m, nameend, longind, print_errors,
                            elem[1] == '-' ? "--" : "-");
    }

    if (!long_only || elem[1] == '-' || strchr(optstring, *st->nextchar) == NULL) {
        if (print_errors) {
            if (elem[1] == '-')
                fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], st->nextchar);
            else
                fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], elem[0], st->nextchar);
        }
        st->nextchar = const_cast<char *>("");
        st->optind++;
        st->optopt = 0;
        return '?';
    }
    return -2;
}

static int decode_short(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                        const pl_option *longopts, int *longind, bool print_errors)
{
    char c = *st->nextchar++;
    const char *temp = strchr(optstring, c);

    if (*st->nextchar == '\0')
        st->optind++;

    if (temp == NULL || c == ':') {
        if (print_errors) {
            if (st->posixly_correct)
                fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
            else
                fprintf(stderr, "%s: invalid option -- %c\n", argv[0], c);
        }
        st->optopt = static_cast<unsigned char>(c);
        return '?';
    }

    // Without a long table "W;" has no words to look up: -W is a plain option.
    if (temp[0] == 'W' && temp[1] == ';' && longopts != NULL)
        return decode_w_word(st, argc, argv, optstring, longopts, longind, print_errors, c);

    if (temp[1] == ':') {
        if (temp[2] == ':') {
            if (*st->nextchar != '\0') {
                st->optarg = st->nextchar;
                st->optind++;
            } else {
                st->optarg = NULL;
            }
        } else if (*st->nextchar != '\0') {
            st->optarg = st->nextchar;
            st->optind++;
        } else if (st->optind >= argc) {
            if (print_errors)
                fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
            st->optopt = static_cast<unsigned char>(c);
            c = optstring[0] == ':' ? ':' : '?';
        } else {
            st->optarg = argv[st->optind++];
        }
        st->nextchar = NULL;
    }
    return static_cast<unsigned char>(c);
}

int pl_getopt_internal(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                       const pl_option *longopts, int *longind, int long_only)
{
    PL_CHECK(st != NULL && optstring != NULL, -1);
    bool print_errors = st->opterr != 0 && optstring[0] != ':';

    if (argc < 1 || argv == NULL)
        return -1;
    st->optarg = NULL;

    if (st->optind == 0 || !st->initialized) {
        if (st->optind == 0)
            st->optind = 1;
        initialize(st, optstring);
    }
    // Mode markers are never option characters.
    if (optstring[0] == '-' || optstring[0] == '+')
        optstring++;

    // A caller-moved index outside the vector ends the parse rather than
    // reading behind it.
    if (st->optind < 1 || st->optind > argc) {
        st->nextchar = NULL;
        return -1;
    }

    // Long options are only looked for at the start of an element; the rest
    // of a cluster is always short options.
    bool fresh = false;
    if (st->nextchar == NULL || *st->nextchar == '\0') {
        fresh = true;
        if (st->last_nonopt > st->optind)
            st->last_nonopt = st->optind;
        if (st->first_nonopt > st->optind)
            st->first_nonopt = st->optind;

        if (st->ordering == PL_GETOPT_PERMUTE) {
            settle_nonopts(st, argv);
            while (st->optind < argc && is_nonoption(argv[st->optind]))
                st->optind++;
            st->last_nonopt = st->optind;
        }

        if (st->optind != argc && strcmp(argv[st->optind], "--") == 0) {
            st->optind++;
            if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
                pl_getopt_exchange(st, const_cast<char **>(argv));
            else if (st->first_nonopt == st->last_nonopt)
                st->first_nonopt = st->optind;
            st->last_nonopt = argc;
            st->optind = argc;
        }

        if (st->optind == argc) {
            if (st->first_nonopt != st->last_nonopt)
                st->optind = st->first_nonopt;
            return -1;
        }

        if (is_nonoption(argv[st->optind])) {
            if (st->ordering == PL_GETOPT_REQUIRE_ORDER)
                return -1;
            st->optarg = argv[st->optind++];
            return 1;
        }

        st->nextchar = argv[st->optind] + 1 + (longopts != NULL && argv[st->optind][1] == '-');
    }

    const char *elem = argv[st->optind];
    if (fresh && longopts != NULL &&
        (elem[1] == '-' || (long_only && (elem[2] || !strchr(optstring, elem[1]))))) {
        int r = decode_long(st, argc, argv, optstring, longopts, longind, long_only != 0, print_errors);
        if (r != -2)
            return r;
    }
    return decode_short(st, argc, argv, optstring, longopts, longind, print_errors);
}

int pl_getopt(pl_getopt_state *st, int argc, char *const *argv, const char *optstring)
{
    return pl_getopt_internal(st, argc, argv, optstring, NULL, NULL, 0);
}

int pl_getopt_long(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                   const pl_option *longopts, int *longind)
{
    return pl_getopt_internal(st, argc, argv, optstring, longopts, longind, 0);
}

int pl_getopt_long_only(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                        const pl_option *longopts, int *longind)
{
    return pl_getopt_internal(st, argc, argv, optstring, longopts, longind, 1);
}
