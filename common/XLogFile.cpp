/*
 * Appends log lines to a private file and turns the file over by size. The constructor adds a
 * trailing slash to the directory, creates any missing directories, opens the file and registers
 * itself in instance_. OnLog writes and flushes each line under lock_, and once the position
 * reaches max_size_, SplitFile moves the file to numbered siblings and reopens a fresh one.
 * CreateInstance and FreeInstance manage one process-owned file in owned_, while instance_ names
 * the most recently constructed file until that file is destroyed or freed.
 */
#include "XLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

std::atomic<XLogFile*> XLogFile::instance_{nullptr};
std::unique_ptr<XLogFile> XLogFile::owned_;

namespace {

void MakeDirectories(const std::string& path)
{
    // The search starts at index 1 to skip the leading slash of an absolute path, then creates
    // every prefix that ends in a slash: "/var/log/app/" makes /var, /var/log and /var/log/app. It
    // stops at the first failure other than an existing directory.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Log files may sit in a world-writable directory such as /tmp: never follow
// a link planted there, and keep the file private.
FILE* OpenForAppend(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "a+");
    if (!file) {
        // When fdopen fails, no FILE owns the descriptor, so it is closed here.
        close(fd);
    }
    return file;
}

} // namespace

XLogFile::XLogFile(const std::string& directory, const std::string& name) : directory_(directory), name_(name)
{
    // The trailing separator lets GetFilePath and RotatedName just concatenate; an empty directory
    // becomes "/".
    if (directory_.empty() || directory_.back() != '/') {
        directory_ += '/';
    }
    if (!Exists(directory_)) {
        MakeDirectories(directory_);
    }
    file_ = OpenForAppend(GetFilePath());
    instance_ = this;
}

XLogFile::~XLogFile()
{
    XLogFile* self = this;
    // Clears instance_ only if it still points here, so destroying an older file leaves a newer
    // registration in place.
    instance_.compare_exchange_strong(self, nullptr);
    std::lock_guard<XLock> guard(lock_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

void XLogFile::OnLog(int, const char* text)
{
    std::lock_guard<XLock> guard(lock_);
    if (!file_ || !text) {
        return;
    }
    // Each line is flushed at once, so the position checked below counts every byte written. A
    // max_size_ of 0 or less turns splitting off.
    fputs(text, file_);
    fputc('\n', file_);
    fflush(file_);
    // ftello: a long position, 32 bits on a 32-bit board, cannot tell where
    // a log past 2 GiB stands, and the log would never be turned over.
    if (max_size_ > 0 && ftello(file_) >= max_size_) {
        SplitFile();
    }
}

void XLogFile::SetFileSize(long bytes)
{
    std::lock_guard<XLock> guard(lock_);
    max_size_ = bytes;
}

void XLogFile::SetFileCount(int count)
{
    std::lock_guard<XLock> guard(lock_);
    count_ = count;
}

std::string XLogFile::RotatedName(const std::string& base, const std::string& ext, int index) const
{
    return directory_ + base + "." + std::to_string(index) + ext;
}

void XLogFile::SplitFile()
{
    // Runs with lock_ already held by OnLog. The file is closed before the renames, so a fresh
    // file can then be opened on the original path.
    fclose(file_);
    file_ = nullptr;

    size_t dot = name_.rfind('.');
    std::string base = dot == std::string::npos ? name_ : name_.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name_.substr(dot);

    rename(GetFilePath().c_str(), RotatedName(base, ext, 0).c_str());
    // Works from the highest index down, so index i + 1 is moved away before index i moves into
    // it. With count_ 3, index 3 and above are deleted and 0 to 2 become 1 to 3; a count_ of 0 or
    // less keeps them all.
    for (int i = 1000; i >= 0; --i) {
        std::string from = RotatedName(base, ext, i);
        if (!Exists(from)) {
            continue;
        }
        if (count_ <= 0 || i < count_) {
            rename(from.c_str(), RotatedName(base, ext, i + 1).c_str());
        } else {
            unlink(from.c_str());
        }
    }
    // If reopening fails, file_ stays null and OnLog drops every line from then on.
    file_ = OpenForAppend(GetFilePath());
}

XLogFile* XLogFile::GetInstance() { return instance_; }

XLogFile* XLogFile::CreateInstance(const std::string& directory, const std::string& name)
{
    // The previous owned file is destroyed first, which closes its handle and clears its
    // registration before the new file opens.
    owned_.reset();
    owned_ = std::make_unique<XLogFile>(directory, name);
    return owned_.get();
}

void XLogFile::FreeInstance()
{
    if (owned_) {
        owned_.reset();
        return;
    }
    // A file the process does not own is only unregistered here, never destroyed.
    instance_ = nullptr;
}
