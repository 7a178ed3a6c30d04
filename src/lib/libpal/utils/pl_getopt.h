// Re-entrant command-line option parser with the behaviour of the GNU
// getopt_long family. The whole parsing state lives in a caller-held
// pl_getopt_state, so any number of vectors can be parsed at once (each shell
// command gets a freshly reset state).
//
// Option string: characters are options; "x:" requires an argument, "x::"
// takes an optional argument (only when attached: "-xVAL"); "W;" makes
// "-W word" mean the long option "word" (long entry points only). A leading
// '+' parses in order (stop at the first non-option), a leading '-' returns
// each non-option with the code 1; otherwise non-options are permuted behind
// the options unless POSIXLY_CORRECT is set. A ':' right behind any mode
// marker makes a missing argument answer ':' instead of '?'; a ':' as the
// very first character also silences the messages.
#pragma once

enum {
    PL_GETOPT_REQUIRE_ORDER = 0,
    PL_GETOPT_PERMUTE = 1,
    PL_GETOPT_RETURN_IN_ORDER = 2,
};

enum {
    pl_no_argument = 0,
    pl_required_argument = 1,
    pl_optional_argument = 2,
};

struct pl_getopt_state {
    char *optarg;               // argument of the option just returned, or NULL
    int optind;                 // next element to look at; 0 re-initialises
    int opterr;                 // 1 prints messages on stderr, 0 stays silent
    int optopt;                 // option that caused the last error
    char *nextchar;             // position inside the current element, or NULL
    const char *posixly_correct; // value of POSIXLY_CORRECT at initialisation
    int first_nonopt;           // first of the skipped non-options
    int last_nonopt;            // index behind the last of them
    int initialized;
    int ordering;               // PL_GETOPT_*
};

// One long option; a table ends with a row whose name is NULL.
struct pl_option {
    const char *name;
    int has_arg;   // pl_no_argument, pl_required_argument, pl_optional_argument
    int *flag;     // when not NULL, receives val and the parser answers 0
    int val;
};

void pl_getopt_init(pl_getopt_state *st);
// Allocated with the C library's allocator (not the hooks); NULL when out of
// memory. Give it back with pl_getopt_free.
pl_getopt_state *pl_getopt_new(void);
void pl_getopt_free(pl_getopt_state *st);

// Results: the option character or the long option's value; 0 for a long
// option with a flag pointer; 1 for a non-option in return-in-order mode
// (optarg points at it); '?' for an unknown or ambiguous option, an argument
// given to an option that takes none, or a missing argument (':' instead when
// the option string asks for it); 'W' for a -W word that matches no long
// option (optarg holds the word); -1 when the options are exhausted. In
// permute mode the vector's elements are reordered so that the non-options
// end up at optind and behind it.
int pl_getopt(pl_getopt_state *st, int argc, char *const *argv, const char *optstring);
int pl_getopt_long(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                   const pl_option *longopts, int *longind);
// Long options may also be written with one dash.
int pl_getopt_long_only(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                        const pl_option *longopts, int *longind);

int pl_getopt_internal(pl_getopt_state *st, int argc, char *const *argv, const char *optstring,
                       const pl_option *longopts, int *longind, int long_only);
// Swaps the skipped non-options [first_nonopt, last_nonopt) with the options
// scanned since [last_nonopt, optind), each block keeping its inner order.
void pl_getopt_exchange(pl_getopt_state *st, char **argv);
