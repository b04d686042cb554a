/*
 * Makes the certificates by running the tools' certificate maker into its own temporary directory
 * at construction, blocking up to a minute, and keeps whether it finished cleanly.
 */
#include "TestCertificates.h"

#include <sys/wait.h>

#include "ChildProcess.h"
#include "SourceTree.h"

namespace {

constexpr int kMakeLimitMs = 60000;

} // namespace

TestCertificates::TestCertificates()
{
    ChildProcess maker;
    if (!maker.Start({"/usr/bin/python3", "-m", "tools.common.certificates", dir_.path(), "--refusal-cases"},
                     dir_.File("certificates.log"), {SourceTree::PythonPath()})) {
        // ok_ stays false when the maker cannot be started.
        return;
    }
    int status = maker.Wait(kMakeLimitMs);
    // Only a normal exit with status 0 counts; a -1 from Wait, a signal or a non-zero code all
    // leave ok_ false.
    ok_ = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> TestCertificates::ListenerOptions(int port, bool wrong_host) const
{
    std::vector<std::string> options = {"--tls-port", std::to_string(port), "--tls-dir", dir_.path()};
    if (wrong_host) {
        options.push_back("--wrong-host");
    }
    return options;
}
