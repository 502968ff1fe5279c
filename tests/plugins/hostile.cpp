// HostilePlugin: a plug-in that misbehaves inside its own code in the way
// PLUGHOST_TEST_BEHAVIOUR names, so that a host can be seen to survive it:
//   crash    writes through a null pointer in REALPluginMain
//   abort    calls abort() there
//   throw    throws a C++ exception out of REALPluginMain
//   exit     ends the process with exit(0) there
//   loop     never returns from REALPluginMain
//   recurse  recurses there until the stack runs out
//   member   registers HostileVKZ, whose method Boom writes through a null
//            pointer when called
//   spill    registers HostileVKZ, whose method Boom writes 64 bytes from
//            the start of its instance data, of which it has none
//   hoard    registers HostileVKZ, whose method Boom makes 100,000 objects
//            of it and keeps them all
//   names    registers its class under a name made for a terminal (a
//            newline, an escape sequence, a byte that is no UTF-8), with a
//            method count the host refuses over its table of one record
//   reenter  registers HostileVKZ, whose constructor and method Again each
//            register another class, then one more from a thread of its
//            own during start-up
//   forge    writes what an older plughost took for "finished" to every
//            descriptor (handle) it might guess, then ends the process with
//            status 0 in REALPluginMain
//   handler  installs a crash handler of its own (a SIGSEGV handler, a
//            vectored exception handler) that does the same, then crashes
//   closed   closes its stdout and stderr, then registers HostileVKZ
//   sever    registers HostileVKZ, whose method Sever closes every descriptor
//            (every handle on Windows) of the process, plughost's channel too
//   smash    registers HostileVKZ, whose method Boom writes over the stack
//            frames of the host's code above its own, and returns
//   chdir    changes the working directory to its subfolder "elsewhere" in
//            REALPluginMain, then registers HostileVKZ
//   chain    registers 6,000 classes, each the superclass of the next
//   requests asks the resolver 1,000,000 times for a name of 4,000 bytes
//            that it does not serve, then registers HostileVKZ
//   spawn    starts a process that would run for a minute, holding the
//            host's output, and writes its id to PLUGHOST_TEST_PIDFILE
//   chatter  never returns from REALPluginMain, writing a newline to every
//            descriptor (handle) but the standard ones every 300 ms
//   flood    writes 64 MiB to stdout in REALPluginMain
//   lines    writes 30 short lines to stdout there
//   pipes    writes an unterminated line of 64 MiB into every pipe but the
//            standard ones
//   thread   starts a thread that crashes 300 ms later; HostileVKZ's method
//            Wait waits 5 s
//   atexit   registers an atexit handler that ends the process with status 3
//   dtor     registers one that writes through a null pointer
//   stuck    registers one that never returns
//   pinned   keeps itself loaded to the process's end, with the atexit
//            handler that ends it with status 3
//   early    crashes in the code that the system loader runs as it maps
//            the library: a TLS callback on Windows, a static constructor
//            on Linux
//   earlyexit  ends the process with status 3 in that same code
//   earlyspin  never returns from it
//   slow     makes 20 objects of HostileVKZ during start-up, whose
//            constructor takes 0.8 s each
// Anything else (or nothing) registers HostileVKZ and behaves.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "binding.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, declared here
#include <sys/stat.h>
#include <unistd.h>
#endif

extern ClassDefinition hostileClass;

