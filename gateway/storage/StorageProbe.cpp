/*
 * Proves a directory can take real writes by creating a hidden probe file, filling it with
 * kProbeBytes of zeros, syncing it to disk and removing it. ProbeFile owns the descriptor and
 * always cleans up when it goes out of scope. CheckWritable turns any failure into -1 plus an
 * error text.
 */
#include "StorageProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class ProbeFile {
public:
    // O_TRUNC reuses a probe file left behind by an earlier run instead of appending to it.
    explicit ProbeFile(const std::string& path)
        : path_(path), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    ~ProbeFile()
    {
        // The file is unlinked only when it was opened, so an existing file of that name is never
        // removed by a failed probe.
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    ProbeFile(const ProbeFile&) = delete;
    ProbeFile& operator=(const ProbeFile&) = delete;

    bool opened() const { return fd_ >= 0; }

    bool Fill(size_t bytes)
    {
        std::vector<char> block(4096, 0);
        for (size_t written = 0; written < bytes;) {
            // Writes in chunks of at most 4096 bytes. For 64 KiB that is 16 full writes, and a
            // short write just advances written.
            ssize_t n = write(fd_, block.data(), std::min(block.size(), bytes - written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero-byte write is treated as failure so a full device cannot make the loop spin
            // forever.
            if (n <= 0) {
                return false;
            }
            written += static_cast<size_t>(n);
        }
        // The fsync is needed because a full or read-only file system may only report the error
        // when the data is flushed.
        return fsync(fd_) == 0;
    }

private:
    std::string path_;
    int fd_;
};

} // namespace

int StorageProbe::CheckWritable(const std::string& dir, std::string& error)
{
    // Clearing errno first means a stale value from earlier calls is never reported. EIO stands in
    // when the failure left errno at 0.
    errno = 0;
    ProbeFile probe(dir + "/.write_probe");
    if (!probe.opened() || !probe.Fill(kProbeBytes)) {
        // The text is captured before the probe's destructor runs close and unlink, which could
        // otherwise overwrite errno.
        error = std::strerror(errno == 0 ? EIO : errno);
        return -1;
    }
    return 0;
}
