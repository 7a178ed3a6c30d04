#include "support/text.h"

#include "libpal/env/os_mem.h"
#include "libpal/string/str_escape.h"

std::string take_text(char *text)
{
    std::string s = text ? text : "(null)";
    os_free(text);
    return s;
}

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    if (needle.empty())
        return 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size()))
        n++;
    return n;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        const size_t e = text.find('\n', p);
        if (e == std::string::npos) {
            out.push_back(text.substr(p));
            break;
        }
        out.push_back(text.substr(p, e - p + 1));
        p = e + 1;
    }
    return out;
}

std::string percent_encoded(const std::string &text)
{
    std::string enc(str_escape_uri_imp(nullptr, text.data(), text.size(), URI_ESC_ALL_PUNCT), '\0');
    str_escape_uri_imp(enc.data(), text.data(), text.size(), URI_ESC_ALL_PUNCT);
    enc.pop_back();  // the NUL
    return enc;
}
