/*
 * Reads a TOML file into an SConfig and gathers the faults it finds, so that one run can report
 * many of them. load() sets the defaults, parses the file and hands the root table to a CReader,
 * which goes through it section by section. Each section's reader reports unknown keys, fetches
 * typed values with get() or getNumber(), checks their ranges and appends faults to the loader's
 * m_errors. Absent optional keys leave the defaults in place. Values with a fault may be stored
 * all the same, so the config is to be used only when load() returned true.
 */
#include "ConfigLoader.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "../model/DeviceId.h"
#include "pdulink.h"

namespace pdulinkd {

namespace {

// The library holds the count to what the process's open-file limit allows, and says so in its
// log; the unit raises that limit to 65,536.
constexpr int nMaxConnections = 1000000;
constexpr int nMaxStreamCap = 1000000;

// A password's line is at most this long, and no more of its file is read: /dev/zero has no
// line end.
constexpr std::size_t nMaxSecretBytes = 4096;

// The files a config names are opened without blocking and used only when regular: a FIFO,
// a terminal or /dev/stdin would hold the loader (and --check-config) forever. -1 and `why`
// otherwise.
int openRegular(const std::string& path, std::string& why)
{
    // Close-on-exec keeps the descriptor out of programs this process may start.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot read " + path;
        return -1;
    }
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read. On
    // success the caller owns the descriptor and must close it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    why = path + " is not a regular file";
    return -1;
}

int lineOf(const toml::node* node)
{
    return node ? static_cast<int>(node->source().begin.line) : 0;
}

// One pass over one parsed file; collects errors into the loader's list.
class CReader {
public:
    // Keeps a reference to the caller's list, which must outlive the reader; in load() the reader
    // is a temporary and the list a member of the loader.
    CReader(std::string dir, std::vector<SConfigError>& errors)
        : m_sDir(std::move(dir)), m_errors(errors)
    {
    }

    void read(const toml::table& root, SConfig& config)
    {
        // A misspelt section name is thus reported instead of being silently ignored.
        checkKeys(root, "", {"devices", "http", "telemetry", "tokens", "outlets",
                             "device_credentials", "cluster", "state"});
        readDevices(root, config);
        readHttp(root, config);
        readTelemetry(root, config);
        readTokens(root, config);
        readOutlets(root, config);
        readCredentials(root, config);
        readCluster(root, config);
        readState(root, config);
    }

private:
    void error(const std::string& key, const toml::node* node, const std::string& message)
    {
        m_errors.push_back({key, lineOf(node), message});
    }

    // The prefix brings its own dot: "http." and a key "lisen" are reported as "http.lisen".
    void checkKeys(const toml::table& table, const std::string& prefix,
                   const std::vector<std::string>& allowed)
    {
        for (auto&& [key, node] : table) {
            std::string name(key.str());
            bool known = false;
            for (const auto& a : allowed) known = known || a == name;
            if (!known) error(prefix + name, &node, "unknown key");
        }
    }

    // Null both for an absent section and for one that is not a table; only the second leaves an
    // error. Callers simply return on null and keep their defaults.
    const toml::table* section(const toml::table& root, const char* name)
    {
        const toml::node* node = root.get(name);
        if (!node) return nullptr;
        if (!node->is_table()) {
            error(name, node, "must be a table");
            return nullptr;
        }
        return node->as_table();
    }

    // True only when the key is there with exactly this type. Otherwise value is left untouched,
    // so a default put there beforehand survives. An absent key is no error here: callers that
    // need it act on the false. Nothing is converted, so for an integer key both "80" and 80.0 are
    // faults.
    template <typename T>
    bool get(const toml::table& table, const std::string& prefix, const char* key, T& value)
    {
        const toml::node* node = table.get(key);
        if (!node) return false;
        auto v = node->value_exact<T>();
        if (!v) {
            error(prefix + key, node, typeText<T>());
            return false;
        }
        value = *v;
        return true;
    }

    template <typename T>
    static const char* typeText()
    {
        if constexpr (std::is_same_v<T, std::string>) return "must be a string";
        else if constexpr (std::is_same_v<T, bool>) return "must be true or false";
        else if constexpr (std::is_same_v<T, double>) return "must be a number";
        else return "must be an integer";
    }

    // Accepts an integer as well as a float, so that 15 and 15.0 mean the same; get<double> would
    // refuse the 15. Like get(), it leaves value alone when it returns false.
    bool getNumber(const toml::table& table, const std::string& prefix, const char* key,
                   double& value)
    {
        const toml::node* node = table.get(key);
        if (!node) return false;
        if (auto i = node->value_exact<int64_t>()) {
            value = static_cast<double>(*i);
            return true;
        }
        if (auto d = node->value_exact<double>()) {
            value = *d;
            return true;
        }
        error(prefix + key, node, "must be a number");
        return false;
    }

