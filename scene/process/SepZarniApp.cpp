/*
 * Runs the engine's process from its options to its exit code. Start reads the options, and
 * --trace and --next print and return before any lock is taken. Otherwise Start takes the
 * single-instance lock, blocks SIGTERM and SIGINT, starts logging and ignores SIGCHLD and SIGPIPE.
 * It then loads the configuration into g_conf and starts the controller. The main thread sleeps in
 * sigwait until a stop signal arrives, then tears down the singletons in a fixed order. Each
 * failure after logging has started shuts logging down before returning -1.
 */
#include "SepZarniApp.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "AsyncHttpPool.h"
#include "INIParser.h"
#include "LinkerConfig.h"
#include "Property.h"
#include "RiloLog.h"
#include "RiloNextCommand.h"
#include "RiloTraceCommand.h"
#include "SettingKeys.h"
#include "SepController.h"
#include "ThreadClient.h"
#include "XGatewaySceneCtrl.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniMessageCenter.h"
#include "ZarniNetwork.h"
#include "ZarniProductManager.h"

int SepZarniApp::Start(int argc, char** argv)
{
    fprintf(stderr, "SepZarniApp::Start\n");
    // Print-only commands return their own exit code here, so they never compete with a running
    // engine for the lock.
    if (ReadOptions(argc, argv) == kPrinted) {
        return exit_code_;
    }
    RiloProcessLock::Outcome locked = lock_.Acquire();
    if (locked == RiloProcessLock::kHeldElsewhere) {
        fprintf(stderr, "zarni app have alreadly run, exit process\n");
        return 1;
    }
    if (locked == RiloProcessLock::kFailed) {
        fprintf(stderr, "lock file %s: %s\n", lock_.Path().c_str(), strerror(errno));
        return -1;
    }
    ThreadClient::SetThreadNamePrefix("rilo");
    // Before the first thread (the log writer) starts, so that every thread
    // inherits the mask and only the main thread's sigwait takes them.
    if (BlockStopSignals() != 0) {
        fprintf(stderr, "RegisterSignal failed.\n");
        return -1;
    }
    RiloLog::StartConsole();
    if (RegisterSignal() != 0) {
        XLOG_ERROR("RegisterSignal failed.");
        RiloLog::Shutdown();
        return -1;
    }
    // A failed start still goes through Stop, which acts only on the instances that
    // GetInstanceOnly returns, so a partial start is torn down.
    if (InitInstance(argc, argv) != 0) {
        Stop();
        RiloLog::Shutdown();
        return -1;
    }
    WaitForStopSignal();
    Stop();
    ExitInstance();
    RiloLog::Shutdown();
    return 0;
}

SepZarniApp::OptionOutcome SepZarniApp::ReadOptions(int argc, char** argv)
{
    // Options are read left to right. -h and -v print at once and end the scan, so options after
    // them are not applied. Unknown arguments, and a -c or --next with no value after it, are
    // skipped without a message.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-h") == 0) {
            print_usage(argv[0]);
            return kPrinted;
        }
        if (strcmp(argv[i], "-v") == 0) {
            print_version();
            return kPrinted;
        }
        if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            conf_path_ = argv[++i];
        } else if (strcmp(argv[i], "--trace") == 0) {
            trace_ = true;
            // The scene id is optional and is taken only when the next argument does not start
            // with '-'. So "--trace -c x" traces all scenes and still reads -c.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                trace_of_ = argv[++i];
            }
        } else if (strcmp(argv[i], "--next") == 0 && i + 1 < argc) {
            next_of_ = argv[++i];
            next_count_ = RiloNextCommand::kDefaultCount;
            // A count is taken only when the next argument starts with a digit. atoi reads the
            // leading digits, so "12x" gives 12. A second --next resets the count to the default.
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                next_count_ = atoi(argv[++i]);
            }
        }
    }
    // When both --trace and --next are given, only the trace runs.
    if (trace_) {
        exit_code_ = RiloTraceCommand::Run(trace_of_, DatabaseFileOfConf(), stdout);
        return kPrinted;
    }
    if (!next_of_.empty()) {
        exit_code_ = RiloNextCommand::Run(next_of_, next_count_, DatabaseFileOfConf(), time(nullptr), stdout);
        return kPrinted;
    }
    return kRun;
}

std::string SepZarniApp::DatabaseFileOfConf()
{
    // Only the database path: nothing but the firings goes to the output.
    INIParser ini;
    _LinkerConfig conf;
    std::string exe_dir = _LinkerConfig::ExecutableDirectory();
    // Without -c, the rilo.conf beside the executable is read. An unreadable file leaves conf as
    // it was constructed, and its database path is still returned.
    if (ini.ReadINI(conf_path_.empty() ? exe_dir + "rilo.conf" : conf_path_) == 0) {
        conf.ReadPaths(ini, exe_dir);
    }
    return conf.DatabaseFile();
}

void SepZarniApp::print_usage(const char* program)
{
    printf("%s -a app_path,   app path\n"
           "                -c config_path,   config path\n"
           "                -d db_path,   db path\n"
           "                 -h,               this help\n"
           "                 -v,               version\n\n",
           program);
}

void SepZarniApp::print_version()
{
    printf("version: %s\n", kVersion);
}