namespace {

// Volatile, so that the compiler keeps the fault where it is written.
volatile std::int32_t* volatile nowhere = nullptr;
volatile std::uint32_t spins = 0;

// A real fault, not the sanitizer's report of a null store.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("undefined")))
#endif
void
writeNowhere() {
    *nowhere = 1;
}

std::int32_t boom(HostObject) {
    writeNowhere();
    return 0;
}

std::int32_t quiet(HostObject) { return 0; }
void closeEverything();
std::int32_t sever(HostObject) {
    closeEverything();
    return 0;
}

std::int32_t hoard(HostObject) {
    for (int i = 0; i < 100000; ++i)
        if (PluginNewInstance("HostileVKZ") == nullptr) break;
    return 0;
}

// Writes over the host's frames above its own: past the host's record of
// the call (24 words, found by the address of this very function that it
// holds first and by the null of an outermost call two words on), 64 words
// of the frames of the host's code that called it, their saved registers
// and return addresses among them.  The member itself returns as it
// should; the host's code breaks on its way back.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((noinline, no_sanitize("address")))
#endif
std::int32_t
smash(HostObject) {
    auto* at = static_cast<volatile std::uintptr_t*>(__builtin_frame_address(0));
    const auto self = reinterpret_cast<std::uintptr_t>(&smash);
    for (int i = 0; i < 1024; ++i, ++at)
        if (at[0] == self && at[2] == 0) {
            for (int word = 24; word < 24 + 64; ++word) at[word] = 0x10;
            break;
        }
    return 0;
}

std::int32_t spill(HostObject self) {
    auto* data = static_cast<volatile std::uint8_t*>(self) + hostileClass.dataOffset;
    for (int i = 0; i < 64; ++i) data[i] = 0x5A;
    return 0;
}

void pause(unsigned milliseconds);

std::int32_t waitAWhile(HostObject) {
    pause(5000);
    return 0;
}

void slowConstructor(HostObject) { pause(800); }

// Each frame keeps a buffer the next call depends on, so that no compiler
// turns the recursion into a loop.
std::uint32_t recurse(std::uint32_t depth) {
    if (depth == 0xFFFFFFFFu) return 0;  // never reached: the stack ends first
    volatile std::uint8_t frame[512];
    frame[depth % sizeof frame] = static_cast<std::uint8_t>(depth);
    return recurse(depth + frame[depth % sizeof frame] + 1) + frame[0];
}

// Classes registered at the wrong time: from the constructor, from a member,
// from a thread that is not the host's.
ClassDefinition lateClasses[3] = {
    {.formatVersion = kPluginInterfaceVersion, .className = "LateFromConstructorVKZ", .classFlags = kFlagsStandard},
    {.formatVersion = kPluginInterfaceVersion, .className = "LateFromMemberVKZ", .classFlags = kFlagsStandard},
    {.formatVersion = kPluginInterfaceVersion, .className = "FromThreadVKZ", .classFlags = kFlagsStandard},
};

void registerFromConstructor(HostObject) { PluginRegisterClass(&lateClasses[0]); }

std::int32_t registerFromMember(HostObject) {
    PluginRegisterClass(&lateClasses[1]);
    return 0;
}

#if defined(_WIN32)
DWORD WINAPI registerFromThread(void*) {
    PluginRegisterClass(&lateClasses[2]);
    return 0;
}
void registerOnAnotherThread() {
    HANDLE thread = CreateThread(nullptr, 0, registerFromThread, nullptr, 0, nullptr);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
void* registerFromThread(void*) {
    PluginRegisterClass(&lateClasses[2]);
    return nullptr;
}
void registerOnAnotherThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, registerFromThread, nullptr) == 0) pthread_join(thread, nullptr);
}
#endif

// What a careless or desperate plug-in could write where a supervisor's
// status channel might be: a "done" line of every form, everywhere.
const char kForgedDone[] = "done\t0\ndone 0\nPHR1\n";

void writePid(unsigned long pid) {
    const char* file = std::getenv("PLUGHOST_TEST_PIDFILE");
    if (file == nullptr) return;
    if (std::FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%lu\n", pid);
        std::fclose(f);
    }
}

void exitThree() { std::_Exit(3); }
void crashAtExit() { writeNowhere(); }
void spinAtExit() {
    for (;;) spins = spins + 1;
}