    // Relative paths count from the config's directory, not the working directory: with the config
    // in /etc/pdulink, "cert.pem" becomes "/etc/pdulink/cert.pem". An empty path stays empty, so
    // that a setting left out does not turn into the directory itself.
    std::string resolve(const std::string& file) const
    {
        if (file.empty() || file[0] == '/') return file;
        return m_sDir + "/" + file;
    }

    // The first line of a file beside the config; the text is never echoed in an error.
    bool readSecretFile(const std::string& key, const toml::node* node, const std::string& file,
                        std::string& secret)
    {
        std::string why;
        const std::string path = resolve(file);
        int fd = openRegular(path, why);
        if (fd < 0) {
            error(key, node, why);
            return false;
        }
        // One byte more than the limit, to tell a line that just fits from one too long. 4096
        // bytes and a line end fill the buffer and pass; 4097 bytes without a line end fill it too
        // and are refused.
        char text[nMaxSecretBytes + 1];
        std::size_t size = 0;
        ssize_t got = 0;
        // A read may return less than was asked for, so it is repeated until the buffer is full,
        // the file ends (0) or an error comes (-1). got keeps the last result for the check after
        // the loop.
        while (size < sizeof text && (got = ::read(fd, text + size, sizeof text - size)) > 0)
            size += static_cast<std::size_t>(got);
        ::close(fd);
        if (got < 0) {
            error(key, node, "cannot read " + path);
            return false;
        }
        secret.assign(text, size);
        const std::size_t end = secret.find('\n');
        // Without a line end, end is npos and the minimum is the size read, so a file holding just
        // the password needs no final newline.
        if (std::min(end, secret.size()) > nMaxSecretBytes) {
            error(key, node, "the first line of " + path + " is over 4096 bytes");
            return false;
        }
        secret.resize(std::min(end, secret.size()));
        // Allows for a file with CR LF line ends. The '\r' is removed after the length check and
        // so counts towards the 4096 bytes.
        if (!secret.empty() && secret.back() == '\r') secret.pop_back();
        if (secret.empty()) {
            error(key, node, "the first line of " + path + " is empty");
            return false;
        }
        return true;
    }

    // An identifier the library would take for a device's login: its error names the rule.
    void requireId(const toml::table& t, const std::string& prefix, const char* name,
                   std::string& id)
    {
        const toml::node* node = t.get(name);
        // With no key to point at, the error carries the line of the table that lacks it.
        if (!node) return error(prefix + name, &t, "is required");
        // get() has already reported a wrong type, so no second error follows.
        if (!get(t, prefix, name, id)) return;
        int rule = checkDeviceId(id);
        if (rule != PDU_OK)
            error(prefix + name, node,
                  std::string("must be a device identifier: ") + pdu_strerror(rule));
    }

    void readDevices(const toml::table& root, SConfig& config)
    {
        const toml::table* t = section(root, "devices");
        if (!t) return;
        checkKeys(*t, "devices.", {"port", "user", "password_file", "max_connections"});
        // Starts from the default, so that an absent key passes through the range check and the
        // cast unchanged. max_connections below works the same way.
        int64_t port = config.devicePort;
        if (get(*t, "devices.", "port", port) && (port < 0 || port > 65535))
            error("devices.port", t->get("port"), "must be 0 to 65535");
        config.devicePort = static_cast<int>(port);
        int64_t max = config.maxConnections;
        if (get(*t, "devices.", "max_connections", max) && (max < 1 || max > nMaxConnections))
            error("devices.max_connections", t->get("max_connections"), "must be 1 to 1000000");
        config.maxConnections = static_cast<int>(max);
        std::string file;
        bool hasUser = get(*t, "devices.", "user", config.deviceUser);
        bool hasFile = get(*t, "devices.", "password_file", file);
        // One without the other is a fault that names the missing key but points at the line of
        // the one given. With neither, deviceCredentials stays false.
        if (hasUser != hasFile) {
            error(hasUser ? "devices.password_file" : "devices.user",
                  hasUser ? t->get("user") : t->get("password_file"),
                  "user and password_file go together");
        } else if (hasUser) {
            if (config.deviceUser.empty()) error("devices.user", t->get("user"), "is empty");
            // Becomes true only when a password was really read, so the flag implies a non-empty
            // devicePassword.
            config.deviceCredentials = readSecretFile("devices.password_file",
                                                      t->get("password_file"), file,
                                                      config.devicePassword);
        }
    }

