// Ini files written by the store against an independent reader and writer:
// Python's configparser (no interpolation, '=' as the only delimiter, case
// kept, byte-order mark accepted).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../conf_fixture.h"
#include "libconf/conf.h"
#include "libpal/vfile/zvfile.h"

namespace {

using ini_map = std::map<std::pair<std::string, std::string>, std::string>;

const char *k_reader =
    "import configparser,sys\n"
    "cp=configparser.ConfigParser(interpolation=None,delimiters=('=',),strict=True)\n"
    "cp.optionxform=str\n"
    "cp.read(sys.argv[1],encoding='utf-8-sig')\n"
    "for s in cp.sections():\n"
    "  for k in cp.options(s):\n"
    "    sys.stdout.write(s+'\\x1f'+k+'\\x1f'+cp.get(s,k,raw=True)+'\\x1e')\n";

const char *k_writer =
    "import configparser,sys\n"
    "cp=configparser.ConfigParser(interpolation=None,delimiters=('=',))\n"
    "cp.optionxform=str\n"
    "cp['Server']={'Host':'example.org','port':'6688','Empty':''}\n"
    "cp['session/Office']={'prot':'zvp','ip':'10.0.0.5','user':'Ann Lee','path':'/a b/c'}\n"
    "cp['lower']={'k':'v with = sign','UPPER':'X'}\n"
    "with open(sys.argv[1],'w') as f: cp.write(f)\n";

bool have_python()
{
    return system("python3 -c 'import configparser' >/dev/null 2>&1") == 0;
}

// Runs a Python program with one argument through a command-output stream.
std::string run_python(const char *prog, const std::string &arg)
{
    std::string cmd = "python3 -c \"$ZV_PY\" '" + arg + "'";
    setenv("ZV_PY", prog, 1);
    ZVFILE *f = zvfile_popen(cmd.c_str(), "rb");
    if (!f)
        return "<popen failed>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = zvfile_fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    zvfile_fclose(f);
    return out;
}

ini_map parse_python_dump(const std::string &out)
{
    ini_map m;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\x1e', pos);
        if (end == std::string::npos)
            break;
        std::string rec = out.substr(pos, end - pos);
        size_t a = rec.find('\x1f'), b = rec.find('\x1f', a + 1);
        m[{rec.substr(0, a), rec.substr(a + 1, b - a - 1)}] = rec.substr(b + 1);
        pos = end + 1;
    }
    return m;
}

ini_map read_with_store(const std::string &file)
{
    ini_map m;
    conf_t *c = conf_load(file.c_str());
    if (!c)
        return m;
    str_vector *secs = conf_get_sections(c);
    for (int i = 0; secs && i < secs->count; i++) {
        str_vector *keys = conf_get_keys(c, secs->items[i]);
        for (int j = 0; keys && j < keys->count; j++)
            m[{secs->items[i], keys->items[j]}] = conf_get(c, secs->items[i], keys->items[j], "<absent>");
        str_vector_free(keys);
    }
    str_vector_free(secs);
    conf_close(c);
    return m;
}

class IniPython : public ConfDir {
protected:
    void SetUp() override
    {
        ConfDir::SetUp();
        if (!have_python())
            GTEST_SKIP() << "python3 with configparser is not available";
    }
};

} // namespace

TEST_F(IniPython, FilesWrittenByTheStoreReadTheSame)
{
    // Values with their view through configparser: values that hold comment
    // characters or edge white space are written quoted, and a reader that
    // does not strip quotes sees them.
    struct {
        const char *section, *key, *value, *python;
    } rows[] = {
        {"Server", "Host", "example.org", "example.org"},
        {"Server", "port", "6688", "6688"},
        {"Server", "Empty", "", ""},
        {"Server", "path", "/a b/c d", "/a b/c d"},
        {"session/Office", "prot", "zvp", "zvp"},
        {"session/Office", "MixedCase", "Value With Spaces", "Value With Spaces"},
        {"session/Office", "eq", "a=b=c", "a=b=c"},
        {"session/Office", "utf8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"session/Office", "semi", "x;y", "\"x;y\""},
        {"session/Office", "hash", "x # y", "\"x # y\""},
        {"session/Office", "pad", "  p  ", "\"  p  \""},
        {"lower", "k", "v", "v"},
    };
    std::string file = path("store.ini");
    write_file(file, "# managed by zvue\n\n[Server]\n; the host name\nHost=old\n");
    conf_t *c = conf_load(file.c_str());
    ASSERT_NE(c, nullptr);
    for (const auto &r : rows)
        ASSERT_EQ(conf_set(c, r.section, r.key, r.value), 0) << r.key;
    ASSERT_EQ(conf_save(c), 0);
    conf_close(c);

    ini_map want_store, want_python;
    for (const auto &r : rows) {
        want_store[{r.section, r.key}] = r.value;
        want_python[{r.section, r.key}] = r.python;
    }
    EXPECT_EQ(read_with_store(file), want_store);
    EXPECT_EQ(parse_python_dump(run_python(k_reader, file)), want_python) << read_file(file);
    // Saving again changes nothing.
    std::string first = read_file(file);
    c = conf_load(file.c_str());
    ASSERT_EQ(conf_save(c), 0);
    conf_close(c);
    EXPECT_EQ(read_file(file), first);
}

TEST_F(IniPython, FilesWrittenByPythonReadTheSame)
{
    std::string file = path("py.ini");
    run_python(k_writer, file);
    ini_map py = parse_python_dump(run_python(k_reader, file));
    ASSERT_EQ(py.size(), 9u) << read_file(file);
    EXPECT_EQ(read_with_store(file), py) << read_file(file);
}