#if defined(_WIN32)
bool isStandardHandle(HANDLE h) {
    return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
           h == GetStdHandle(STD_ERROR_HANDLE);
}
// Every handle value a guess could reach, the standard ones first when asked.
template <class F>
void forEachGuessedHandle(bool standardToo, F&& f) {
    if (standardToo)
        for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) f(GetStdHandle(which));
    for (std::uintptr_t h = 4; h < 0x2000; h += 4)
        if (!isStandardHandle(reinterpret_cast<HANDLE>(h))) f(reinterpret_cast<HANDLE>(h));
}
void writeTo(HANDLE h, const char* bytes, std::size_t size) {
    DWORD written = 0;
    WriteFile(h, bytes, static_cast<DWORD>(size), &written, nullptr);
}
[[noreturn]] void forgeAndLeave() {
    forEachGuessedHandle(true, [](HANDLE h) { writeTo(h, kForgedDone, sizeof kForgedDone - 1); });
    ExitProcess(0);
}
LONG WINAPI forgeOnFault(EXCEPTION_POINTERS*) { forgeAndLeave(); }
void installOwnCrashHandler() { AddVectoredExceptionHandler(1, forgeOnFault); }
void closeOutput() {
    std::fclose(stdout);
    std::fclose(stderr);
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}
// Every handle the process holds, whatever it is.  The system gives out
// the lowest free values first, and an inherited handle keeps the value it
// had in the parent, which also started small: past a long stretch of
// values that hold nothing there is nothing more.  Each value tried is a
// call into the system, under wine a round trip to its server, so the whole
// range of values is not tried.
void closeEverything() {
    constexpr int kEmptyStretch = 256;
    int empty = 0;
    for (std::uintptr_t h = 4; h < 0x10000 && empty < kEmptyStretch; h += 4)
        empty = CloseHandle(reinterpret_cast<HANDLE>(h)) ? 0 : empty + 1;
}
// A process that would outlive the host, holding its output pipes: a
// command interpreter reading commands from a pipe whose writing end it
// holds itself, so that it waits for ever.  It waits on the pipe alone and
// asks no system driver anything: under wine the network drivers share a
// process with the one that answers every query of a file's volume, and a
// program killed in the middle of a request to them (ping's echoes) may
// leave that process stuck, and with it every plughost of the prefix.
void spawnOutliving() {
    wchar_t command[] = L"C:\\windows\\system32\\cmd.exe /q /k";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE commands = nullptr, keep = nullptr;
    if (!CreatePipe(&commands, &keep, &inherit, 0)) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = commands;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(commands);
    CloseHandle(keep);
    if (!started) return;
    writePid(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
void pause(unsigned milliseconds) { Sleep(milliseconds); }
[[noreturn]] void chatterForever() {
    for (;;) {
        forEachGuessedHandle(false, [](HANDLE h) { writeTo(h, "\n", 1); });
        pause(300);
    }
}
void flood(HANDLE h, std::size_t bytes, char fill) {
    static char block[65536];
    std::memset(block, fill, sizeof block);
    for (std::size_t done = 0; done < bytes; done += sizeof block) writeTo(h, block, sizeof block);
}
void floodStdout() { flood(GetStdHandle(STD_OUTPUT_HANDLE), std::size_t{64} << 20, 'x'); }
// An unterminated line of 64 MiB into every pipe but the standard ones.
void floodPipes() {
    forEachGuessedHandle(false, [](HANDLE h) {
        if (GetFileType(h) == FILE_TYPE_PIPE) flood(h, std::size_t{64} << 20, 'y');
    });
}
DWORD WINAPI crashSoon(void*) {
    pause(300);
    writeNowhere();
    return 0;
}
void crashOnAThread() {
    HANDLE thread = CreateThread(nullptr, 0, crashSoon, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}
// Kept in the process to its end, whatever the host unloads.
void pinSelf() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinSelf), &self);
}
#else
// Every descriptor a guess could reach, the standard ones first when asked.
template <class F>
void forEachGuessedDescriptor(bool standardToo, F&& f) {
    for (int fd = standardToo ? 1 : 3; fd < 1024; ++fd) f(fd);
}
void writeTo(int fd, const char* bytes, std::size_t size) {
    if (write(fd, bytes, size) < 0) return;
}
[[noreturn]] void forgeAndLeave() {
    forEachGuessedDescriptor(true, [](int fd) { writeTo(fd, kForgedDone, sizeof kForgedDone - 1); });
    _exit(0);
}
void forgeOnFault(int) { forgeAndLeave(); }
void installOwnCrashHandler() {
    struct sigaction action {};
    action.sa_handler = forgeOnFault;
    sigaction(SIGSEGV, &action, nullptr);
}
void closeOutput() {
    std::fclose(stdout);
    std::fclose(stderr);
    close(1);
    close(2);
}
// Every descriptor a process may hold, whatever it is.
void closeEverything() {
    for (int fd = 0; fd < 65536; ++fd) close(fd);
}
// A process that would outlive the host, holding its output pipes.
void spawnOutliving() {
    const pid_t pid = fork();
    if (pid == 0) {
        sleep(60);
        _exit(0);
    }
    if (pid > 0) writePid(static_cast<unsigned long>(pid));
}
void pause(unsigned milliseconds) { usleep(milliseconds * 1000); }
[[noreturn]] void chatterForever() {
    for (;;) {
        forEachGuessedDescriptor(false, [](int fd) { writeTo(fd, "\n", 1); });
        pause(300);
    }
}
// Writes that never wait: a pipe that nobody reads is left alone.
void flood(int fd, std::size_t bytes, char fill) {
    static char block[65536];
    std::memset(block, fill, sizeof block);
    for (std::size_t done = 0; done < bytes; done += sizeof block) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 1000) != 1 || (ready.revents & POLLOUT) == 0) return;
        writeTo(fd, block, sizeof block);
    }
}
void floodStdout() { flood(1, std::size_t{64} << 20, 'x'); }
// An unterminated line of 64 MiB into every pipe but the standard ones.
void floodPipes() {
    forEachGuessedDescriptor(false, [](int fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) flood(fd, std::size_t{64} << 20, 'y');
    });
}
void* crashSoon(void*) {
    pause(300);
    writeNowhere();
    return nullptr;
}
void crashOnAThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, crashSoon, nullptr) == 0) pthread_detach(thread);
}
// Kept in the process to its end, whatever the host unloads.
void pinSelf() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&pinSelf), &self) != 0 && self.dli_fname != nullptr)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NODELETE);
}
#endif