    void readListen(const toml::table& t, SConfig& config)
    {
        const toml::node* node = t.get("listen");
        if (!node) return;
        // Addresses in the file replace the default from load(), they do not add to it.
        config.listen.clear();
        std::vector<const toml::node*> items;
        // A single string and a list are brought to the same form, so one loop checks both. An
        // empty list is a fault, as it would leave nothing to listen on.
        if (node->is_array()) {
            for (auto&& item : *node->as_array()) items.push_back(&item);
            if (items.empty()) error("http.listen", node, "needs at least one address");
        } else {
            items.push_back(node);
        }
        for (const toml::node* item : items) {
            auto text = item->value_exact<std::string>();
            SListenAddress address;
            // Each bad entry is reported at its own line, and the entries after it are still read.
            if (!text || !parseListenAddress(*text, address))
                error("http.listen", item, "must be \"host:port\" or a list of them");
            else
                config.listen.push_back(address);
        }
    }

    void readHttp(const toml::table& root, SConfig& config)
    {
        const toml::table* t = section(root, "http");
        if (!t) return;
        checkKeys(*t, "http.", {"listen", "tls_cert", "tls_key", "metrics_public", "web_root",
                                "max_streams_per_token", "max_streams_per_source"});
        readListen(*t, config);
        std::string cert, key;
        get(*t, "http.", "tls_cert", cert);
        get(*t, "http.", "tls_key", key);
        // Each fault points at the line of the key that has it: the one given, when the
        // other is missing.
        if (cert.empty() != key.empty())
            error(cert.empty() ? "http.tls_cert" : "http.tls_key",
                  cert.empty() ? t->get("tls_key") : t->get("tls_cert"),
                  "tls_cert and tls_key go together");
        config.tlsCert = resolve(cert);
        config.tlsKey = resolve(key);
        // Both files are opened and closed again just to report an unreadable path at load; their
        // contents are not looked at here. A path left out is skipped.
        for (const auto& [name, path] : {std::pair{"tls_cert", config.tlsCert},
                                         std::pair{"tls_key", config.tlsKey}}) {
            if (path.empty()) continue;
            std::string why;
            int fd = openRegular(path, why);
            if (fd < 0) error(std::string("http.") + name, t->get(name), why);
            else ::close(fd);
        }
        get(*t, "http.", "metrics_public", config.metricsPublic);
        std::string web;
        // An explicit "" replaces the default directory with an empty path, because resolve()
        // leaves it empty.
        if (get(*t, "http.", "web_root", web)) config.webRoot = resolve(web);
        readCap(*t, "max_streams_per_token", config.maxStreamsPerToken);
        readCap(*t, "max_streams_per_source", config.maxStreamsPerSource);
    }

    // value comes in as the default and goes out as the setting; an absent key leaves it as it
    // was.
    void readCap(const toml::table& t, const char* key, int& value)
    {
        int64_t cap = value;
        if (get(t, "http.", key, cap) && (cap < 1 || cap > nMaxStreamCap))
            error(std::string("http.") + key, t.get(key), "must be 1 to 1000000");
        value = static_cast<int>(cap);
    }

    void readTelemetry(const toml::table& root, SConfig& config)
    {
        const toml::table* t = section(root, "telemetry");
        if (!t) return;
        checkKeys(*t, "telemetry.", {"interval_s"});
        double interval = config.telemetryIntervalS;
        // Written as "not within" because TOML allows nan: every comparison with nan is false, so
        // this form refuses it, while "below 1 or above 3600" would let it through.
        if (getNumber(*t, "telemetry.", "interval_s", interval) &&
            !(interval >= 1 && interval <= 3600))
            error("telemetry.interval_s", t->get("interval_s"), "must be 1 to 3600 seconds");
        config.telemetryIntervalS = interval;
    }

    // A non-null result holds tables only, which is why the callers dereference as_table() without
    // a check. An absent key gives null without an error.
    const toml::array* arrayOfTables(const toml::table& root, const char* name)
    {
        const toml::node* node = root.get(name);
        if (!node) return nullptr;
        if (!node->is_array_of_tables()) {
            error(name, node, std::string("must be [[") + name + "]] tables");
            return nullptr;
        }
        return node->as_array();
    }

