// plughost's supervisor on Linux: the child is a fork that leads a process
// group of its own, with the page as an anonymous shared mapping; crashes
// reach it as signals (supervisor_platform.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction and siginfo_t are POSIX, declared here
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "supervisor_child.h"
#include "supervisor_platform.h"

namespace plughost::supervision {

namespace {

int g_resultPipe = -1;
void* g_interpreterBase = nullptr;
volatile sig_atomic_t g_childGroup = 0;

}  // namespace

std::uint32_t currentThread() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

bool sameModule(std::uintptr_t code, const void* module) {
    Dl_info of{};
    return dladdr(reinterpret_cast<void*>(code), &of) != 0 && of.dli_fbase == module;
}

void randomToken(std::uint8_t (&token)[16]) {
    std::size_t got = 0;
    while (got < sizeof token) {
        const ssize_t n = getrandom(token + got, sizeof token - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Without the system's randomness, the clock and the process: still
    // nothing that plug-in code writes by accident.
    const auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    for (std::size_t i = got; i < sizeof token; ++i)
        token[i] = static_cast<std::uint8_t>((now >> (i % 8 * 8)) ^ static_cast<std::uint64_t>(getpid()) ^ i);
}

void sendBytes(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(g_resultPipe, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            recordEnding(kResultLost, "its channel to plughost was closed or broken before a result was sent");
            _exit(kFailed);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool childMode() { return false; }  // the child is a fork, made in superviseChild

Page* makePage() {
    void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Page{};
}

void releasePage(Page* page) { munmap(page, sizeof(Page)); }

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    }
    return nullptr;
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
    recordFailedAllocation();
    SignalSafeLine line;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    std::uintptr_t pc = 0;
#if defined(__i386__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)context;
#endif
    if (signal == SIGABRT) {
        line.add("abort, SIGABRT");
    } else if (signal == SIGSEGV) {
#if defined(__i386__)
        // A fault just below the stack pointer is the stack running out; a
        // page fault's error code tells a write (bit 1) from a read.
        const auto stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
        const std::uintptr_t distance = address >= stackPointer ? address - stackPointer : stackPointer - address;
        if (distance < 65536) line.add("stack overflow, ");
        line.add("SIGSEGV ");
        const bool pageFault = uc->uc_mcontext.gregs[REG_TRAPNO] == 14;
        const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        line.add(!pageFault ? "at " : write ? "writing "
                                            : "reading ");
        if (pageFault) recordMemoryFault(address, write);
#else
        line.add("SIGSEGV at ");
#endif
        line.hex(address);
    } else if (signal == SIGFPE && info->si_code == FPE_INTDIV) {
        line.add("SIGFPE, integer division by zero");
    } else {
        line.add(signalName(signal));
        line.add(" at ");
        line.hex(address);
    }
    g_page->faultAddress = address;
    g_page->instructionAddress = pc;
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    if (recordEnding(kCrash, line.text) && pc != 0 && signal != SIGABRT) {
        // Then, as far as the process still can, whose code it was (a second
        // fault in here ends the process; what is recorded stays).
        Dl_info where{};
        if (dladdr(reinterpret_cast<void*>(pc), &where) != 0 && where.dli_fname != nullptr) {
            g_page->systemLoader = where.dli_fbase == g_interpreterBase ? 1 : 0;
            recordCrashModule(where.dli_fbase, where.dli_fname);
        }
    }
    _exit(kFailed);
}

void installCrashReports() {
    g_interpreterBase = reinterpret_cast<void*>(getauxval(AT_BASE));
    // Our own handlers, on a stack of their own (a stack overflow is a SIGSEGV
    // too), in place of the sanitizers' reports and the default core dump.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void recordResidentLibraries() {
    const std::uint32_t known = std::min<std::uint32_t>(g_page->libraryCount.load(), kKnownLibraries);
    for (std::uint32_t i = 0; i < known; ++i) {
        Dl_info image{};
        const std::uint64_t code = g_page->libraries[i].code;
        if (code != 0 && dladdr(reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)), &image) != 0)
            g_page->resident[g_page->residentCount++] = i;
    }
}

// The parent, stopped by a signal, takes the child's processes with it.
void onParentStopped(int signal) {
    if (g_childGroup > 0) kill(-g_childGroup, SIGKILL);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// A descriptor of no fixed number for the result pipe, closed on exec.
int movedAside(int fd) {
    rlimit limit{};
    unsigned ceiling = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ceiling = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 65536));
    if (ceiling <= 128) return fd;
    std::uint16_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<std::uint16_t>((static_cast<unsigned>(getpid()) * 2654435761u) >> 16);
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(64 + r % (ceiling - 128)));
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