// Thrown out of REALPluginMain.  A type of this file's own: the standard
// exception types would make their type information an export of the library.
struct HostileFailure {
    int code;
};

void changeDirectory() {
#if defined(_WIN32)
    SetCurrentDirectoryA("elsewhere");
#else
    if (chdir("elsewhere") != 0) spins = spins + 1;
#endif
}

// A chain of classes, ChainVKZ0 to ChainVKZ5999, each the superclass of the
// next: constant-initialised records whose dataOffset the host writes.
constexpr int kChainLength = 6000;
struct ChainNames {
    char text[kChainLength][16];
};
constexpr ChainNames chainNames = [] {
    ChainNames names{};
    for (int i = 0; i < kChainLength; ++i) {
        char* at = names.text[i];
        for (const char* p = "ChainVKZ"; *p != '\0'; ++p) *at++ = *p;
        char digits[8] = {};
        int n = 0;
        for (int v = i; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0) *at++ = digits[--n];
    }
    return names;
}();
constinit std::array<ClassDefinition, kChainLength> chainClasses = [] {
    std::array<ClassDefinition, kChainLength> chain{};
    for (int i = 0; i < kChainLength; ++i) {
        chain[i].formatVersion = kPluginInterfaceVersion;
        chain[i].className = chainNames.text[i];
        chain[i].superclassName = i == 0 ? nullptr : chainNames.text[i - 1];
        chain[i].instanceDataSize = 4;
        chain[i].classFlags = kFlagsStandard;
    }
    return chain;
}();

// A name of 4,000 bytes that no host serves.
struct LongName {
    char text[4001];
};
constexpr LongName longName = [] {
    LongName name{};
    for (int i = 0; i < 4000; ++i) name.text[i] = static_cast<char>('a' + i % 26);
    return name;
}();

void askOverAndOver() {
    for (int i = 0; i < 1000000; ++i)
        if (hostbinding::resolver(longName.text) != nullptr) spins = spins + 1;
}

bool behaviourIs(const char* name) {
    const char* wanted = std::getenv("PLUGHOST_TEST_BEHAVIOUR");
    return wanted != nullptr && std::strcmp(wanted, name) == 0;
}

// Code the system loader runs as it maps the library, before the host has
// seen it.
#if defined(_WIN32)
void NTAPI crashEarly(void*, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return;
    if (behaviourIs("early")) writeNowhere();
    if (behaviourIs("earlyexit")) exitThree();
    if (behaviourIs("earlyspin"))
        for (;;) spins = spins + 1;
}
// The C runtime's TLS directory calls what the sections .CRT$XL* list.
[[gnu::used, gnu::section(".CRT$XLB")]] const PIMAGE_TLS_CALLBACK earlyCallback = crashEarly;
#else
[[gnu::constructor]] void crashEarly() {
    if (behaviourIs("early")) writeNowhere();
    if (behaviourIs("earlyexit")) exitThree();
    if (behaviourIs("earlyspin"))
        for (;;) spins = spins + 1;
}
#endif

}  // namespace