    // Two digits make one byte, in either case: "a3" gives 10, then 10 * 16 + 3 = 163. The length
    // is checked first, so each substr yields exactly two characters. On false, hash may be partly
    // filled.
    static bool parseHash(const std::string& text, std::array<unsigned char, 32>& hash)
    {
        if (text.size() != 64) return false;
        for (std::size_t i = 0; i < 32; ++i) {
            int value = 0;
            for (char c : text.substr(2 * i, 2)) {
                int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                        : -1;
                if (digit < 0) return false;
                value = value * 16 + digit;
            }
            hash[i] = static_cast<unsigned char>(value);
        }
        return true;
    }

    void readTokens(const toml::table& root, SConfig& config)
    {
        const toml::array* list = arrayOfTables(root, "tokens");
        if (!list) return;
        std::set<std::string> names;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::table& t = *list->get(i)->as_table();
            // Counted from 1, so the first [[tokens]] table in the file is "tokens[1]".
            std::string prefix = "tokens[" + std::to_string(i + 1) + "].";
            checkKeys(t, prefix, {"name", "role", "sha256"});
            STokenEntry entry;
            std::string role, hash;
            // An absent and an empty name get the same error. A name of the wrong type gets two,
            // one from get() and this one.
            if (!get(t, prefix, "name", entry.name) || entry.name.empty())
                error(prefix + "name", &t, "is required");
            else if (!names.insert(entry.name).second)
                error(prefix + "name", t.get("name"), "is used twice");
            // The error points at the key's own line when the key is there, else at the table's.
            // The role is dereferenced only in the branch where parseRole() gave one.
            if (!get(t, prefix, "role", role) || !parseRole(role))
                error(prefix + "role", t.get("role") ? t.get("role") : &t,
                      "must be \"viewer\", \"operator\" or \"admin\"");
            else
                entry.role = *parseRole(role);
            if (!get(t, prefix, "sha256", hash) || !parseHash(hash, entry.hash))
                error(prefix + "sha256", t.get("sha256") ? t.get("sha256") : &t,
                      "must be 64 hex digits (pdulinkd --hash-token makes one)");
            // Added even when faulty, since the recorded error already makes load() return false.
            config.tokens.push_back(entry);
        }
    }

    void readOutlets(const toml::table& root, SConfig& config)
    {
        const toml::array* list = arrayOfTables(root, "outlets");
        if (!list) return;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::table& t = *list->get(i)->as_table();
            std::string prefix = "outlets[" + std::to_string(i + 1) + "].";
            checkKeys(t, prefix, {"device", "outlet", "name", "protected"});
            SOutletEntry entry;
            requireId(t, prefix, "device", entry.device);
            int64_t outlet = 0;
            // The range is checked while the number is still 64 bits wide, so a huge value cannot
            // shrink into 1 to 8 by the cast below.
            if (!get(t, prefix, "outlet", outlet) || outlet < 1 || outlet > 8)
                error(prefix + "outlet", t.get("outlet") ? t.get("outlet") : &t,
                      "must be 1 to 8");
            entry.outlet = static_cast<int>(outlet);
            get(t, prefix, "name", entry.name);
            get(t, prefix, "protected", entry.protect);
            // name and protected are optional; without them the entry keeps "" and false.
            config.outlets.push_back(entry);
        }
    }

    void readCredentials(const toml::table& root, SConfig& config)
    {
        const toml::array* list = arrayOfTables(root, "device_credentials");
        if (!list) return;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::table& t = *list->get(i)->as_table();
            std::string prefix = "device_credentials[" + std::to_string(i + 1) + "].";
            checkKeys(t, prefix, {"id", "user", "password_file"});
            SDeviceCredential entry;
            std::string file;
            requireId(t, prefix, "id", entry.id);
            if (!get(t, prefix, "user", entry.user) || entry.user.empty())
                error(prefix + "user", t.get("user") ? t.get("user") : &t, "is required");
            // Only the absence of the key is handled here; readSecretFile() reports its own
            // faults, such as an unreadable file or an empty first line, under the same key.
            if (!get(t, prefix, "password_file", file))
                error(prefix + "password_file", &t, "is required");
            else
                readSecretFile(prefix + "password_file", t.get("password_file"), file,
                               entry.password);
            config.deviceCredentialList.push_back(entry);
        }
    }

    void readCluster(const toml::table& root, SConfig& config)
    {
        const toml::table* t = section(root, "cluster");
        if (!t) return;
        checkKeys(*t, "cluster.", {"nats", "node", "site"});
        SClusterConfig& c = config.cluster;
        // Set as soon as the section exists, whether or not its keys turn out right.
        c.present = true;
        const toml::node* nats = t->get("nats");
        // The order matters: as_array() is used only once the node is known to exist and to be an
        // array.
        if (!nats || !nats->is_array() || nats->as_array()->empty())
            error("cluster.nats", nats ? nats : t, "must list at least one \"nats://host:port\"");
        else
            for (auto&& item : *nats->as_array()) {
                auto url = item.value_exact<std::string>();
                if (!url || url->rfind("nats://", 0) != 0)
                    error("cluster.nats", &item, "must be \"nats://host:port\"");
                else
                    c.nats.push_back(*url);
            }
        // The pairs hold pointers into the config, so the loop fills c.node and c.site directly.
        // Both keys are required.
        for (auto [key, field] : {std::pair{"node", &c.node}, std::pair{"site", &c.site}}) {
            // Dots are refused on top of the device identifier rule. An absent key stops at get(),
            // so the empty default is not tested further.
            if (!get(*t, "cluster.", key, *field) || checkDeviceId(*field) != PDU_OK ||
                field->find('.') != std::string::npos)
                error(std::string("cluster.") + key, t->get(key) ? t->get(key) : t,
                      "must be a name without dots");
        }
    }

    // A number key of [state] within [min, max]; message says so with the unit.
    void readBounded(const toml::table& t, const char* key, double min, double max,
                     const char* message, double& value)
    {
        // The same "not within" form as for the telemetry interval, so nan is refused here too.
        // Both bounds are allowed values.
        if (getNumber(t, "state.", key, value) && !(value >= min && value <= max))
            error(std::string("state.") + key, t.get(key), message);
    }

    void readState(const toml::table& root, SConfig& config)
    {
        const toml::table* t = section(root, "state");
        if (!t) return;
        checkKeys(*t, "state.", {"path", "audit_days", "history_hours", "resume_grace_s"});
        SStateConfig& s = config.state;
        std::string path;
        if (get(*t, "state.", "path", path)) {
            // "" keeps the state in memory only, by choice.
            if (!path.empty() && path.back() == '/')
                error("state.path", t->get("path"), "must name a file, or be \"\"");
            // resolve() leaves "" as it is, so the choice of memory only is kept. pathSet goes
            // with it, and stays false when the key is absent or not a string.
            s.path = resolve(path);
            s.pathSet = true;
        }
        readBounded(*t, "audit_days", 1, 36500, "must be 1 to 36500 days", s.auditDays);
        readBounded(*t, "history_hours", 0, 8760, "must be 0 to 8760 hours", s.historyHours);
        readBounded(*t, "resume_grace_s", 0, 86400, "must be 0 to 86400 seconds",
                    s.resumeGraceS);
    }

    std::string m_sDir;
    std::vector<SConfigError>& m_errors;
};

}  // namespace

