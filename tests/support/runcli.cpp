/*
 * Runs the command-line program in a child process and returns its exit code and output. The
 * standard streams are files rather than pipes, so a long output cannot block the child while the
 * parent waits for it.
 */
#include "tests/support/runcli.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/tempdir.h"

CliRun RunCli(const std::vector<std::string>& args, const std::string& input, bool bPause)
{
    CTempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    WriteWholeFile(inPath, input);

    CliRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(inPath.c_str(), "r", stdin);
        std::freopen(outPath.c_str(), "w", stdout);
        std::freopen(errPath.c_str(), "w", stderr);
        // The pause before a synchronisation run only waits in tests.
        if (!bPause)
            setenv("MERILO_NO_SYNC_PAUSE", "1", 1);
        std::vector<char*> argv;
        std::string program = MERILO_CLI_PATH;
        argv.push_back(program.data());
        // execv wants writable strings, hence copies that live until the call.
        std::vector<std::string> copies(args);
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}
