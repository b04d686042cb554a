#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small helpers of the adapter: identity of the box, text and time, and the
// crash report.
class QN_ToolKit {
public:
    // Twelve upper-case hexadecimal digits, no separators.
    static std::string GetMacNoSpace(const unsigned char mac[6]);
    // The gateway id: the hardware address of the first "eth" interface that
    // is not a loopback and has a non-zero address; empty when none has.
    static std::string FindGatewayId();
    // Interface names listed in the text of /proc/net/dev (two header lines).
    static std::vector<std::string> ParseProcNetDevNames(const std::string& text);

    // A hub MAC as the gateway knows it: without ":" and in upper case.
    static std::string MacToSn(const std::string& mac);
    static std::vector<std::string> Split(const std::string& text, char separator);
    static int64_t NowMs();

    // Reports the stack of the crashing thread and of the main thread to the
    // system log when a fatal signal arrives, then ends the process with 1.
    // Called on the main thread.
    static void SetCoredumpMsgDump();
};
