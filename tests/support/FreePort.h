#pragma once

// A TCP (or UDP) port on the loopback address that nothing listens on now.
int FreePort(bool udp = false);
// Whether something accepts TCP connections on the loopback port.
bool PortAccepts(int port);
// Waits until the loopback port accepts connections, at most timeout_ms.
bool WaitForPort(int port, int timeout_ms);