ChildRun superviseChild(Page& page, std::size_t count, const std::function<std::string(std::size_t)>& unit,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started) {
    ChildRun run;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int pipes[3][2];  // stdout, stderr, results: read end, write end
    for (auto& p : pipes) {
        if (pipe2(p, O_CLOEXEC) != 0) {
            run.end.signal = std::string("cannot make a pipe for the child process: ") + std::strerror(errno);
            return run;
        }
    }
    const pid_t pid = fork();
    if (pid < 0) {
        run.end.signal = std::string("cannot start its child process: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // The child: a process group of its own, which ends with the parent.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nul >= 0) dup2(nul, STDIN_FILENO);
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        for (int i = 0; i < 2; ++i) close(pipes[i][0]), close(pipes[i][1]);
        close(pipes[2][0]);
        if (nul >= 0) close(nul);
        g_page = &page;
        g_resultPipe = movedAside(pipes[2][1]);
        signal(SIGPIPE, SIG_IGN);
        runChild(count, unit);
    }
    started = true;
    setpgid(pid, pid);
    g_childGroup = pid;
    signal(SIGINT, &onParentStopped);
    signal(SIGTERM, &onParentStopped);
    signal(SIGHUP, &onParentStopped);
    for (auto& p : pipes) close(p[1]);

    std::optional<Clock::time_point> drainedBy;  // set once the child has ended
    int waitStatus = 0;
    bool open[3] = {true, true, true};
    for (;;) {
        pollfd fds[3];
        for (int i = 0; i < 3; ++i) fds[i] = pollfd{open[i] ? pipes[i][0] : -1, POLLIN, 0};
        poll(fds, 3, 20);
        for (int i = 0; i < 3; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            static char buffer[65536];
            const ssize_t n = read(pipes[i][0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            const auto size = static_cast<std::size_t>(n);
            if (i == 0) {
                stdoutRelay.feed(buffer, size);
            } else if (i == 1) {
                stderrRelay.feed(buffer, size);
                run.errors.feed(buffer, size);
            } else {
                results.feed(buffer, size);
            }
        }
        if (!drainedBy) {
            siginfo_t info{};
            const bool ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == pid;
            const Limit expired = ended ? Limit::None : watchdog.check(page, Clock::now());
            if (ended || expired != Limit::None) {
                // Whatever it started goes with it, while its id is still taken.
                run.end.expired = expired;
                kill(-pid, SIGKILL);
                waitpid(pid, &waitStatus, 0);
                drainedBy = Clock::now() + std::chrono::milliseconds(500);
            }
        }
        // Until the pipes close, or for a moment when something that left the
        // child's process group holds them.
        if (drainedBy && ((!open[0] && !open[1] && !open[2]) || Clock::now() > *drainedBy)) break;
    }
    g_childGroup = 0;
    for (auto& p : pipes) close(p[0]);
    run.end.exited = WIFEXITED(waitStatus);
    run.end.exitStatus = run.end.exited ? WEXITSTATUS(waitStatus) : 0;
    if (!run.end.exited) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = signalName(signal);
        run.end.signal = name != nullptr ? name : "signal " + std::to_string(signal);
    }
    return run;
}

std::string fileNameKey(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace plughost::supervision
