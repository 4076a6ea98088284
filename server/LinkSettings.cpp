/*
 * Keeps one process-wide settings value behind a mutex and hands out whole copies, so no reader
 * sees a half-written mix.
 */
#include "LinkSettings.h"

#include <mutex>

namespace {
std::mutex g_mtxSettings;
CLinkSettings g_settings;  // guarded by g_mtxSettings
}  // namespace

CLinkSettings CLinkSettings::Get()
{
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    return g_settings;
}

void CLinkSettings::Set(const CLinkSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    g_settings = settings;
}
