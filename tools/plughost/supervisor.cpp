// plughost's supervisor: the command in a child process, the parent watching
// it through a status pipe (see supervisor.h).
#include "supervisor.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_calls.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction and siginfo_t are POSIX, declared here
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace plughost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFailed = 2;

// ---- the messages of the status pipe ----------------------------------------------
//
// One per line, fields separated by tabs, control bytes of names escaped:
//   enter <TAB> PATH <TAB> FUNCTION     a call into plug-in code begins
//   leave                               it returned
//   threw <TAB> WHAT                    a C++ exception left plug-in code
//   crash <TAB> WHAT                    a signal or exception ended the child
//   done <TAB> STATUS                   the command finished with STATUS

// Control bytes as \xNN, so that a name cannot split a line or reach the
// terminal as an escape sequence.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// What the parent learnt of the child.
struct Observed {
    struct Call {
        std::string library, function;
    };
    std::vector<Call> calls;  // the calls into plug-in code still running, innermost last
    std::optional<std::string> crash, threw;
    std::optional<int> done;
    std::string partial;  // an unfinished line

    void feed(const char* data, std::size_t size) {
        partial.append(data, size);
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
            line(partial.substr(0, end));
    }
    void line(const std::string& text) {
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = text.find('\t', start);
            fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        const std::string& kind = fields[0];
        if (kind == "enter" && fields.size() == 3)
            calls.push_back({fields[1], fields[2]});
        else if (kind == "leave" && !calls.empty())
            calls.pop_back();
        else if (kind == "threw" && fields.size() == 2)
            threw = fields[1];
        else if (kind == "crash" && fields.size() == 2)
            crash = fields[1];
        else if (kind == "done" && fields.size() == 2)
            done = std::atoi(fields[1].c_str());
    }
};

// How the child ended, as the parent saw it.
struct Ending {
    bool timedOut = false;
    bool exited = false;  // else killed by a signal (Linux) or terminated
    int exitStatus = 0;
    std::string signal;  // what ended it otherwise, in words
};

std::string seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g s", s);
    return buffer;
}

// The one line (or the relayed output) for what happened; answers the status.
int conclude(const Observed& seen, const Ending& end, const std::string& out, const std::string& err, double timeout) {
    const bool inPlugin = !seen.calls.empty();
    const std::string where = inPlugin ? "plughost: " + seen.calls.back().library + ": " + seen.calls.back().function : "";
    const auto say = [&](const std::string& line) {
        std::cout.flush();
        std::cerr << line << "\n";
        std::cerr.flush();
        return kFailed;
    };
    const auto relay = [&](bool withOutput) {
        if (withOutput) std::cout << out;
        std::cout.flush();
        std::cerr << err;
        std::cerr.flush();
    };
    if (seen.done && !end.timedOut && !inPlugin) {
        relay(true);
        if (end.exited && end.exitStatus == *seen.done) return *seen.done;
        // Finished, then failed on the way out (a leak report, a fault at exit).
        return end.exited && end.exitStatus != 0 ? end.exitStatus : kFailed;
    }
    if (end.timedOut)
        return inPlugin ? say(where + " did not return within " + seconds(timeout))
                        : say("plughost: no progress within " + seconds(timeout) + " (outside plug-in code)");
    if (inPlugin) {
        if (seen.threw) return say(where + " threw a C++ exception it did not catch (" + *seen.threw + ")");
        if (seen.crash) return say(where + " crashed (" + *seen.crash + ")");
        // A sanitizer that caught the plug-in ends the process with its report.
        const auto reportLine = [&](const std::string& mark) -> std::optional<std::string> {
            const auto at = err.find(mark);
            if (at == std::string::npos) return std::nullopt;
            const auto from = at + mark.size();
            return printable(err.substr(from, err.find('\n', from) - from));
        };
        if (const auto text = reportLine("SUMMARY: ")) return say(where + " crashed (" + *text + ")");
        if (const auto text = reportLine("runtime error: "))
            return say(where + " crashed (undefined behaviour: " + *text + ")");
        if (!end.exited) return say(where + " crashed (" + end.signal + ")");
        return say(where + " ended the process (exit status " + std::to_string(end.exitStatus) +
                   ") instead of returning");
    }
    // Outside plug-in code the fault is plughost's own: show all it said.
    relay(false);
    if (seen.threw) return say("plughost: a C++ exception outside plug-in code (" + *seen.threw + ")");
    if (seen.crash) return say("plughost: crashed outside plug-in code (" + *seen.crash + ")");
    if (!end.exited) return say("plughost: crashed outside plug-in code (" + end.signal + ")");
    return say("plughost: ended without finishing its command (exit status " + std::to_string(end.exitStatus) + ")");
}

// ---- the child's side -------------------------------------------------------------

