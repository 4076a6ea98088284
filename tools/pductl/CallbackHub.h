#ifndef PDUCTL_CALLBACKHUB_H
#define PDUCTL_CALLBACKHUB_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CRender;

// Where the library's callbacks land. The library calls plain C functions on its device
// threads and passes no context, so the hub is a process-wide object that is never destroyed:
// it renders each callback through the render set at start, prints it through the console and
// counts it, so that a script can wait for the callbacks it expects ("follow dev-01 2").
class CCallbackHub {
public:
    static CCallbackHub& Get();

    // Set once, before the service starts and so before any callback can run; the render
    // then lives as long as the hub.
    void setRender(std::unique_ptr<const CRender> render);
    const CRender& render() const { return *m_pRender; }

    static void onTelemetry(const char* id, const char* text, int length);
    static void onWarning(const char* id, const char* text, int length);
    static void onEvent(const char* id, const char* text, int length);

    // Callbacks counted so far: telemetry and warnings under the device identifier, presence
    // events under sEventKey.
    int received(const std::string& key);
    // Waits until `target` callbacks were counted under key; false when the time ran out.
    bool waitFor(const std::string& key, int target, std::chrono::milliseconds timeout);

    static const char* const sEventKey;

private:
    CCallbackHub() = default;
    void deliver(const std::string& key, const std::string& text);
    static std::string textOf(const char* text, int length);

    std::unique_ptr<const CRender> m_pRender;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::map<std::string, int> m_mapCount;
};

#endif
