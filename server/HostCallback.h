#ifndef PDULINK_SERVER_HOSTCALLBACK_H
#define PDULINK_SERVER_HOSTCALLBACK_H

#include <string>

#include <json/value.h>

#include "Guarded.h"
#include "Identity.h"
#include "JsonWriter.h"
#include "pdulink.h"

// Hands one event to a host callback of the process (presence, outlet changes), on a
// connection's thread, outside every library lock. Those threads may be on their way out:
// nothing that goes wrong while the event is built or rendered may end them, so the library's
// catch ladder takes it and logs it under `source`. `build` returns the event's Json::Value.
template <class Build>
void CallHost(pdu_callback_t callback, const char* source, const std::string& id, Build&& build)
{
    if (!callback) return;
    guarded(source, __func__, __LINE__, -5, -6, [&] {
        const std::string text = CJsonWriter::write(build());
        const std::string shownId = CIdentity::ToUtf8(id);
        callback(shownId.c_str(), text.c_str(), static_cast<int>(text.size()));
        return 0;
    });
}

#endif
