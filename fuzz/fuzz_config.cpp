// What an operator's config file may hold: on any bytes the loader returns its errors, each
// with its line, and neither throws, aborts nor hangs; a file toml++ cannot parse is one error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <toml++/toml.h>

#include "../daemon/config/ConfigLoader.h"

namespace {
void require(bool condition)
{
    if (!condition) std::abort();
}

// The file is rewritten for every input, in a directory of its own that goes at exit, so that
// the paths it names relative to itself resolve to nothing.
class CScratch {
public:
    CScratch()
    {
        char dir[] = "/tmp/fuzz-config-XXXXXX";
        require(mkdtemp(dir) != nullptr);
        m_dir = dir;
        m_path = m_dir + "/pdulinkd.toml";
    }
    ~CScratch()
    {
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }

    const std::string& write(const std::string& text) const
    {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << text;
        return m_path;
    }

private:
    std::string m_dir;
    std::string m_path;
};

bool tomlParses(const std::string& text)
{
    try {
        const toml::table root = toml::parse(text);
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CScratch scratch;
    const std::string text(reinterpret_cast<const char*>(data), size);
    pdulinkd::CConfigLoader loader("/usr/share/pdulink/web");
    pdulinkd::SConfig config;
    const bool ok = loader.load(scratch.write(text), config);
    const auto& errors = loader.errors();
    require(ok == errors.empty());
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    for (const pdulinkd::SConfigError& e : errors)
        require(e.line >= 1 && e.line <= lines && !e.message.empty());
    if (!tomlParses(text)) require(errors.size() == 1 && errors[0].key.empty());
    return 0;
}
