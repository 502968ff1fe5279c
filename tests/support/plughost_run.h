// Running the built plughost from a test, as a user's shell would, and the
// files around it: what the command-line tests of plughost and check share.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reports.h"
#include "simhost.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace plughost_run {

#if defined(_WIN32)
inline const std::string kSuffix = ".dll";
inline const std::string kProgram = "plughost.exe";
#else
inline const std::string kSuffix = ".so";
inline const std::string kProgram = "plughost";
#endif

// Test paths are UTF-8; the narrow file calls of the Windows runtime would
// read them in the code page.
inline std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const std::string& bytes) {
    std::ofstream out(fsPath(path), std::ios::binary);
    out << bytes;
}

// A file in the folder the test plug-ins and plughost are built into.
inline std::string besideTests(const std::string& file) {
    const std::string probe = simhost::testPluginPath("x");
    return probe.substr(0, probe.find_last_of("/\\") + 1) + file;
}

inline int processId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// This process's own folder for the files a test makes, beside the tests:
// made afresh on first use, named by the process and removed when the
// program ends, so that no two test programs, nor two runs of one (two
// ctest runs of one build), ever share a file.  ownFile(NAME) is a file in it.
inline const std::string& ownFolder() {
    struct Folder {
        std::string path = besideTests("files-of-" + std::to_string(processId()));
        Folder() {
            std::filesystem::remove_all(fsPath(path));
            std::filesystem::create_directories(fsPath(path));
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(fsPath(path), ignored);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
    };
    static const Folder folder;
    return folder.path;
}
inline std::string ownFile(const std::string& name) { return ownFolder() + "/" + name; }

// The test plug-ins read the behaviour they play from the environment, which
// plughost's child process inherits.
inline void setBehaviour(const char* behaviour) {
#if defined(_WIN32)
    _putenv_s("PLUGHOST_TEST_BEHAVIOUR", behaviour != nullptr ? behaviour : "");
#else
    if (behaviour != nullptr)
        setenv("PLUGHOST_TEST_BEHAVIOUR", behaviour, 1);
    else
        unsetenv("PLUGHOST_TEST_BEHAVIOUR");
#endif
}

struct Outcome {
    int status = -1;
    std::string out, err;
    double seconds = 0;  // as the test saw it, start to end of the process
};

// Runs a whole command line as the platform's shell reads it (cmd, or sh),
// in `directory` when one is given, and keeps its exit status, stdout and
// stderr, by way of two files in the process's own folder.
inline Outcome runLine(std::string command, const std::string& directory = {}) {
    static int runs = 0;
    const std::string stem = ownFile("plughost_run_" + std::to_string(++runs));
    command += " >\"" + stem + ".out\" 2>\"" + stem + ".err\"";
    Outcome r;
    const auto start = std::chrono::steady_clock::now();
#if defined(_WIN32)
    if (!directory.empty()) command = "cd /d \"" + directory + "\" && " + command;
    // cmd /c drops the outer pair of quotes when the line holds more than two;
    // the wide call keeps names that the narrow code page would lose.
    command = "\"" + command + "\"";
    r.status = _wsystem(simhost::widePath(command).c_str());
#else
    if (!directory.empty()) command = "cd \"" + directory + "\" && " + command;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = slurp(stem + ".out");
    r.err = slurp(stem + ".err");
    std::remove((stem + ".out").c_str());
    std::remove((stem + ".err").c_str());
    return r;
}

// Runs plughost with `args`, as runLine does, each argument quoted for the
// platform's shell as plughost quotes the lines it prints.
inline Outcome plughost(const std::vector<std::string>& args, const std::string& directory = {}) {
    std::vector<std::string> words{besideTests(kProgram)};
    words.insert(words.end(), args.begin(), args.end());
    return runLine(plughost::reports::commandLine(words, plughost::reports::nativeShell()), directory);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace plughost_run
