/*
 * Serves the dashboard's files from disk. handleRequest asks resolve for a file path, reads the
 * whole file into memory and sends it with a type taken from its extension. Whatever resolve turns
 * down comes back as an empty string and is answered 404, so a client can't tell a refused path
 * from an absent file.
 */
#include "StaticHandler.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "HttpReply.h"

namespace pdulinkd {

namespace {

std::string realPath(const std::string& path)
{
    // realpath follows symbolic links and fails for a path that doesn't exist; both cases of
    // failure and absence give "".
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool regularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string CStaticHandler::contentType(const std::string& path)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},          {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},  {".map", "application/json"},
    };
    // The comparison is case-sensitive, so "logo.PNG" falls through to application/octet-stream.
    for (const auto& [ext, type] : types) {
        std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
            return type;
    }
    return "application/octet-stream";
}

std::string CStaticHandler::resolve() const
{
    const auto& s = m_route.segments;
    // This one path is served from the configured location, which may lie outside the web root, so
    // the root checks below don't apply to it.
    if (s.size() == 2 && s[0] == "vendor" && s[1] == "chart.min.js")
        return regularFile(m_sChartJs) ? m_sChartJs : std::string();
    std::string root = realPath(m_sWebRoot);
    if (root.empty() || !m_route.fileSafe) return {};
    std::string path = root;
    for (const std::string& segment : s) {
        // Names with a leading dot are refused even inside the root, so hidden files such as
        // ".git" are not served.
        if (segment.empty() || segment[0] == '.') return {};
        path += "/" + segment;
    }
    if (s.empty()) path += "/index.html";
    std::string real = realPath(path);
    // The slash is part of the comparison: with root "/srv/web", 9 characters are compared, and
    // "/srv/web2/x" fails. As real has its links resolved, a link that points out of the root
    // fails too.
    if (real.empty() || real.compare(0, root.size() + 1, root + "/") != 0 || !regularFile(real))
        return {};
    return real;
}

void CStaticHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response)
{
    std::string path = resolve();
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) return CHttpReply::error(response, 404, "not_found", "no such file");
    std::ostringstream body;
    body << in.rdbuf();
    std::string text = body.str();
    response.setContentType(contentType(path));
    // Keeps browsers to the declared type instead of guessing one from the content.
    response.set("X-Content-Type-Options", "nosniff");
    // A browser may store the file but must revalidate it before reuse.
    response.set("Cache-Control", "no-cache");
    if (request.getMethod() == "HEAD") {
        // HEAD reports the length that GET would send, without the body.
        response.setContentLength(static_cast<std::streamsize>(text.size()));
        response.send();
        return;
    }
    response.sendBuffer(text.data(), text.size());
}

}  // namespace pdulinkd
