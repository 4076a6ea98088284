#ifndef PDULINKD_CLUSTER_CALLBACKGUARD_H
#define PDULINKD_CLUSTER_CALLBACKGUARD_H

#include <exception>

namespace pdulinkd {

// The last line of defence where libnats (or a bucket watch's thread) calls into this node:
// an exception that left a libnats thread would end the process, and every node of a site
// reads the same messages, so one message that made a handler throw would end them all. What
// a handler throws is logged, at most a burst of 10 lines and then one a second, and goes no
// further:
//   level=error event=bus_callback_failed callback=event error="..." suppressed=0
// The bus codec refuses bad input without throwing; this catches what it did not foresee.
//   static void onMessage(..., void* closure) { CCallbackGuard::run("event", [&] { ... }); }
class CCallbackGuard {
public:
    template <class F>
    static void run(const char* sCallback, F&& body) noexcept
    {
        try {
            body();
        } catch (const std::exception& e) {
            failed(sCallback, e.what());
        } catch (...) {
            failed(sCallback, "an exception of unknown type");
        }
    }

private:
    static void failed(const char* sCallback, const char* sWhat) noexcept;
};

}  // namespace pdulinkd

#endif
