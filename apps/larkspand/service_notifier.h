// Tells the service manager (systemd, through sd_notify) how the daemon is doing: ready once
// every listener listens, so that a start of larkspand.service returns only then (and fails when
// the daemon exits first), and stopping when it ends. Started by hand, without NOTIFY_SOCKET in
// its environment, the daemon sends nothing.
//
// Thread use: main thread.
#pragma once

void NotifyServiceReady();
void NotifyServiceStopping();
