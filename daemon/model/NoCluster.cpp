#include "ClusterHook.h"

namespace pdulinkd {

// This build has no cluster: pdulinkd runs alone.
std::unique_ptr<IClusterHook> makeClusterHook()
{
    return nullptr;
}

}  // namespace pdulinkd
