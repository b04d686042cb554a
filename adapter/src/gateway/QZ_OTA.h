#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildRunner.h"

// The adapter's self-upgrade: download the package named by the gateway's
// firmware answer, check it, unpack it and hand over to its update script,
// which runs after the adapter is told to end. Nothing from the message ever
// reaches a shell: programs run with separate arguments, and the package must
// match its announced size and MD5 before it is opened.
class QZ_OTA {
public:
    struct Request {
        std::string url;
        std::string md5;
        long long size = 0;
    };

    // packageFile: where the download goes; unpackParent: the directory the
    // package's "tarvomelora/" folder is unpacked into.
    QZ_OTA(std::string packageFile, std::string unpackParent);
    ~QZ_OTA();
    QZ_OTA(const QZ_OTA&) = delete;
    QZ_OTA& operator=(const QZ_OTA&) = delete;

    // 0 when the upgrade started, -1 when refused (one already runs, or the
    // request is not acceptable).
    int startUpgrade(const Request& request);
    // Ends a download or unpacking in progress and waits for the thread.
    void stop();
    bool running() const { return running_; }

    static bool isAcceptableUrl(const std::string& url);
    static bool isMd5Text(const std::string& md5);
    static std::vector<std::string> downloadArgs(const std::string& url, const std::string& file);
    // Checks a package listing (names, one per line, and the matching verbose
    // listing for member types): every member inside "tarvomelora/", no
    // absolute path, no "..", no links or devices, and an update script.
    static bool checkMembers(const std::string& names, const std::string& verbose, std::string& why);
    // Lower-case hexadecimal MD5 of the file, empty when it cannot be read.
    static std::string fileMd5(const std::string& path);

    static constexpr long long kMaxPackageBytes = 64LL * 1024 * 1024;
    static constexpr const char* kFolder = "tarvomelora";

private:
    void upgrade(Request request);
    bool download(const Request& request);
    bool verify(const Request& request);
    bool unpack();
    bool launchUpdater();

    std::string packageFile_;
    std::string unpackParent_;
    std::string unpackDir_;
    ChildRunner runner_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::mutex threadMutex_;
    std::thread thread_;
};
