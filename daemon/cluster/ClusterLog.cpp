#include "ClusterLog.h"

#include <iostream>
#include <mutex>

namespace pdulinkd {

void clusterLog(const std::string& text)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << "pdulinkd: cluster: " << text << std::endl;
}

}  // namespace pdulinkd
