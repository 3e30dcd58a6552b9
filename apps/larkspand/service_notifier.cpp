#include "service_notifier.h"

#include <systemd/sd-daemon.h>

// The environment is kept (unset_environment 0): the stopping message uses it too.
void NotifyServiceReady()
{
    sd_notify(0, "READY=1");
}

void NotifyServiceStopping()
{
    sd_notify(0, "STOPPING=1");
}