// Appends to a fixed buffer without allocating: usable in a signal handler.
struct SignalSafeLine {
    char text[256];
    std::size_t size = 0;
    void add(const char* s) {
        while (*s != '\0' && size < sizeof text - 2) text[size++] = *s++;
    }
    void hex(std::uintptr_t v) {
        char digits[2 + 2 * sizeof v + 1];
        int n = 0;
        digits[n++] = '0';
        digits[n++] = 'x';
        for (int shift = 8 * static_cast<int>(sizeof v) - 4; shift >= 0; shift -= 4)
            digits[n++] = "0123456789abcdef"[(v >> shift) & 0xFu];
        digits[n] = '\0';
        add(digits);
    }
    void end() { text[size++] = '\n'; }
};

void sendStatus(const char* data, std::size_t size);

void send(const std::string& line) { sendStatus(line.data(), line.size()); }

class ChildWatch : public simhost::PluginCallWatch {
public:
    void entering(const simhost::PluginCall& call) override {
        send("enter\t" + printable(call.library) + "\t" + printable(call.describe()) + "\n");
    }
    void returned() override { send("leave\n"); }
    void threw(const std::string& what) override {
        send("threw\t" + printable(what) + "\n");
        std::_Exit(kFailed);
    }
};

void installCrashReports();

int runChild(const std::function<int()>& command) {
    installCrashReports();
    static ChildWatch watch;
    simhost::setPluginCallWatch(&watch);
    const int status = command();
    simhost::setPluginCallWatch(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    send("done\t" + std::to_string(status) + "\n");
    return status;
}

#if defined(_WIN32)

// ---- Windows --------------------------------------------------------------------

constexpr const wchar_t* kStatusVariable = L"PLUGHOST_CONTAINED_STATUS";
HANDLE g_status = INVALID_HANDLE_VALUE;

void sendStatus(const char* data, std::size_t size) {
    DWORD written = 0;
    if (g_status != INVALID_HANDLE_VALUE) WriteFile(g_status, data, static_cast<DWORD>(size), &written, nullptr);
}

void crashed(const SignalSafeLine& line) {
    sendStatus(line.text, line.size);
    TerminateProcess(GetCurrentProcess(), kFailed);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    SignalSafeLine line;
    line.add("crash\t");
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    switch (r.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        line.add(r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "access violation " : "in-page error ");
        if (r.NumberParameters >= 2) {
            const ULONG_PTR how = r.ExceptionInformation[0];
            line.add(how == 1 ? "writing " : how == 8 ? "executing "
                                                      : "reading ");
            line.hex(r.ExceptionInformation[1]);
        }
        break;
    case EXCEPTION_STACK_OVERFLOW: line.add("stack overflow"); break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        line.add("illegal instruction at ");
        line.hex(reinterpret_cast<std::uintptr_t>(r.ExceptionAddress));
        break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: line.add("integer division by zero"); break;
    case EXCEPTION_BREAKPOINT: line.add("breakpoint"); break;
    default:
        line.add("exception ");
        line.hex(r.ExceptionCode);
        break;
    }
    line.end();
    crashed(line);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int) {
    SignalSafeLine line;
    line.add("crash\tabort: abort() or a C++ exception it did not catch");
    line.end();
    crashed(line);
}

void installCrashReports() {
    // No crash dialog, no debugger: the filter reports and ends the child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&onUnhandledException);
    std::signal(SIGABRT, &onAbort);
}

std::wstring environmentValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

// Collects what one pipe carries until it closes.
struct PipeReader {
    HANDLE pipe;
    std::mutex& lock;
    std::function<void(const char*, std::size_t)> take;
    std::atomic<bool> finished{false};
    void run() {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> hold(lock);
            take(buffer, got);
        }
        finished = true;
    }
};

int runParent(double timeout) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[3][2];  // stdout, stderr, status: read end, write end
    for (auto& p : pipes) {
        if (!CreatePipe(&p[0], &p[1], &inherit, 0)) {
            std::cerr << "plughost: cannot make a pipe for the child process\n";
            return kFailed;
        }
        SetHandleInformation(p[0], HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring commandLine = GetCommandLineW();
    SetEnvironmentVariableW(kStatusVariable,
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(pipes[2][1])).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = pipes[0][1];
    startup.hStdError = pipes[1][1];
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &child);
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(kStatusVariable, nullptr);
    for (auto& p : pipes) CloseHandle(p[1]);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        for (auto& p : pipes) CloseHandle(p[0]);
        std::cerr << "plughost: cannot start its child process (Windows error " << startError << ")\n";
        return kFailed;
    }
    CloseHandle(child.hThread);

    std::mutex lock;
    std::string out, err;
    Observed seen;
    Clock::time_point lastNews = Clock::now();
    PipeReader readers[3] = {
        {pipes[0][0], lock, [&](const char* d, std::size_t n) { out.append(d, n); }},
        {pipes[1][0], lock, [&](const char* d, std::size_t n) { err.append(d, n); }},
        {pipes[2][0], lock, [&](const char* d, std::size_t n) { seen.feed(d, n); lastNews = Clock::now(); }},
    };
    std::vector<std::thread> threads;
    for (PipeReader& r : readers) threads.emplace_back([&r] { r.run(); });

    Ending end;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
        std::lock_guard<std::mutex> hold(lock);
        if (Clock::now() - lastNews > limit) {
            end.timedOut = true;
            TerminateProcess(child.hProcess, kFailed);
            WaitForSingleObject(child.hProcess, INFINITE);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // The pipes close with the child, unless something it started holds them.
    const auto drainedBy = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < drainedBy && !(readers[0].finished && readers[1].finished && readers[2].finished)) Sleep(5);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (readers[i].finished)
            threads[i].join();
        else
            threads[i].detach();
    }
    std::lock_guard<std::mutex> hold(lock);
    end.exited = code < 0xC0000000u;
    end.exitStatus = static_cast<int>(code);
    if (!end.exited) {
        char text[48];
        std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
        end.signal = text;
    }
    return conclude(seen, end, out, err, timeout);
}

}  // namespace

