// plughost's supervisor on Windows: the child is plughost.exe started again
// in a job object, with the page as a section of the paging file; crashes
// reach it as exceptions (supervisor_platform.h).

// rand_s, for the run's token, is declared only on request.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier)

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "simhost.h"
#include "supervisor_child.h"
#include "supervisor_platform.h"

namespace plughost::supervision {

namespace {

constexpr const wchar_t* kContainedVariable = L"PLUGHOST_CONTAINED";
HANDLE g_resultPipe = INVALID_HANDLE_VALUE;
HMODULE g_ntdll = nullptr;
HANDLE g_mapping = nullptr;  // the parent's: the section of the page for the next child

}  // namespace

std::uint32_t currentThread() { return GetCurrentThreadId(); }

bool sameModule(std::uintptr_t code, const void* module) {
    HMODULE of = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(code), &of) &&
           of == static_cast<HMODULE>(const_cast<void*>(module));
}

void randomToken(std::uint8_t (&token)[16]) {
    for (std::size_t i = 0; i < sizeof token; i += 4) {
        unsigned int r = 0;
        if (rand_s(&r) != 0)
            r = static_cast<unsigned int>(GetTickCount() ^ (GetCurrentProcessId() << 16) ^ i ^
                                          static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        std::memcpy(token + i, &r, 4);
    }
}

void sendBytes(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!WriteFile(g_resultPipe, data, want, &written, nullptr) || written == 0) {
            recordEnding(kResultLost, "its channel to plughost was closed or broken before a result was sent");
            TerminateProcess(GetCurrentProcess(), kFailed);
        }
        data += written;
        size -= written;
    }
}

std::wstring environmentValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

bool childMode() {
    const std::wstring value = environmentValue(kContainedVariable);
    if (value.empty()) return false;
    // Gone before any plug-in code runs: nothing it starts meets the page.
    SetEnvironmentVariableW(kContainedVariable, nullptr);
    auto* const mapping =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
    SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, 0);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page));
    CloseHandle(mapping);
    auto* page = static_cast<Page*>(view);
    if (page == nullptr || page->magic != kPageMagic || page->size != sizeof(Page)) std::_Exit(kFailed);
    g_page = page;
    std::memcpy(g_token, page->token, sizeof g_token);
    g_resultPipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(page->resultPipe));
    SetHandleInformation(g_resultPipe, HANDLE_FLAG_INHERIT, 0);
    return true;
}

Page* makePage() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(Page), nullptr);
    if (g_mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(g_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page));
    if (view == nullptr) {
        CloseHandle(g_mapping);
        return nullptr;
    }
    return new (view) Page{};
}

void releasePage(Page* page) {
    UnmapViewOfFile(page);
    CloseHandle(g_mapping);
    g_mapping = nullptr;
}

[[noreturn]] void crashed() {
    TerminateProcess(GetCurrentProcess(), kFailed);
    std::_Exit(kFailed);
}

// Whether an exception is a fault of the processor, which no code raises on
// purpose (C++ exceptions and the system's own signalling exceptions are not).
bool isFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return true;
    default: return false;
    }
}

void reportException(EXCEPTION_POINTERS* pointers) {
    recordFailedAllocation();
    SignalSafeLine line;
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
            g_page->faultAddress = r.ExceptionInformation[1];
            if (how != 8) recordMemoryFault(r.ExceptionInformation[1], how == 1);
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
    const auto pc = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
    g_page->instructionAddress = pc;
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    if (!recordEnding(kCrash, line.text)) crashed();
    // Then, as far as the process still can, whose code it was.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(pc), &module) &&
        module != nullptr) {
        g_page->systemLoader = module == g_ntdll ? 1 : 0;
        wchar_t name[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
        if (n > 0 && n < MAX_PATH) recordCrashModule(module, simhost::utf8Of(std::wstring_view(name, n)));
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    reportException(pointers);
    crashed();
}

// The system loader catches a fault in DllMain or a TLS callback and goes
// on as if nothing had happened; seen first, it is a crash like any other.
LONG WINAPI onFirstChance(EXCEPTION_POINTERS* pointers) {
    if (!isFault(pointers->ExceptionRecord->ExceptionCode) || !inLoaderCall()) return EXCEPTION_CONTINUE_SEARCH;
    reportException(pointers);
    crashed();
}

void onAbort(int) {
    recordFailedAllocation();
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    recordEnding(kCrash, "abort: abort() or a C++ exception it did not catch");
    crashed();
}

void installCrashReports() {
    // No crash dialog, no debugger: the filter reports and ends the child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    g_ntdll = GetModuleHandleW(L"ntdll.dll");
    SetUnhandledExceptionFilter(&onUnhandledException);
    AddVectoredExceptionHandler(1, &onFirstChance);
    std::signal(SIGABRT, &onAbort);
}

void recordResidentLibraries() {
    const std::uint32_t known = std::min<std::uint32_t>(g_page->libraryCount.load(), kKnownLibraries);
    for (std::uint32_t i = 0; i < known; ++i) {
        HMODULE image = nullptr;
        const auto code = static_cast<std::uintptr_t>(g_page->libraries[i].code);
        if (code != 0 &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(code), &image))
            g_page->resident[g_page->residentCount++] = i;
    }
}

