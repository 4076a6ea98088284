#ifndef PDULINKD_JOB_RESUME_H
#define PDULINKD_JOB_RESUME_H

#include <cstddef>

#include "Job.h"

namespace pdulinkd {

// How a job that a restart found unfinished goes on. A step whose time passed while the
// service was down runs at once when that was at most `grace` seconds ago and its device is
// online (waiting for the device until then); later, it is missed and the job fails with
// reason "missed". A cycle's on step is the exception: once the off step was sent the outlet
// may be off, the harm a cycle exists to avoid, so the on step runs whenever the device is
// back within the grace of the restart. A step found running (its end was never heard) runs
// again: switching an outlet to the state it already has changes nothing.
//
//   step state at start      -> what happens
//   pending, at > now        -> runs at its time (device online by at + grace)
//   pending, at + grace >= now -> runs once the device is online, until at + grace
//   pending, at + grace < now  -> failed "missed", the job with it
//   running                  -> pending, as above
//   cycle off running, missed -> off failed "missed"; the on step runs as after a done off
//   cycle on (off sent)      -> runs once the device is online, until max(at, restart) + grace
class CJobResume {
public:
    CJobResume(double restartedAt, double graceS) : m_restartedAt(restartedAt), m_graceS(graceS)
    {
    }

    // The job as it goes on from the restart (steps reset as the table says).
    void prepare(SJob& job) const;
    // The latest Unix time the job's step `index` may start.
    double lastStart(const SJob& job, std::size_t index) const;
    // Marks step index and the job missed; later steps are cancelled.
    static void miss(SJob& job, std::size_t index, double now);

private:
    double m_restartedAt;
    double m_graceS;
};

}  // namespace pdulinkd

#endif
