/*
 * Parses the command line, refuses to run beside another copy of the process, and then hands the
 * options to the supervisor.
 */
#include "ZarniProcess.h"

#include <cstdio>

#include "CommandLine.h"
#include "ProcessLock.h"
#include "Supervisor.h"
#include "XGateway.h"

int zarni_process_run(int argc, char** argv)
{
    CommandLine options;
    // Help, version and parse errors print to stderr and return -2 before the process lock is
    // touched.
    switch (options.Parse(argc, argv)) {
    case CommandLine::Action::kHelp:
        fputs(CommandLine::Usage(options.program()).c_str(), stderr);
        return -2;
    case CommandLine::Action::kVersion:
        fprintf(stderr, "version: %s\n", XGateway::kSoftwareVersion);
        return -2;
    case CommandLine::Action::kError:
        fprintf(stderr, "%s\n", options.error().c_str());
        fputs(CommandLine::Usage(options.program()).c_str(), stderr);
        return -2;
    case CommandLine::Action::kRun:
        break;
    }
    ProcessLock lock;
    // A running copy gives -1 with a message. A lock that could not be taken gives -1 with nothing
    // printed.
    if (lock.IsProcessExists()) {
        fputs("Gateway have alreadly run, exit process\n", stderr);
        return -1;
    }
    if (!lock.held()) {
        return -1;
    }
    lock.SetProcessNotExists();
    Supervisor(options).Run();
}
