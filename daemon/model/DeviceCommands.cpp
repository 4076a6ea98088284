/*
 * Names command results and turns a command that reports through a callback into a call that
 * waits. switchAndWait() hands switchOutlets() to runAndWait(), which sleeps until the callback
 * fills a shared slot or deadline.heardBy() passes.
 */
#include "DeviceCommands.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pdulinkd {

const char* resultName(SCommandResult::EKind kind)
{
    switch (kind) {
    case SCommandResult::EKind::ok: return "ok";
    case SCommandResult::EKind::not_found: return "not_found";
    case SCommandResult::EKind::offline: return "offline";
    case SCommandResult::EKind::timeout: return "timeout";
    case SCommandResult::EKind::busy: return "busy";
    case SCommandResult::EKind::error: return "error";
    }
    // A value outside the enum, as a cast can make, ends here.
    return "error";
}

SCommandResult IDeviceCommands::switchAndWait(const std::string& id, int mask, bool on,
                                              SDeadline deadline)
{
    return runAndWait([&](Done done) { switchOutlets(id, mask, on, deadline, std::move(done)); },
                      deadline);
}

SCommandResult runAndWait(const std::function<void(IDeviceCommands::Done)>& start,
                          SDeadline deadline)
{
    // Shared with done, which may run after this wait gave up.
    struct SSlot {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        SCommandResult result;
    };
    auto slot = std::make_shared<SSlot>();
    // The slot's mutex is not held here, since done may run inside start(), on this thread, and
    // would block on it.
    start([slot](const SCommandResult& r) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->result = r;
            slot->done = true;
        }
        slot->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(slot->mutex);
    // With heardBy() already past, the wait time is negative, yet the predicate is still checked,
    // so a result that is there is returned.
    if (!slot->cv.wait_for(lock, std::chrono::duration<double>(deadline.heardBy() - nowMono()),
                           [&] { return slot->done; }))
        return {SCommandResult::EKind::timeout, -8, "no answer came in time", true};
    return slot->result;
}

}  // namespace pdulinkd
