// JUCE's X connection, to see whether it has been made yet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PrivateDisplay.h"
#include "TestDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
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

// Starts Xvfb on a free display number, which it writes to a pipe once it is ready;
// returns that number, or -1.
int startServer()
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    const auto fdText = std::to_string (fds[1]);
    const char* args[] { "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
                         "-noreset", "-nolisten", "tcp", nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto spawned = posix_spawnp (&serverPid, "Xvfb", &actions, nullptr, const_cast<char**> (args), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);
    if (spawned != 0)
    {
        serverPid = 0;
        close (fds[0]);
        return -1;
    }
    std::atexit (stopServer);

    std::string number;
    for (;;)
    {
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        if (poll (&p, 1, 20000) <= 0 || read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close (fds[0]);

    if (number.empty())
    {
        stopServer();
        return -1;
    }
    return std::atoi (number.c_str());
}
} // namespace

bool usePrivateDisplay()
{
    if (serverPid > 0)
        return true;

    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return false;

    const auto number = startServer();
    if (number < 0)
        return false;

    setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    prepareTestDisplay();
    return true;
}
