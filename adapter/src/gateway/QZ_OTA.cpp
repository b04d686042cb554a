/*
 * Carries out one firmware upgrade at a time on a background thread: startUpgrade checks the
 * request and starts upgrade, which downloads the package with wget, checks its size and MD5,
 * lists and checks the tar members, unpacks it, and launches update.sh. External commands run
 * through runner_, which stop can cancel. running_ admits only one upgrade; it is cleared when a
 * step fails, and after a successful launch it stays set while the detached script ends the
 * adapter. stopping_ and threadMutex_ keep stop and startUpgrade from racing over thread_.
 */
#include "QZ_OTA.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "LSC_Logger.h"
#include "QN_ToolKit.h"

// The process environment, passed unchanged to the shell that runs update.sh.
extern char** environ;

namespace {

// Longest URL accepted, in bytes.
constexpr size_t kMaxUrlBytes = 2048;
constexpr char kUpdateScript[] = "update.sh";
constexpr char kShell[] = "/bin/sh";

// prefix must be written in lower case; only text is lowered before comparing.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Splits on newlines and drops empty lines, so a trailing newline adds no entry and each kept line
// has a first character.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Accepts a tar member only if it is kFolder itself or lies beneath it. With kFolder "F": "./F/x"
// and "F/" pass, while "/F/x", "F/../x" and "F2/x" fail.
bool IsInsideFolder(std::string member)
{
    if (member.compare(0, 2, "./") == 0) {
        member.erase(0, 2);
    }
    // One leading "./" is stripped first, so "./" alone leaves an empty name and is refused.
    if (member.empty() || member[0] == '/') {
        return false;
    }
    for (const std::string& part : QN_ToolKit::Split(member, '/')) {
        if (part == "..") {
            return false;
        }
    }
    const std::string folder = QZ_OTA::kFolder;
    // The "/" in the compared prefix keeps a sibling such as "F2" from passing as "F".
    return member == folder || member.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Runs update.sh from the unpacked folder in a grandchild of its own session,
// so that it outlives the adapter, then tells the adapter to end. Only
// async-signal-safe calls between fork and exec.
pid_t SpawnUpdater(const std::string& dir, pid_t adapter)
{
    // argv and the folder pointer are prepared before fork so that the children need no
    // allocation.
    const char* const argv[] = {"sh", kUpdateScript, nullptr};
    const char* folder = dir.c_str();
    pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // A new session and a second fork detach the script's process from the adapter; the
    // intermediate child exits at once so launchUpdater can reap it.
    setsid();
    if (fork() != 0) {
        _exit(0);
    }
    // Descriptors above stderr are closed and SIGPIPE reset, so the script inherits neither the
    // adapter's open files nor its signal setting.
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(folder) != 0) {
        _exit(1);
    }
    // The script runs in a child so this process can wait for it to finish before ending the
    // adapter.
    pid_t script = fork();
    if (script == 0) {
        execve(kShell, const_cast<char* const*>(argv), environ);
        _exit(127);
    }
    if (script > 0) {
        int status = 0;
        while (waitpid(script, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The adapter gets SIGTERM only after the script has exited, and also when the script could
    // not be started.
    kill(adapter, SIGTERM);
    _exit(0);
}

} // namespace

// unpackDir_ is built from the member unpackParent_, because the parameter has already been moved
// from.
QZ_OTA::QZ_OTA(std::string packageFile, std::string unpackParent)
    : packageFile_(std::move(packageFile)),
      unpackParent_(std::move(unpackParent)),
      unpackDir_(unpackParent_ + "/" + kFolder)
{
}

QZ_OTA::~QZ_OTA() { stop(); }

// Accepts only http or https URLs, case-insensitive, up to kMaxUrlBytes, with a host right after
// the scheme and no spaces, control or non-ASCII bytes.
bool QZ_OTA::isAcceptableUrl(const std::string& url)
{
    if (url.empty() || url.size() > kMaxUrlBytes) {
        return false;
    }
    size_t hostStart = 0;
    if (StartsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else if (StartsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else {
        return false;
    }
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#') {
        return false;
    }
    // Checked over the whole URL, scheme included, so spaces and bytes from 0x7f up never reach
    // wget.
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            return false;
        }
    }
    return true;
}

// Exactly 32 hex digits in either case; verify lowers the case before comparing.
bool QZ_OTA::isMd5Text(const std::string& md5)
{
    if (md5.size() != 32) {
        return false;
    }
    for (char c : md5) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Arguments for wget run without a shell: quiet, 60-second timeout, two tries, written to file.
std::vector<std::string> QZ_OTA::downloadArgs(const std::string& url, const std::string& file)
{
    return {"wget", "-q", "-T", "60", "-t", "2", "-O", file, url};
}

// names and verbose are the plain and long tar listings; their lines are paired by position, so
// their counts must agree. Refuses members outside kFolder, entries other than regular files and
// directories, and packages without kFolder/update.sh as a regular file; why gets the reason.
bool QZ_OTA::checkMembers(const std::string& names, const std::string& verbose, std::string& why)
{
    std::vector<std::string> members = Lines(names);
    std::vector<std::string> entries = Lines(verbose);
    if (members.empty() || members.size() != entries.size()) {
        why = "package listing is empty or inconsistent";
        return false;
    }
    bool hasScript = false;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!IsInsideFolder(members[i])) {
            why = "member outside the package folder: " + members[i];
            return false;
        }
        // The long listing starts with the type character: '-' is a regular file, 'd' a directory;
        // anything else is refused.
        if (entries[i][0] != '-' && entries[i][0] != 'd') {
            why = "member is a link or device: " + members[i];
            return false;
        }
        std::string member = members[i].compare(0, 2, "./") == 0 ? members[i].substr(2) : members[i];
        hasScript = hasScript || (member == std::string(kFolder) + "/" + kUpdateScript && entries[i][0] == '-');
    }
    if (!hasScript) {
        why = "package has no update script";
        return false;
    }
    return true;
}

// Lowercase hex MD5 of the file, read in 64 KiB blocks; an empty result on any failure, which
// never equals a 32-digit expected value.
std::string QZ_OTA::fileMd5(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!in || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return "";
    }
    char buf[65536];
    // The loop also runs for the final short read, when read fails but gcount still holds the last
    // bytes.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
        EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

// Returns 0 when the upgrade thread was started, -1 when the request is invalid, an upgrade is
// running, or stop was called.
int QZ_OTA::startUpgrade(const Request& request)
{
    if (!isAcceptableUrl(request.url) || !isMd5Text(request.md5) || request.size <= 0 ||
        request.size > kMaxPackageBytes) {
        LSC_ERROR("tarvomelora OTA request refused: needs an http(s) url, an md5 and a size.\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(threadMutex_);
    // exchange sets running_ and tells whether it was already set, in one step.
    if (stopping_ || running_.exchange(true)) {
        LSC_ERROR("tarvomelora OTA upgrader task in running.ignore current req.\n");
        return -1;
    }
    // Joins the previous finished upgrade thread before thread_ is reassigned.
    if (thread_.joinable()) {
        thread_.join();
    }
    thread_ = std::thread(&QZ_OTA::upgrade, this, request);
    return 0;
}

// After stop no upgrade can start; it cancels runner_'s child and waits for the thread while
// holding threadMutex_.
void QZ_OTA::stop()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    stopping_ = true;
    runner_.cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void QZ_OTA::upgrade(Request request)
{
    pthread_setname_np(pthread_self(), "tvm-ota");
    LSC_INFO("tarvomelora OTA start, url:%s.\n", request.url.c_str());
    // Each step runs only when the previous one succeeded; on success running_ stays true, so
    // later requests are refused until the adapter ends.
    if (download(request) && verify(request) && unpack() && launchUpdater()) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove(packageFile_, ec);
    // Ready before saying so: whoever reads the line may ask again at once.
    running_ = false;
    LSC_ERROR("tarvomelora OTA failed, ready for a new request.\n");
}

// Downloads into packageFile_, creating its folder; true only when wget started and exited 0.
bool QZ_OTA::download(const Request& request)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(packageFile_).parent_path(), ec);
    // An old package is removed first, so a failed download can never leave an older file for
    // verify to pass.
    std::filesystem::remove(packageFile_, ec);
    ChildRunner::Outcome outcome = runner_.run(downloadArgs(request.url, packageFile_));
    LSC_INFO("tarvomelora OTA download result:%d.\n", outcome.exitStatus);
    if (!outcome.started || outcome.exitStatus != 0) {
        LSC_ERROR("tarvomelora OTA download of %s failed.\n", request.url.c_str());
        return false;
    }
    return true;
}

bool QZ_OTA::verify(const Request& request)
{
    struct stat info;
    if (stat(packageFile_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        LSC_ERROR("tarvomelora OTA package %s missing.\n", packageFile_.c_str());
        return false;
    }
    // The size must match exactly before the MD5 is computed.
    if (static_cast<long long>(info.st_size) != request.size) {
        LSC_ERROR("tarvomelora OTA package has %q bytes, %q announced.\n",
                  static_cast<long long>(info.st_size), request.size);
        return false;
    }
    std::string md5 = fileMd5(packageFile_);
    std::string expected = request.md5;
    // The announced digest may be upper case; fileMd5 gives lower case.
    for (char& c : expected) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (md5 != expected) {
        LSC_ERROR("tarvomelora OTA package md5 %s, %s announced.\n", md5.c_str(), expected.c_str());
        return false;
    }
    chmod(packageFile_.c_str(), 0755);
    return true;
}

bool QZ_OTA::unpack()
{
    ChildRunner::Outcome names = runner_.run({"tar", "-tzf", packageFile_}, true);
    ChildRunner::Outcome verbose = runner_.run({"tar", "-tvzf", packageFile_}, true);
    std::string why;
    // A cut listing could hide members, so it is refused rather than checked in part.
    if (names.exitStatus != 0 || verbose.exitStatus != 0 || names.outputCut || verbose.outputCut) {
        LSC_ERROR("tarvomelora OTA package cannot be listed.\n");
        return false;
    }
    if (!checkMembers(names.output, verbose.output, why)) {
        LSC_ERROR("tarvomelora OTA package refused: %s.\n", why.c_str());
        return false;
    }
    std::error_code ec;
    // Removes the earlier unpacked folder so that files from an older package cannot mix with this
    // one.
    std::filesystem::remove_all(unpackDir_, ec);
    std::filesystem::create_directories(unpackParent_, ec);
    // --no-same-owner leaves extracted files owned by the extracting user instead of the owners
    // recorded in the archive.
    ChildRunner::Outcome unpacked = runner_.run({"tar", "-xzf", packageFile_, "-C", unpackParent_, "--no-same-owner"});
    if (unpacked.exitStatus != 0) {
        LSC_ERROR("tarvomelora OTA unpacking failed, exit status %d.\n", unpacked.exitStatus);
        return false;
    }
    return true;
}

// Refuses after stop; otherwise starts the detached updater and reaps the intermediate child.
bool QZ_OTA::launchUpdater()
{
    if (stopping_) {
        return false;
    }
    pid_t child = SpawnUpdater(unpackDir_, getpid());
    if (child < 0) {
        LSC_ERROR("tarvomelora OTA cannot start the update script.\n");
        return false;
    }
    int status = 0;
    // Waits only for the intermediate child, which exits right after the second fork, not for the
    // script.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    LSC_NOTICE("tarvomelora OTA update script started by process %d.\n", static_cast<int>(child));
    return true;
}
