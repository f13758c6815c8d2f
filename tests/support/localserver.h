#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreeLocalPort();

// Whether something accepts connections on 127.0.0.1:port.
bool AcceptsLocal(int port);

// Starts a test server as a child process on a free port of 127.0.0.1 and
// waits until it accepts connections. `argv` gives the program and its
// arguments for a port; `prepare` (may be empty) runs first for the port,
// e.g. to write a configuration. A server that dies at once (the port was
// taken meanwhile) is tried again on another port. Throws when none starts.
pid_t StartLocalServer(const std::string& what, int& port,
                       const std::function<std::vector<std::string>(int port)>& argv,
                       const std::function<void(int port)>& prepare = {});

// Stops a server started so; pid becomes -1.
void StopLocalServer(pid_t& pid);

// The name with its "127.0.0.1" put as "kalender.localhost": still this
// machine for libcurl, which resolves every "*.localhost" itself without
// asking a name server, but another machine for Merilo, which counts only
// 127.0.0.1, localhost and [::1] as this one. Empty when the libcurl in use
// is older than that rule.
std::string AsOtherMachine(const std::string& name);