int SepZarniApp::RegisterSignal()
{
    XLOG_INFO("register signal......");
    // With SIGCHLD ignored, exited children are not left as zombies. With SIGPIPE ignored, a write
    // to a closed socket returns an error instead of ending the process.
    for (int number : {SIGCHLD, SIGPIPE}) {
        if (signal(number, SIG_IGN) == SIG_ERR) {
            XLOG_ERROR("register signal %d error", number);
            return -1;
        }
    }
    return 0;
}

int SepZarniApp::BlockStopSignals()
{
    // stop_signals_ is the exact set that WaitForStopSignal later waits on.
    sigemptyset(&stop_signals_);
    sigaddset(&stop_signals_, SIGTERM);
    sigaddset(&stop_signals_, SIGINT);
    return pthread_sigmask(SIG_BLOCK, &stop_signals_, nullptr) == 0 ? 0 : -1;
}

int SepZarniApp::InitInstance(int, char**)
{
    ZarniCore_Utils::init_crc_table();
    XLOG_INFO("SepZarniApp::InitInstance\n");
    if (InitConfig() != 0) {
        XLOG_ERROR("SEP Start Fail!!");
        return -1;
    }
    XLOG_INFO("InitInstance 1.\n");
    SepController* link = SepController::GetInstance();
    if (!link) {
        XLOG_ERROR("SEP Start Fail!!");
        return -1;
    }
    XLOG_INFO("SEP Start Suc!!");
    link->InitController();
    return 0;
}

int SepZarniApp::InitConfig()
{
    XLOG_INFO("InitConfig.\n");
    g_conf.conf_file = conf_path_.empty() ? ZarniCore_Utils::GetModuleFilePath(1) + "rilo.conf" : conf_path_;
    struct stat info {};
    // Only the file's existence is checked here. An existing file that cannot be parsed is
    // reported by the LoadConf branch instead.
    if (stat(g_conf.conf_file.c_str(), &info) != 0) {
        fprintf(stderr, "配置文件%s不存在\n", g_conf.conf_file.c_str());
        return -1;
    }
    if (LoadConf() != 0) {
        fprintf(stderr, "读配置文件 %s 失败\n", g_conf.conf_file.c_str());
        return -1;
    }
    XLOG_INFO("Config is load success!");
    XLOG_INFO("InitConfig 2.\n");
    return 0;
}

int SepZarniApp::LoadConf()
{
    INIParser ini;
    if (ini.ReadINI(g_conf.conf_file) != 0) {
        return -1;
    }
    g_conf.ReadPaths(ini, ZarniCore_Utils::GetModuleFilePath(1));
    // The log file is added before the link settings are read and checked, so a failure in those
    // later steps can be written to it.
    if (!RiloLog::AddFile(g_conf.log_file, g_conf.log_file_size, g_conf.log_file_num)) {
        return -1;
    }
    printf("LoadConf log_term_lvl:%d.\n", g_conf.log_level_term);
    g_conf.ReadLink(ini);
    Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, g_conf.tls_verify);
    Property::GetInstance()->SetProperty(PropertyKey::kCmCaFile, g_conf.ca_file);
    int result = ZarniNetwork::GetAdapterMacAddress(g_conf.mac, g_conf.ifr_name);
    // A box without any hardware address keeps an empty MAC: no running
    // part of the engine needs it.
    if (result != 0 && result != -6) {
        XLOG_ERROR("Get machine MAC fail!...");
        return -1;
    }
    // Only the masked form of the password reaches the log.
    XLOG_INFO("rilo configuration: db %s, broker %s:%d, client id %s, user %s, password %s, api %s, tls verify %d",
              g_conf.DatabaseFile().c_str(), g_conf.broker_host.c_str(), g_conf.broker_port,
              g_conf.client_id.c_str(), g_conf.user_name.c_str(), XLog::MaskSecret(g_conf.password).c_str(),
              g_conf.api_host.c_str(), g_conf.tls_verify ? 1 : 0);
    return 0;
}

void SepZarniApp::WaitForStopSignal()
{
    int number = 0;
    // Blocks until SIGTERM or SIGINT. The signal is consumed here, so its default action never
    // ends the process. Start stops in order even when sigwait returns an error, and the log
    // records that result.
    int result = sigwait(&stop_signals_, &number);
    XLOG_INFO("signal %d (wait result %d): stopping", number, result);
}

void SepZarniApp::Stop()
{
    // Inputs first: the gateway link, then the HTTP answers; then the scene
    // thread, the last one that sends through the link and writes the run
    // trace; then the objects, users before what they use.
    SepController* link = SepController::GetInstanceOnly();
    if (link) {
        link->Shutdown();
    }
    AsyncHttpPool* pool = AsyncHttpPool::GetInstanceOnly();
    if (pool) {
        pool->Stop();
    }
    XGatewaySceneCtrl* ctrl = XGatewaySceneCtrl::GetInstanceOnly();
    if (ctrl) {
        ctrl->StopSceneThread();
    }
    SepController::FreeInstance();
    ZarniProductManager::FreeInstance();
    XGatewaySceneCtrl::FreeInstance();
    AsyncHttpPool::FreeInstance();
    ZarniMessageCenter::FreeInstance();
    ZarniEventCenter::FreeInstance();
    XLOG_INFO("rilo stopped");
}

int SepZarniApp::ExitInstance()
{
    return 0;
}
