// JUCE's X connection, to see whether it has been made yet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PrivateDisplay.h"
#include "TestDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
pid_t serverPid = 0;

void stopServer()
{
    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
        serverPid = 0;
    }
}

// The display numbers tried: high ones, away from :0 (where an X client started without
// DISPLAY connects) and from the low numbers of real displays and of xvfb-run.
constexpr int firstNumber = 200;
constexpr int numbersInRange = 29000;

bool exists (const std::string& path)
{
    return access (path.c_str(), F_OK) == 0;
}

// A display whose lock or socket is there is taken, or was left by a server that died.
bool isTaken (int number)
{
    const auto n = std::to_string (number);
    return exists ("/tmp/.X" + n + "-lock") || exists ("/tmp/.X11-unix/X" + n);
}

// The path of `name` along PATH, found before the fork: execvp isn't async-signal-safe.
std::string findProgram (const char* name)
{
    const auto* path = std::getenv ("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();)
    {
        auto end = folders.find (':', start);
        if (end == std::string::npos)
            end = folders.size();
        const auto folder = end > start ? folders.substr (start, end - start) : std::string (".");
        const auto candidate = folder + "/" + name;
        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Starts Xvfb on display `number`; it writes the number to a pipe once it takes
// connections. Returns false (with no server left running) when the server exits first,
// which it does when another has taken the number since isTaken looked, or stays silent.
//
// The server ends with this process however the process ends: by exit (stopServer), or
// by a signal or an abort, when the kernel sends the server SIGTERM. That signal comes
// when the *thread* that forked ends, not the process: call this from the main thread
// (the tests do).
bool startServer (const std::string& program, int number)
{
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return false;
    const auto devNull = open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return false;
    }

    // Everything the child needs is made before the fork: between fork and exec it may
    // make only async-signal-safe calls.
    const auto displayText = ":" + std::to_string (number);
    const auto fdText = std::to_string (fds[1]);
    const char* args[] { program.c_str(), displayText.c_str(), "-displayfd", fdText.c_str(), "-screen", "0",
                         "1280x1024x24", "-noreset", "-nolisten", "tcp", nullptr };
    sigset_t noSignals;
    sigemptyset (&noSignals);
    const auto parent = getpid();

    const auto child = fork();
    if (child == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) // the parent ended before the line above took effect
            _exit (127);
        sigprocmask (SIG_SETMASK, &noSignals, nullptr); // the mask outlives exec
        signal (SIGTERM, SIG_DFL);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        fcntl (fds[1], F_SETFD, 0); // the one descriptor the server keeps
        execve (program.c_str(), const_cast<char**> (args), environ);
        _exit (127);
    }

    close (devNull);
    close (fds[1]);
    if (child < 0)
    {
        close (fds[0]);
        return false;
    }
    serverPid = child;

    // The pipe ends without the number when the server exits first.
    std::string written;
    for (;;)
    {
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        if (poll (&p, 1, 20000) <= 0 || read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        written += c;
    }
    close (fds[0]);

    if (written != std::to_string (number))
    {
        stopServer();
        return false;
    }
    return true;
}

// Starts Xvfb on a free display number and returns it, or -1. Each process starts
// looking at a number of its own (from its pid), so that tests run side by side seldom
// try the same one; when two do, the second server finds the first's lock and exits, and
// that process tries the next number.
int startServerOnAFreeDisplay()
{
    const auto program = findProgram ("Xvfb");
    if (program.empty())
        return -1;

    static bool stopsAtExit = false;
    if (! stopsAtExit)
    {
        std::atexit (stopServer);
        stopsAtExit = true;
    }

    const auto start = (int) ((getpid() * 16L) % numbersInRange);
    int started = 0;
    for (int step = 0; step < 200 && started < 10; ++step)
    {
        const auto number = firstNumber + (start + step) % numbersInRange;
        if (isTaken (number))
            continue;
        ++started;
        if (startServer (program, number))
            return number;
    }
    return -1;
}
} // namespace

bool usePrivateDisplay()
{
    if (serverPid > 0)
        return true;

    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return false;

    const auto number = startServerOnAFreeDisplay();
    if (number < 0)
        return false;

    setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    prepareTestDisplay();
    return true;
}
