/*
 * Turns the bound addresses into a line of text and a JSON document, and puts the latter on disk.
 * Both come from the same members, so they agree; writeFile builds the JSON itself and needs no
 * earlier call.
 */
#include "ReadyReport.h"

#include <unistd.h>

#include <cstdio>

#include <json/json.h>

namespace pdulinkd {

namespace {

std::string hostPort(const SListenAddress& a)
{
    // A colon in the host means IPv6, which needs brackets to keep the port apart: "::1" with 8080
    // becomes "[::1]:8080".
    bool v6 = a.host.find(':') != std::string::npos;
    return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

Json::Value addressJson(const SListenAddress& a)
{
    Json::Value v(Json::objectValue);
    v["host"] = a.host;
    v["port"] = a.port;
    return v;
}

}  // namespace

std::string CReadyReport::line() const
{
    std::string http;
    for (const SListenAddress& a : m_http) http += (http.empty() ? "" : ",") + hostPort(a);
    return "pdulinkd: listening http=" + http + " devices=" + hostPort(m_devices);
}

std::string CReadyReport::json() const
{
    Json::Value root(Json::objectValue);
    root["pid"] = static_cast<Json::Int64>(getpid());
    root["http"] = Json::Value(Json::arrayValue);
    for (const SListenAddress& a : m_http) root["http"].append(addressJson(a));
    root["devices"] = addressJson(m_devices);
    Json::StreamWriterBuilder builder;
    // An empty indentation keeps the document on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, root) + "\n";
}

bool CReadyReport::writeFile(const std::string& path) const
{
    // A reader polling for the file never sees half of it: the rename is the moment it appears.
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    std::string text = json();
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The call stands left of ok, so that flush, sync and above all fclose run even after an
    // earlier step failed.
    ok = (std::fflush(file) == 0) && ok;
    // The data is on disk before the rename, so a crash cannot leave the final name on an
    // incomplete file.
    ok = (fsync(fileno(file)) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

}  // namespace pdulinkd