int runContained(double timeoutSeconds, const std::function<int()>& command) {
    const std::wstring status = environmentValue(kStatusVariable);
    if (!status.empty()) {
        SetEnvironmentVariableW(kStatusVariable, nullptr);  // not for anything the child starts
        g_status = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(status.c_str(), nullptr, 10)));
        return runChild(command);
    }
    return runParent(timeoutSeconds);
}

#else

// ---- Linux ------------------------------------------------------------------------

int g_status = -1;

void sendStatus(const char* data, std::size_t size) {
    while (size > 0 && g_status >= 0) {
        const ssize_t n = write(g_status, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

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
    SignalSafeLine line;
    line.add("crash\t");
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (signal == SIGABRT) {
        line.add("abort, SIGABRT");
    } else if (signal == SIGSEGV) {
#if defined(__i386__)
        // A fault just below the stack pointer is the stack running out; a
        // page fault's error code tells a write (bit 1) from a read.
        const auto* uc = static_cast<const ucontext_t*>(context);
        const auto stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
        const std::uintptr_t distance = address >= stackPointer ? address - stackPointer : stackPointer - address;
        if (distance < 65536) line.add("stack overflow, ");
        line.add("SIGSEGV ");
        if (uc->uc_mcontext.gregs[REG_TRAPNO] == 14)
            line.add((uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? "writing " : "reading ");
        else
            line.add("at ");
#else
        line.add("SIGSEGV ");
        (void)context;
        line.add("at ");
#endif
        line.hex(address);
    } else if (signal == SIGFPE && info->si_code == FPE_INTDIV) {
        line.add("SIGFPE, integer division by zero");
    } else {
        line.add(signalName(signal));
        line.add(" at ");
        line.hex(address);
    }
    line.end();
    sendStatus(line.text, line.size);
    _exit(kFailed);
}

void installCrashReports() {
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

}  // namespace

int runContained(double timeoutSeconds, const std::function<int()>& command) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int pipes[3][2];  // stdout, stderr, status: read end, write end
    for (auto& p : pipes) {
        if (pipe2(p, O_CLOEXEC) != 0) {
            std::cerr << "plughost: cannot make a pipe for the child process: " << std::strerror(errno) << "\n";
            return kFailed;
        }
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::cerr << "plughost: cannot start its child process: " << std::strerror(errno) << "\n";
        return kFailed;
    }
    if (pid == 0) {
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        g_status = pipes[2][1];
        for (auto& p : pipes) {
            close(p[0]);
            if (p[1] != g_status) close(p[1]);
        }
        return runChild(command);
    }
    for (auto& p : pipes) close(p[1]);

    std::string out, err;
    Observed seen;
    Ending end;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    Clock::time_point lastNews = Clock::now();
    std::optional<Clock::time_point> drainedBy;  // set once the child has ended
    int waitStatus = 0;
    bool open[3] = {true, true, true};
    for (;;) {
        pollfd fds[3];
        for (int i = 0; i < 3; ++i) fds[i] = pollfd{open[i] ? pipes[i][0] : -1, POLLIN, 0};
        poll(fds, 3, 20);
        for (int i = 0; i < 3; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(pipes[i][0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            const auto size = static_cast<std::size_t>(n);
            if (i == 0)
                out.append(buffer, size);
            else if (i == 1)
                err.append(buffer, size);
            else {
                seen.feed(buffer, size);
                lastNews = Clock::now();
            }
        }
        if (!drainedBy) {
            if (waitpid(pid, &waitStatus, WNOHANG) == pid) {
                drainedBy = Clock::now() + std::chrono::seconds(2);
            } else if (Clock::now() - lastNews > limit) {
                end.timedOut = true;
                kill(pid, SIGKILL);
                waitpid(pid, &waitStatus, 0);
                drainedBy = Clock::now() + std::chrono::milliseconds(200);
            }
        }
        // Until the pipes close, or for a moment when something the child
        // started holds them.
        if (drainedBy && ((!open[0] && !open[1] && !open[2]) || Clock::now() > *drainedBy)) break;
    }
    for (auto& p : pipes) close(p[0]);
    end.exited = WIFEXITED(waitStatus);
    end.exitStatus = end.exited ? WEXITSTATUS(waitStatus) : 0;
    if (!end.exited) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = signalName(signal);
        end.signal = name != nullptr ? name : "signal " + std::to_string(signal);
    }
    return conclude(seen, end, out, err, timeoutSeconds);
}

#endif

}  // namespace plughost
