// qhb with a stand-in gateway: the real command line, lock, pipe, supervisor
// and driver run, and each working process does what the next line of the
// script says, recording what happens to it.
//
// Environment:
//   FAKE_QHB_DIR         holds "script" (one line per working process, taken
//                        in turn; none left: serve) and "events" (appended)
//   FAKE_QHB_RESTART_MS  the supervisor's pause before a restart
//   FAKE_QHB_STDIN       a file or FIFO to read as standard input
//
// Script lines:
//   serve               start and run until killed
//   die N               end with status N straight after the fork
//   initfail            the gateway fails to initialise
//   opt K [K ...]       a gateway thread reports operation events K, ...
//   send CODE TEXT      leave TEXT in the pipe and end with status CODE
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Supervisor.h"
#include "XGateway.h"
#include "ZarniProcess.h"

namespace {

std::string g_dir = ".";
std::string g_action = "serve";
int g_user_marker;

void Record(const std::string& event)
{
    std::string line = event + "\n";
    int fd = open((g_dir + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

std::string TakeScriptLine()
{
    std::string path = g_dir + "/script";
    std::ifstream in(path);
    std::string first;
    std::string rest;
    std::string line;
    if (!std::getline(in, first)) {
        return "serve";
    }
    while (std::getline(in, line)) {
        rest += line + "\n";
    }
    in.close();
    std::ofstream(path, std::ios::trunc) << rest;
    return first;
}

// Runs in each working process before any code of the program does.
void OnWorkingProcessForked()
{
    g_action = TakeScriptLine();
    std::istringstream words(g_action);
    std::string verb;
    int status = 0;
    words >> verb >> status;
    if (verb == "die") {
        _exit(status);
    }
}

class FakeFacade : public IGatewayFacade {
public:
    int Init(const std::string& run_path, const std::string& mac_hex, const Zarni_Core_Config_Data& config,
             const std::string& version) override
    {
        Record("init run=" + run_path + " mac=" + mac_hex + " config=" + config.config_path + " db=" +
               config.db_path + " version=" + version);
        return g_action == "initfail" ? -1 : 0;
    }

    int Start(XGateway& driver) override
    {
        Record("start " + std::to_string(getpid()));
        std::istringstream words(g_action);
        std::string verb;
        words >> verb;
        if (verb == "send") {
            int code = 0;
            words >> code;
            std::string text;
            words >> text;
            Record("send " + std::to_string(driver.SendMsgToDeamonProcess(text)));
            _exit(code);
        }
        if (verb == "opt") {
            std::vector<int> kinds;
            for (int kind; words >> kind;) {
                kinds.push_back(kind);
            }
            worker_ = std::thread([&driver, kinds] {
                for (int kind : kinds) {
                    driver.OnGatewayOptEvent(kind);
                }
            });
        }
        return 0;
    }

    void Stop() override
    {
        if (worker_.joinable()) {
            worker_.join();
        }
        Record("stop");
    }

    void Uninit() override { Record("uninit"); }

    void SetGatewayRunMode(int mode) override { Record("runmode " + std::to_string(mode)); }

private:
    std::thread worker_;
};

const char* UserCheck(void* user_data) { return user_data == &g_user_marker ? "user=ok" : "user=wrong"; }

void OnStart(void* user_data) { Record(std::string("callback start ") + UserCheck(user_data)); }

void OnEnd(void* user_data) { Record(std::string("callback end ") + UserCheck(user_data)); }

void OnOptEvent(int kind, void* user_data) { Record("callback opt " + std::to_string(kind) + " " + UserCheck(user_data)); }

} // namespace

int main(int argc, char** argv)
{
    if (const char* dir = getenv("FAKE_QHB_DIR")) {
        g_dir = dir;
    }
    if (const char* delay = getenv("FAKE_QHB_RESTART_MS")) {
        Supervisor::SetRestartDelayMs(atoi(delay));
    }
    if (const char* input = getenv("FAKE_QHB_STDIN")) {
        int fd = open(input, O_RDONLY);
        if (fd >= 0) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    }
    pthread_atfork(nullptr, nullptr, OnWorkingProcessForked);

    FakeFacade facade;
    XGateway* gateway = XGateway::GetInstance();
    gateway->SetFacade(&facade);
    gateway->SetUserData(&g_user_marker);
    gateway->SetCallback(ZARNI_CALLBACK_START, reinterpret_cast<ZarniAppCallback>(OnStart));
    gateway->SetCallback(ZARNI_CALLBACK_END, reinterpret_cast<ZarniAppCallback>(OnEnd));
    gateway->SetCallback(ZARNI_CALLBACK_OPT_EVENT, reinterpret_cast<ZarniAppCallback>(OnOptEvent));
    // FAKE_QHB_REAL_RESET keeps the real reset, which deletes database files.
    if (!getenv("FAKE_QHB_REAL_RESET")) {
        Supervisor::SetClearAllHook([](const std::string& app_path, const std::string& config_path,
                                       const std::string& db_path) {
            Record("clear " + app_path + "|" + config_path + "|" + db_path);
        });
    }
    return zarni_process_run(argc, argv);
}
