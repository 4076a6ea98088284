#ifndef PDULINK_SERVER_WARNCHANNEL_H
#define PDULINK_SERVER_WARNCHANNEL_H

#include <atomic>
#include <string>

#include "PubFun.h"
#include "pdulink.h"

// The warnings of one device connection. A device reports alarms on its own in warning frames;
// each is parsed and handed to the host's warning callback as a JSON object of strings, on the
// connection's thread. Warnings are one-way: the device gets no reply, and the library forwards
// the type and the items without interpreting them.
//
// The host registers the callback (any thread) while the device is logged in; it lasts as long
// as the connection, a later registration replaces it, and a device that reconnects starts
// without one. Until then warnings are parsed, logged and reach no one.
class CWarnChannel {
public:
    // Any thread; always 0.
    int SetWarCallBack(pdu_callback_t callback);

    // Connection thread: each line of text is one warning frame, handled in order. id is the
    // device identifier the callback receives.
    void DealWithWarnning(std::string text, const std::string& id);
    // Connection thread: renders one parsed warning, logs it and hands it to the callback, if
    // any. A failed parse still gets here with what it read ({"warnning_type":""} at least).
    int ParseWarnningInfo(const std::string& type, const FieldMap& fields, const std::string& id);

private:
    std::atomic<pdu_callback_t> m_pWarCallBack{nullptr};
};

#endif