// Collects what one pipe carries until it closes, on a thread of its own.
// A reader whose pipe something outside the job holds open is left to its
// thread, with nothing left to feed.
struct PipeReader {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::mutex lock;
    std::function<void(const char*, std::size_t)> take;
    std::atomic<bool> finished{false};
    char buffer[65536];
    void run() {
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard<std::mutex> hold(lock);
            take(buffer, got);
        }
        finished = true;
    }
};

// The job that every process of the child's belongs to: closing it ends them all.
HANDLE makeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Only these handles go to the child, where the system can say so: nothing
// else of the parent's is inherited by accident.
class InheritedHandles {
public:
    InheritedHandles(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return;
        storage_.resize(size);
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(candidate, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(candidate);
            return;
        }
        list_ = candidate;
    }
    ~InheritedHandles() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

ChildRun superviseChild(Page& page, std::size_t /*count*/, const std::function<std::string(std::size_t)>& /*unit*/,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[3][2];  // stdout, stderr, results: read end, write end
    for (auto& p : pipes) {
        if (!CreatePipe(&p[0], &p[1], &inherit, 0)) {
            run.end.signal = "cannot make a pipe for the child process";
            return run;
        }
        SetHandleInformation(p[0], HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    page.resultPipe = reinterpret_cast<std::uintptr_t>(pipes[2][1]);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring commandLine = GetCommandLineW();
    SetEnvironmentVariableW(kContainedVariable, std::to_wstring(reinterpret_cast<std::uintptr_t>(g_mapping)).c_str());
    HANDLE handed[] = {pipes[0][1], pipes[1][1], pipes[2][1], g_mapping, nul};
    const InheritedHandles only(handed, nul != INVALID_HANDLE_VALUE ? 5 : 4);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = only.list() != nullptr ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = only.list();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = pipes[0][1];
    startup.StartupInfo.hStdError = pipes[1][1];
    PROCESS_INFORMATION child{};
    const DWORD flags = CREATE_SUSPENDED | (only.list() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL created = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &child);
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(kContainedVariable, nullptr);
    for (auto& p : pipes) CloseHandle(p[1]);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!created) {
        for (auto& p : pipes) CloseHandle(p[0]);
        run.end.signal = "cannot start its child process (Windows error " + std::to_string(startError) + ")";
        return run;
    }
    started = true;
    // Every process the child starts is in its job, and ends when the job does.
    HANDLE job = makeJob();
    if (job != nullptr && !AssignProcessToJobObject(job, child.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);

    PipeReader* readers[3] = {new PipeReader, new PipeReader, new PipeReader};
    readers[0]->take = [&](const char* d, std::size_t n) { stdoutRelay.feed(d, n); };
    readers[1]->take = [&](const char* d, std::size_t n) {
        stderrRelay.feed(d, n);
        run.errors.feed(d, n);
    };
    readers[2]->take = [&](const char* d, std::size_t n) { results.feed(d, n); };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        readers[i]->pipe = pipes[i][0];
        threads.emplace_back([r = readers[i]] { r->run(); });
    }
    while (WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
        const Limit expired = watchdog.check(page, Clock::now());
        if (expired != Limit::None) {
            run.end.expired = expired;
            // Bounded all the same: a process the system cannot end at once
            // goes with its job below, and the run ends with its finding.
            TerminateProcess(child.hProcess, kFailed);
            WaitForSingleObject(child.hProcess, 5000);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // Whatever it started goes with it; then the pipes close.
    if (job != nullptr) {
        TerminateJobObject(job, kFailed);
        CloseHandle(job);
    }
    const auto drainedBy = Clock::now() + std::chrono::seconds(2);
    const auto allFinished = [&] { return readers[0]->finished && readers[1]->finished && readers[2]->finished; };
    while (Clock::now() < drainedBy && !allFinished()) Sleep(5);
    for (int i = 0; i < 3; ++i) {
        // A pipe held open by a process outside the job: what came is what counts.
        {
            const std::lock_guard<std::mutex> hold(readers[i]->lock);
            readers[i]->take = [](const char*, std::size_t) {};
        }
        if (readers[i]->finished) {
            threads[static_cast<std::size_t>(i)].join();
            CloseHandle(readers[i]->pipe);
            delete readers[i];
        } else {
            threads[static_cast<std::size_t>(i)].detach();
        }
    }
    run.end.exited = code < 0xC0000000u;
    run.end.exitStatus = static_cast<int>(code);
    if (!run.end.exited) {
        char text[48];
        std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
        run.end.signal = text;
    }
    return run;
}
std::string fileNameKey(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace plughost::supervision
