// Starts the local broker as qhb does and then waits to be killed: the
// process whose death the broker must not outlive. Its one line of output
// is the broker's pid once the broker listens.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Property.h"
#include "SettingKeys.h"
#include "ZarniMqttServer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: broker_starter RUN_DIR PORT\n");
        return 2;
    }
    setenv("QHB_RUN_DIR", argv[1], 1);
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, atoi(argv[2]));
    ZarniMqttServer server;
    server.StartMqttServer();
    if (server.WaitServerInitiated() != 0) {
        return 1;
    }
    printf("%d\n", static_cast<int>(server.GetBrokerPid()));
    fflush(stdout);
    for (;;) {
        pause();
    }
}
