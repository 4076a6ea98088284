/*
 * Runs a fake device's command loop on its own thread. The constructor completes the login on the
 * caller's thread before the worker starts, so the two don't compete for the login answer. From
 * then on serve reads frames, replies and counts them, and reset ends the loop.
 */
#include "AnsweringDevice.h"

#include <stdexcept>

CAnsweringDevice::CAnsweringDevice(std::uint16_t port, const std::string& id, bool bAnswer)
    : m_device(port), m_bAnswer(bAnswer)
{
    if (m_device.Login(id) != "Login Successful")
        throw std::runtime_error("login of " + id + " not answered");
    m_thread = std::thread([this] { serve(); });
}

CAnsweringDevice::~CAnsweringDevice() { reset(); }

void CAnsweringDevice::serve()
{
    while (!m_bStop && !m_device.PeerClosed()) {
        std::string frame = m_device.ReadFrame(std::chrono::milliseconds(50));
        if (frame.empty()) continue;
        auto check = frame.rfind(" check=");
        // Skips the 6 characters of "START ": in "START PVC_get check='136' END" check is 13, so
        // substr(6, 7) gives "PVC_get".
        std::string body = frame.substr(6, check - 6);
        try {
            if (m_bAnswer && (body.rfind("open ", 0) == 0 || body.rfind("close ", 0) == 0))
                m_device.SendFrame(body);
            if (m_bAnswer && body == "PVC_get") answerTelemetryRequest();
        } catch (const std::runtime_error&) {
            return;  // the library closed the connection meanwhile
        }
        {
            // Counting under the mutex keeps waitCommands from missing the wake-up between its
            // test and its sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nCommands;
        }
        m_cv.notify_all();
    }
}

void CAnsweringDevice::answerTelemetry(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sTelemetry = body;
}

void CAnsweringDevice::answerTelemetryRequest()
{
    std::string body;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        body = m_sTelemetry;
    }
    if (!body.empty()) m_device.SendFrame(body);
}

bool CAnsweringDevice::waitCommands(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_nCommands >= n; });
}

void CAnsweringDevice::reset()
{
    m_bStop = true;
    // The join comes first because the thread still uses the socket.
    if (m_thread.joinable()) m_thread.join();
    m_device.Reset();
}
