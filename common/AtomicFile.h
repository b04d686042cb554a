#pragma once

#include <string>

// Replaces a whole file so that a reader, or the file system after a power
// cut, sees either the old content or the new one, never a mix or a
// truncated file: the new content goes to a temporary file in the same
// directory, is flushed to the disk, renamed over the old name, and the
// directory entry is flushed too. The file keeps its permission bits.
class AtomicFile {
public:
    // true once the new content is in place; on false the old file is
    // untouched, no temporary file is left behind, and error says why.
    static bool Replace(const std::string& path, const std::string& content, std::string& error);

private:
    static bool WriteAll(int fd, const std::string& content);
    static std::string DirectoryOf(const std::string& path);
};