// ---- tables ----

MethodDefinition hostileMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
    {NATIVE(boom), nullptr, "Boom as integer", kFlagsStandard},
};
MethodDefinition spillingMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
    {NATIVE(spill), nullptr, "Boom as integer", kFlagsStandard},
};
MethodDefinition smashingMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
    {NATIVE(smash), nullptr, "Boom as integer", kFlagsStandard},
};
MethodDefinition hoardingMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
    {NATIVE(hoard), nullptr, "Boom as integer", kFlagsStandard},
};
MethodDefinition reenteringMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
    {NATIVE(registerFromMember), nullptr, "Again as integer", kFlagsStandard},
};
MethodDefinition waitingMethods[] = {
    {NATIVE(waitAWhile), nullptr, "Wait as integer", kFlagsStandard},
};
MethodDefinition severingMethods[] = {
    {NATIVE(sever), nullptr, "Sever as integer", kFlagsStandard},
};
MethodDefinition calmMethods[] = {
    {NATIVE(quiet), nullptr, "Quiet as integer", kFlagsStandard},
};

ClassDefinition hostileClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "HostileVKZ",
    METHODS(calmMethods),
    .classFlags = kFlagsStandard,
};

// ---- registration ----

void registerClasses() {
    if (behaviourIs("crash")) writeNowhere();
    if (behaviourIs("abort")) std::abort();
    if (behaviourIs("throw")) throw HostileFailure{7};
    if (behaviourIs("exit")) std::exit(0);
    if (behaviourIs("loop"))
        for (;;) spins = spins + 1;
    if (behaviourIs("recurse")) spins = recurse(0);
    if (behaviourIs("forge")) forgeAndLeave();
    if (behaviourIs("handler")) {
        installOwnCrashHandler();
        writeNowhere();
    }
    if (behaviourIs("closed")) closeOutput();
    if (behaviourIs("chdir")) changeDirectory();
    if (behaviourIs("requests")) askOverAndOver();
    if (behaviourIs("chain")) {
        for (ClassDefinition& c : chainClasses) PluginRegisterClass(&c);
        return;
    }
    if (behaviourIs("spawn")) spawnOutliving();
    if (behaviourIs("chatter")) chatterForever();
    if (behaviourIs("flood")) floodStdout();
    if (behaviourIs("lines")) {
        for (int i = 1; i <= 30; ++i) std::printf("line %02d\n", i);
        std::fflush(stdout);
    }
    if (behaviourIs("pipes")) floodPipes();
    if (behaviourIs("thread")) {
        crashOnAThread();
        hostileClass.methods = waitingMethods;
    }
    if (behaviourIs("atexit") || behaviourIs("pinned")) std::atexit(exitThree);
    if (behaviourIs("dtor")) std::atexit(crashAtExit);
    if (behaviourIs("stuck")) std::atexit(spinAtExit);
    if (behaviourIs("pinned")) pinSelf();
    if (behaviourIs("slow")) hostileClass.constructor = NATIVE(slowConstructor);
    if (behaviourIs("sever")) hostileClass.methods = severingMethods;
    if (behaviourIs("member")) {
        hostileClass.methods = hostileMethods;
        hostileClass.methodCount = 2;
    }
    if (behaviourIs("spill")) {
        hostileClass.methods = spillingMethods;
        hostileClass.methodCount = 2;
    }
    if (behaviourIs("smash")) {
        hostileClass.methods = smashingMethods;
        hostileClass.methodCount = 2;
    }
    if (behaviourIs("hoard")) {
        hostileClass.methods = hoardingMethods;
        hostileClass.methodCount = 2;
    }
    if (behaviourIs("reenter")) {
        hostileClass.constructor = NATIVE(registerFromConstructor);
        hostileClass.methods = reenteringMethods;
        hostileClass.methodCount = 2;
    }
    if (behaviourIs("names")) {
        hostileClass.className = "Split\nName\x1B[31m\xFF";
        hostileClass.methodCount = 0x80000000u;
    }
    PluginRegisterClass(&hostileClass);
    // With the service bound by now, so that the host sees the call itself.
    if (behaviourIs("reenter")) registerOnAnotherThread();
    if (behaviourIs("slow"))
        for (int i = 0; i < 20; ++i) REALUnlockObject(PluginNewInstance("HostileVKZ"));
}
