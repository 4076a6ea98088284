#ifndef PDULINK_SERVER_DEVICEOWNER_H
#define PDULINK_SERVER_DEVICEOWNER_H

#include <memory>
#include <string>
#include <vector>

class CDeviceConnection;

// An offline event that its emitter sends once it holds no lock.
struct COfflineNote {
    std::string sId;
    std::string sIp;
    const char* reason;
};

// What a device connection needs from whoever keeps the map of logged-in devices: the only way
// the server reaches up a layer. The manager implements it; the listener hands it to every
// connection it accepts, as it hands them its registry and credentials. Called on connection
// threads, never with a connection's own locks held.
class IDeviceOwner {
public:
    // False once the service is stopping: a receive loop ends at its next turn.
    virtual bool running() const = 0;
    // An accepted login registers its connection under its identifier; false and nothing
    // registered while the service is stopped. `offline` receives the ends the host is to hear
    // of before this login's online event; the earlier end of the same identifier has been
    // reported, or a bounded wait for it has passed, when this returns.
    virtual bool enter(const std::shared_ptr<CDeviceConnection>& connection,
                       std::vector<COfflineNote>& offline) = 0;
    // The end of a connection: no entry refers to it any more, and the host has heard of its
    // end with `reason` unless it had heard already.
    virtual void leave(const CDeviceConnection* connection, const char* reason) = 0;
    // An accepted login that waits for a device slot: the other connection registered under id,
    // which the login is about to replace, is closed now so that its slot comes free.
    virtual void displace(const std::string& id, const CDeviceConnection* login) = 0;

protected:
    ~IDeviceOwner() = default;
};

#endif
