// The keeper of the Linux window: the window's program runs in a child process, and this one
// only waits for it. WebKitGTK ends the whole program (g_error, SIGTRAP) when a web process it
// launches dies before it has sent its process id ("readPIDFromPeer … crashed immediately"):
// a page killed or crashing as it starts takes the shop's window with it. The keeper starts the
// program again, which says its screen was restarted and which sale was stored last; the store
// loses nothing (every confirmed sale was committed before it was confirmed).
#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/web_process.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace velk {

namespace {

constexpr int k_gave_up_status = 101;
constexpr std::initializer_list<int> k_stop_signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop_asked = 0;

// A stop meant for the program reaches the child, which is the program; the keeper then ends with it.
void forward_stop(int signal) {
    g_stop_asked = 1;
    if (g_child > 0) kill(static_cast<pid_t>(g_child), signal);
}

// The signals of a fault in the program itself, never of someone stopping it.
bool is_crash(int signal) {
    switch (signal) {
        case SIGTRAP:
        case SIGABRT:
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGSYS:
            return true;
        default:
            return false;
    }
}

void set_stop_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : k_stop_signals) sigaction(s, &action, nullptr);
}

}  // namespace

int keep_window_running(int argc, char** argv, const std::function<int(int)>& run_once) {
    window_keeper_policy policy;
    const pid_t keeper = getpid();
    for (;;) {
        // Stops asked while the child is being made wait until the keeper knows whom to forward them to.
        sigset_t stops;
        sigset_t before;
        sigemptyset(&stops);
        for (const int s : k_stop_signals) sigaddset(&stops, s);
        sigprocmask(SIG_BLOCK, &stops, &before);
        const pid_t child = fork();
        if (child == 0) {
            set_stop_handlers(SIG_DFL);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            // The program never outlives its keeper: a keeper killed takes the window with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != keeper) _exit(k_gave_up_status);
            return run_once(policy.restarts());
        }
        if (child < 0) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            return run_once(policy.restarts());  // no process to spare: the program runs unkept
        }
        g_child = child;
        set_stop_handlers(&forward_stop);
        sigprocmask(SIG_SETMASK, &before, nullptr);

        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
        const auto end = g_stop_asked || !is_crash(signal) ? program_end::stopped : program_end::crashed;
        if (policy.restart(end, std::chrono::steady_clock::now())) {
            std::fprintf(stderr, "VELK: la ventana se cerró por un fallo (señal %d); se abre de nuevo\n", signal);
            continue;
        }
        if (end == program_end::crashed) {
            std::fprintf(stderr, "%s%s\n", std::string(app::fatal_prefix).c_str(), std::string(k_keeps_crashing).c_str());
            show_message_box(argc, argv, std::string(k_keeps_crashing));
            return k_gave_up_status;
        }
        // Ended as the program was: whoever stopped it sees the same end.
        set_stop_handlers(SIG_DFL);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return 128 + signal;
    }
}

}  // namespace velk
