/*
 * Writes a file's full new content through a temporary file created next to it, then renames that
 * file over the target. Descriptor and TemporaryName release their resources on every early
 * return.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Owns a descriptor; Close() reports the outcome of close(2), which on some
// file systems is where a failed write-back shows.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // fd_ is set to -1 before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string name) : name_(std::move(name)) {}
    ~TemporaryName()
    {
        if (!name_.empty()) {
            unlink(name_.c_str());
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& get() const { return name_; }
    void Release() { name_.clear(); }

private:
    std::string name_;
};

std::string Reason(const char* step) { return std::string(step) + ": " + strerror(errno); }

} // namespace

// Examples: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string AtomicFile::DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops over short writes and retries EINTR; a write that returns 0 counts as failure, which
// prevents an endless loop.
bool AtomicFile::WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::Replace(const std::string& path, const std::string& content, std::string& error)
{
    std::vector<char> pattern(path.begin(), path.end());
    const char suffix[] = ".tmp-XXXXXX";
    // sizeof includes the terminating NUL, so pattern is the C string mkstemp requires.
    pattern.insert(pattern.end(), suffix, suffix + sizeof(suffix));
    Descriptor file(mkstemp(pattern.data()));
    if (file.get() < 0) {
        error = Reason("create temporary file");
        return false;
    }
    // The name is read after mkstemp has replaced the Xs.
    TemporaryName temporary(pattern.data());

    struct stat old_stat;
    // Permission bits are copied only when the target already exists; a new file keeps mkstemp's
    // 0600.
    if (stat(path.c_str(), &old_stat) == 0) {
        fchmod(file.get(), old_stat.st_mode & 07777);
    }
    if (!WriteAll(file.get(), content)) {
        error = Reason("write");
        return false;
    }
    if (fsync(file.get()) != 0) {
        error = Reason("fsync");
        return false;
    }
    if (!file.Close()) {
        error = Reason("close");
        return false;
    }
    if (rename(temporary.get().c_str(), path.c_str()) != 0) {
        error = Reason("rename");
        return false;
    }
    // Released after the rename, so the destructor does not unlink the file that now holds the new
    // content.
    temporary.Release();

    // Without this the rename itself may not survive a power cut.
    Descriptor directory(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    // If the directory cannot be opened or synced, the result is still true.
    if (directory.get() >= 0) {
        fsync(directory.get());
    }
    return true;
}
