/*
 * Opens and creates files in the run directory defensively. Open refuses symbolic links through
 * O_NOFOLLOW, then CheckOpened inspects the opened descriptor for type, owner and mode; any
 * refusal is reported and the descriptor closed. CreateFifo only makes the FIFO, and its type is
 * checked when it is opened.
 */
#include "RunDirFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "XLog.h"

namespace {

constexpr mode_t kPrivateMode = 0600;

} // namespace

void RunDirFile::Report(const std::string& text)
{
    if (g_log_instance_) {
        XLOG_ERROR("%s", text.c_str());
        return;
    }
    fprintf(stderr, "%s\n", text.c_str());
}

int RunDirFile::Open(const std::string& path, int flags, Kind kind)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, which
    // is reported below.
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (kind == Kind::kRegular) {
        flags |= O_CREAT;
    }
    int fd = open(path.c_str(), flags, kPrivateMode);
    if (fd < 0) {
        if (errno == ELOOP) {
            Report(path + " is a symbolic link, refused");
        } else {
            Report("cannot open " + path + ": " + strerror(errno));
        }
        return -1;
    }
    if (!CheckOpened(fd, path, kind)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool RunDirFile::CheckOpened(int fd, const std::string& path, Kind kind)
{
    struct stat st;
    // fstat on the descriptor checks the file actually opened, not whatever the path names by now.
    if (fstat(fd, &st) != 0) {
        Report("cannot stat " + path + ": " + strerror(errno));
        return false;
    }
    bool right_type = kind == Kind::kFifo ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
    if (!right_type) {
        Report(path + (kind == Kind::kFifo ? " is not a FIFO, refused" : " is not a regular file, refused"));
        return false;
    }
    if (st.st_uid != geteuid()) {
        Report(path + " belongs to another user, refused");
        return false;
    }
    // Created by an older release, or under a loose umask.
    if ((st.st_mode & 07777) != kPrivateMode && fchmod(fd, kPrivateMode) != 0) {
        Report("cannot restrict the mode of " + path + ": " + strerror(errno));
        return false;
    }
    return true;
}

bool RunDirFile::CreateFifo(const std::string& path)
{
    // An existing name of any type counts as success; Open with Kind::kFifo refuses a non-FIFO
    // later.
    if (mkfifo(path.c_str(), kPrivateMode) == 0 || errno == EEXIST) {
        return true;
    }
    Report("cannot create " + path + ": " + strerror(errno));
    return false;
}