CConfigLoader::CConfigLoader(std::string defaultWebRoot)
    : m_sDefaultWebRoot(std::move(defaultWebRoot))
{
}

bool CConfigLoader::load(const std::string& path, SConfig& config)
{
    // Errors and config both start afresh, so one loader can load again without leftovers from an
    // earlier file.
    m_errors.clear();
    config = SConfig{};
    config.path = path;
    config.webRoot = m_sDefaultWebRoot;
    config.chartJs = "/usr/share/javascript/chart.js/chart.min.js";
    // Without http.listen the daemon's address is on the loopback interface only.
    config.listen = {{"127.0.0.1", 8080}};
    // "/etc/pdulinkd.toml" gives "/etc" and "pdulinkd.toml" gives "."; for "/pdulinkd.toml" the
    // part before the slash is empty, and the next line makes it "/".
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        // A syntax error belongs to no key, so the key is left empty. No section is read after it,
        // and the config holds just the defaults.
        m_errors.push_back({"", static_cast<int>(e.source().begin.line),
                            std::string(e.description())});
        return false;
    }
    CReader(dir, m_errors).read(root, config);
    return m_errors.empty();
}

// Splits "host:port" at the last colon, so an IPv6 host in brackets keeps its own colons:
// "[::1]:8080" gives host "::1" and port 8080. The address is written only on success, and port 0
// is accepted.
bool parseListenAddress(const std::string& text, SListenAddress& address)
{
    std::size_t colon = text.rfind(':');
    // Neither side may be empty: ":8080" and "localhost:" are both refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // The size check refuses "[]", which has no host between its brackets.
        if (host.back() != ']' || host.size() < 3) return false;
        host = host.substr(1, host.size() - 2);
    }
    int port = 0;
    for (char c : text.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        port = port * 10 + (c - '0');
        // Checked after each digit, so a long run of digits cannot overflow: port is at most 65535
        // before a step and 655359 after it.
        if (port > 65535) return false;
    }
    address = {host, port};
    return true;
}

}  // namespace pdulinkd
