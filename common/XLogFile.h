#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "XLock.h"

// A size-limited log file, split into numbered files as it fills. The last
// one constructed is the process-wide instance that the output functions use.
class XLogFile {
public:
    XLogFile(const std::string& directory, const std::string& name);
    ~XLogFile();
    XLogFile(const XLogFile&) = delete;
    XLogFile& operator=(const XLogFile&) = delete;

    void OnLog(int level, const char* text);
    void SetFileSize(long bytes);
    void SetFileCount(int count);
    bool IsOpen() const { return file_ != nullptr; }
    std::string GetFilePath() const { return directory_ + name_; }

    static XLogFile* GetInstance();
    // Creates a file owned by the process, for FreeInstance to release.
    static XLogFile* CreateInstance(const std::string& directory, const std::string& name);
    static void FreeInstance();

private:
    void SplitFile();
    std::string RotatedName(const std::string& base, const std::string& ext, int index) const;

    XLock lock_;
    std::string directory_;
    std::string name_;
    FILE* file_ = nullptr;
    long max_size_ = 0;
    int count_ = 0;

    static std::atomic<XLogFile*> instance_;
    static std::unique_ptr<XLogFile> owned_;
};
