// A Windows console program that drives the Win32 serial routines step by
// step and prints one line "<step> <result>" per step, for a test on the
// build machine to check. It carries on after a failed step so that the
// whole run can be read at once. Free of Qt.
//
//   serialcheck exchange PORT BAUDCODE MODE HEXFRAME
//       open, set the line, send the frame and print the reply
//       ("reply 01 03 ..."), try a second open from another object, close
//   serialcheck silent PORT
//       open at 9600 8N1 and read once from a line where nothing comes
//   serialcheck stalled-write PORT TIMEOUT_MS BYTES
//       write BYTES to a line that takes nothing more after its buffer

#include "serial/win32serial.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t Baud9600 = 12;
constexpr int32_t Mode8N1 = LineCode::Bits8;
constexpr DWORD ReplyWaitMs = 3000;
constexpr DWORD QuietAfterReplyMs = 200;

void report(const char *step, long long result)
{
    std::printf("%s %lld\n", step, result);
    std::fflush(stdout);
}

std::vector<char> bytesOfHex(const std::string &text)
{
    std::vector<char> bytes;
    for (size_t at = 0; at + 1 < text.size();) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        bytes.push_back(static_cast<char>(std::strtol(text.substr(at, 2).c_str(), nullptr, 16)));
        at += 2;
    }
    return bytes;
}

std::string hexOfBytes(const std::vector<char> &bytes)
{
    std::string text;
    char token[4];
    for (char byte : bytes) {
        std::snprintf(token, sizeof(token), "%02X", static_cast<unsigned char>(byte));
        text += text.empty() ? "" : " ";
        text += token;
    }
    return text;
}

// Polls the port like the console does until the reply has been followed by
// a quiet spell, or the wait is over.
std::vector<char> awaitReply(SerialRoutines &serial, int32_t port)
{
    std::vector<char> reply;
    char buffer[1024];
    const DWORD start = GetTickCount();
    DWORD lastByte = start;
    while (GetTickCount() - start < ReplyWaitMs) {
        const int32_t count = serial.sio_read(port, buffer, sizeof(buffer));
        if (count > 0) {
            reply.insert(reply.end(), buffer, buffer + count);
            lastByte = GetTickCount();
        } else if (!reply.empty() && GetTickCount() - lastByte > QuietAfterReplyMs) {
            break;
        }
        Sleep(20);
    }
    return reply;
}

int exchange(int32_t port, int32_t baudCode, int32_t mode, const std::string &hexFrame)
{
    Win32SerialRoutines serial;
    report("open", serial.sio_open(port));
    report("ioctl", serial.sio_ioctl(port, baudCode, mode));
    report("flowctrl", serial.sio_flowctrl(port, 0));
    report("dtr", serial.sio_DTR(port, 1));
    report("rts", serial.sio_RTS(port, 1));
    report("getbaud", serial.sio_getbaud(port));
    const std::vector<char> frame = bytesOfHex(hexFrame);
    report("write", serial.sio_write(port, frame.data(), static_cast<int32_t>(frame.size())));
    std::printf("reply %s\n", hexOfBytes(awaitReply(serial, port)).c_str());
    // Last: where the system lets a second open through anyway, its close
    // puts back the settings it found.
    Win32SerialRoutines other;
    report("second-open", other.sio_open(port));
    report("close", serial.sio_close(port));
    return 0;
}

int silent(int32_t port)
{
    Win32SerialRoutines serial;
    report("open", serial.sio_open(port));
    report("ioctl", serial.sio_ioctl(port, Baud9600, Mode8N1));
    char buffer[1024];
    const DWORD start = GetTickCount();
    report("read", serial.sio_read(port, buffer, sizeof(buffer)));
    report("read-ms", GetTickCount() - start);
    return 0;
}

int stalledWrite(int32_t port, uint32_t timeoutMs, int32_t byteCount)
{
    Win32SerialRoutines serial;
    report("open", serial.sio_open(port));
    report("ioctl", serial.sio_ioctl(port, Baud9600, Mode8N1));
    report("set-timeout", serial.sio_SetWriteTimeouts(port, timeoutMs));
    const std::vector<char> data(static_cast<size_t>(byteCount), 'x');
    const DWORD start = GetTickCount();
    report("write", serial.sio_write(port, data.data(), byteCount));
    report("write-ms", GetTickCount() - start);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: serialcheck exchange PORT BAUDCODE MODE HEXFRAME\n"
                         "       serialcheck silent PORT\n"
                         "       serialcheck stalled-write PORT TIMEOUT_MS BYTES\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "exchange")
        return exchange(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()),
                        std::atoi(args[3].c_str()), args[4]);
    if (args.size() == 2 && args[0] == "silent")
        return silent(std::atoi(args[1].c_str()));
    if (args.size() == 4 && args[0] == "stalled-write")
        return stalledWrite(std::atoi(args[1].c_str()),
                            static_cast<uint32_t>(std::atol(args[2].c_str())),
                            std::atoi(args[3].c_str()));
    return usage();
}
