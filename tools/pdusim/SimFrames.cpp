/*
 * Builds the text a simulated device sends. Login, Confirmation, IoState and Warning compose
 * bodies of blank-separated key='value' items; Wrap turns a body into a complete frame, and Split
 * cuts a frame for delivery in pieces. Values go in as given, without escaping, so a caller must
 * keep quotes and blanks out of them.
 */
#include "SimFrames.h"

#include "PubFun.h"

namespace {
// A device has eight outlets; its reports say so in "total".
constexpr int nOutlets = 8;

std::string item(const std::string& key, const std::string& value)
{
    return " " + key + "='" + value + "'";
}
}  // namespace

std::string CSimFrames::Wrap(const std::string& body, bool bBadChecksum)
{
    std::string text = body;
    std::string frame;
    CPubFun::MakePackage(text, frame);
    if (bBadChecksum) {
        // "... check='<sum>' END": the digits sit between the last "='" and "' END".
        std::string::size_type nFrom = frame.rfind(sCheckMark) + sCheckMark.size() + 1;
        std::string::size_type nTo = frame.rfind("'");
        // Modulo 256 a sum of 255 turns into 0, so the wrong value still looks like a one-byte
        // sum.
        int nWrong = (CPubFun::CalcCheck(body) + 1) % 256;
        frame.replace(nFrom, nTo - nFrom, std::to_string(nWrong));
    }
    return frame + "\n";
}

std::vector<std::string> CSimFrames::Split(const std::string& frame)
{
    // Fifty bytes give a step of 16 and pieces of 16, 16 and 18; forty-seven give 23 and 24. The
    // last piece takes the remainder, so no byte is lost.
    std::size_t nPieces = frame.size() >= 48 ? 3 : 2;
    std::size_t nStep = frame.size() / nPieces;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i + 1 < nPieces; ++i) pieces.push_back(frame.substr(i * nStep, nStep));
    pieces.push_back(frame.substr((nPieces - 1) * nStep));
    return pieces;
}

std::string CSimFrames::Login(const std::string& id, const std::string& type,
                              const std::string& device, const std::string& user,
                              const std::string& password)
{
    return "login" + item("id", id) + item("type", type) + item("device", device) +
           item("user", user) + item("password", password);
}

std::string CSimFrames::Confirmation(const std::string& command, int nMask)
{
    return command + item("io", std::to_string(nMask));
}

std::string CSimFrames::IoState(int nOnMask)
{
    return "iostate" + item("total", std::to_string(nOutlets)) +
           item("io8", std::to_string(nOnMask));
}

std::string CSimFrames::Warning(char cCode, const Items& items)
{
    std::string body = std::string("warnning ") + cCode;
    for (const auto& [key, value] : items) body += item(key, value);
    return body;
}
