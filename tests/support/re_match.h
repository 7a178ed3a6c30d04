// Whole-text match against a POSIX extended regular expression, with the
// texts of its groups (for checking log-line layouts).
#pragma once

#include <regex.h>

#include <string>
#include <vector>

// A pattern compiled once, for matching many texts.
class ere {
public:
    explicit ere(const std::string &pattern)
    {
        ok_ = regcomp(&re_, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) == 0;
    }
    ~ere()
    {
        if (ok_)
            regfree(&re_);
    }
    ere(const ere &) = delete;
    ere &operator=(const ere &) = delete;

    // True when the whole text matches; groups[0] is the whole match, then
    // each parenthesised group ("" when it took no part).
    bool match(const std::string &text, std::vector<std::string> *groups = nullptr) const
    {
        if (!ok_)
            return false;
        std::vector<regmatch_t> m(re_.re_nsub + 1);
        if (regexec(&re_, text.c_str(), m.size(), m.data(), 0) != 0)
            return false;
        if (groups) {
            groups->clear();
            for (size_t i = 0; i < m.size(); i++)
                if (i != 1) // the added outer group
                    groups->push_back(m[i].rm_so < 0 ? "" : text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
        }
        return true;
    }

private:
    regex_t re_;
    bool ok_;
};

inline bool re_match(const std::string &text, const std::string &pattern,
                     std::vector<std::string> *groups = nullptr)
{
    return ere(pattern).match(text, groups);
}
