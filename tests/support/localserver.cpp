/*
 * Starts test servers as child processes on loopback ports and returns once they accept
 * connections. A free port is found by binding and releasing it, so another process can take it
 * before the child does; StartLocalServer() therefore tries again with a new port. The caller
 * keeps the pid and hands it to StopLocalServer().
 */
#include "tests/support/localserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

int FreeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() then tells which port it was.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool AcceptsLocal(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Both callbacks run anew for each attempt, prepare first, so that it can write files for the port
// before argv names them.
pid_t StartLocalServer(const std::string& what, int& port,
                       const std::function<std::vector<std::string>(int port)>& argv,
                       const std::function<void(int port)>& prepare)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FreeLocalPort();
        if (prepare)
            prepare(port);
        std::vector<std::string> args = argv(port);
        // The pointers lead into args, which must stay unchanged until execv.
        std::vector<char*> pointers;
        for (std::string& arg : args)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execv(pointers[0], pointers.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent.
            _exit(127);
        }
        // Python servers take a moment; Radicale the longest.
        bool bDied = false;
        // At most 300 waits of 50 ms, about 15 seconds per attempt.
        for (int i = 0; i < 300 && !bDied; ++i) {
            if (AcceptsLocal(port))
                return pid;
            int status = 0;
            // Died, perhaps because the port was taken meanwhile.
            bDied = waitpid(pid, &status, WNOHANG) == pid;
            if (!bDied)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!bDied) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    throw std::runtime_error(what + " did not start");
}

void StopLocalServer(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

std::string AsOtherMachine(const std::string& name)
{
    // libcurl 7.85.0 resolves "*.localhost" names to the loopback addresses.
    if (curl_version_info(CURLVERSION_NOW)->version_num < 0x075500)
        return {};
    std::string other = name;
    const auto at = other.find("127.0.0.1");
    if (at != std::string::npos)
        other.replace(at, 9, "kalender.localhost");
    return other;
}
