// The exported functions: each forwards to the device manager and returns its result unchanged.
#include <cstring>

#include "DeviceEvents.h"
#include "Identity.h"
#include "OutletEvents.h"
#include "PduMan.h"
#include "pdulink.h"

namespace {
// An array rather than a pointer, so that sizeof sees the text: 8 bytes with the terminating NUL,
// which makes nVersionLen 7.
const char sVersion[] = "1.0.0.1";
constexpr int nVersionLen = sizeof(sVersion) - 1;

// Runs `call` on the manager; once the manager is gone (the library is being unloaded), a late
// call fails instead of creating a new one.
template <class Call>
int withManager(Call&& call)
{
    CPduMan* manager = CPduMan::GetInstance();
    // Both branches are int, so a callable returns an int. pdu_get_port therefore hands
    // PDU_E_EXCEPTION back in the place of a port number.
    return manager ? call(*manager) : PDU_E_EXCEPTION;
}
}  // namespace

extern "C" {

PDU_API int pdu_startsrv(int port)
{
    // Capturing by reference is enough, because withManager runs the lambda before it returns,
    // while the parameters still exist.
    return withManager([&](CPduMan& m) { return m.startsrv(port); });
}

PDU_API int pdu_get_port(void)
{
    return withManager([](CPduMan& m) { return m.port(); });
}

PDU_API void pdu_stopsrv(void)
{
    // The lambda returns PDU_OK only because withManager needs an int. The result is dropped, so a
    // caller cannot tell a stop from a manager that was already gone.
    withManager([](CPduMan& m) {
        m.stopsrv();
        return PDU_OK;
    });
}

PDU_API int pdu_get_device_list(char* buffer, int* length)
{
    return withManager([&](CPduMan& m) { return m.get_device_list(buffer, length); });
}

PDU_API int pdu_set_switch(const char* id, const int* outlets, int action)
{
    return withManager([&](CPduMan& m) { return m.set_switch(id, outlets, action); });
}

PDU_API int pdu_get_switch(const char* id, int* outlets)
{
    return withManager([&](CPduMan& m) { return m.get_switch(id, outlets); });
}

PDU_API int pdu_get_pvc_block(const char* id, char* buffer, int* length)
{
    return withManager([&](CPduMan& m) { return m.get_pvc_block(id, buffer, length); });
}

PDU_API int pdu_get_pvc_noblock(const char* id, pdu_callback_t callback)
{
    return withManager([&](CPduMan& m) { return m.get_pvc_noblock(id, callback); });
}

PDU_API int pdu_set_log(int on)
{
    return withManager([&](CPduMan& m) { return m.set_log(on); });
}

PDU_API int pdu_get_version(char* buffer, int length)
{
    // The comparison is signed, so a negative length fails as well. A length of exactly 7 passes.
    if (!buffer || length < nVersionLen) return PDU_E_BUFFER;
    // Copies the 7 characters without a NUL; whatever follows them in the buffer stays as it was.
    std::memcpy(buffer, sVersion, nVersionLen);
    return PDU_OK;
}

PDU_API int pdu_set_device_credentials(const char* user, const char* password)
{
    return withManager([&](CPduMan& m) { return m.set_device_credentials(user, password); });
}

PDU_API int pdu_set_event_callback(pdu_callback_t callback)
{
    // The callback belongs to the class, not to the manager, so setting it neither creates nor
    // needs one.
    CDeviceEvents::SetCallBack(callback);
    return PDU_OK;
}

PDU_API int pdu_disconnect(const char* id)
{
    return withManager([&](CPduMan& m) { return m.disconnect(id); });
}

PDU_API int pdu_add_device_credentials(const char* id, const char* user, const char* password)
{
    return withManager([&](CPduMan& m) { return m.add_device_credentials(id, user, password); });
}

PDU_API int pdu_set_outlet_callback(pdu_callback_t callback)
{
    COutletEvents::SetCallBack(callback);
    return PDU_OK;
}

PDU_API int pdu_check_id(const char* id)
{
    // Null is turned away before CheckId, whose result code is returned as it is.
    return id ? CIdentity::CheckId(id) : PDU_E_NULL_ARG;
}

}  // extern "C"

PDU_API int pdu_set_war_callback(const char* id, pdu_callback_t callback)
{
    return withManager([&](CPduMan& m) { return m.set_war_callback(id, callback); });
}
