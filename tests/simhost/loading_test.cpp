// Loading exactly the file named: absolute paths, regular files, headers read
// before the loader sees them, one identity for all spellings of a file, and
// names in any script.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simhost.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace simhost;
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const std::string kSuffix = ".dll";
const std::string kSeparator = "\\";
#else
const std::string kSuffix = ".so";
const std::string kSeparator = "/";
#endif
const std::string kNotALibrary = "not a Windows DLL: the file is neither PE nor ELF";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// UTF-8 text of a path, as the host takes paths.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of its own for each test, the working directory while it runs.
class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::absolute(fs::path("loading_test_" + name));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        saved_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        fs::current_path(saved_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // A copy of a built test plug-in here, under another name.
    fs::path copy(const std::string& plugin, const fs::path& as) {
        fs::copy_file(fs::u8path(testPluginPath(plugin)), folder_ / as, fs::copy_options::overwrite_existing);
        return folder_ / as;
    }
    fs::path folder_, saved_;
};

std::string loadError(Host& host, const std::string& path) {
    try {
        host.load(path);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST_F(Loading, ABareNameIsTheFileInTheCurrentFolder) {
    copy("SamplePlugin", "Mine" + kSuffix);
    Host host;
    const Library& mine = host.load("Mine" + kSuffix);
    EXPECT_EQ(mine.name, "Mine" + kSuffix);
    EXPECT_NE(host.findClass("SampleVKZ"), nullptr);
    EXPECT_EQ(absolutePath("Mine" + kSuffix), utf8(folder_ / ("Mine" + kSuffix)));
    // A library the platform loader would find on its own search path is not
    // this folder's, and not loaded.
#if defined(_WIN32)
    const std::string systemLibrary = "kernel32.dll";
#else
    const std::string systemLibrary = "libc.so.6";
#endif
    EXPECT_EQ(loadError(host, systemLibrary), systemLibrary + ": no such file");
}

TEST_F(Loading, OneFileByTwoSpellingsIsNamedAsSuch) {
    const fs::path file = copy("SamplePlugin", "Mine" + kSuffix);
    Host host;
    host.load(utf8(file));
    const std::string again = utf8(folder_) + kSeparator + "." + kSeparator + "Mine" + kSuffix;
    EXPECT_EQ(loadError(host, again), again + ": the same file as " + utf8(file) + ", which this host has already loaded");
    EXPECT_EQ(loadError(host, "Mine" + kSuffix),
              "Mine" + kSuffix + ": the same file as " + utf8(file) + ", which this host has already loaded");
    EXPECT_EQ(loadError(host, utf8(file)), utf8(file) + ": already loaded by this host");
    EXPECT_EQ(host.libraries().size(), 1u);
}

TEST_F(Loading, ANameInAnyScriptIsLoaded) {
    const std::string name = "Bild \xC3\xA9 \xE6\x97\xA5" + kSuffix;  // "Bild é 日"
    const fs::path file = copy("SamplePlugin", fs::u8path(name));
    Host host;
    const Library& library = host.load(utf8(file));
    EXPECT_EQ(library.name, name);
    EXPECT_NE(host.findClass("SampleVKZ"), nullptr);
    const PluginFile read = PluginFile::open(name);
    EXPECT_EQ(read.bytes().size(), fs::file_size(file));
}

// The file read is the file loaded: one replaced under its name after it
// was read (by rename, or a link repointed) is refused on Linux, where the
// loader gets the descriptor it was read through; on Windows the file is
// held with deletes denied, so it cannot be replaced at all.
TEST_F(Loading, AFileReplacedAfterItWasReadIsNotLoadedInItsPlace) {
    copy("SamplePlugin", "Mine" + kSuffix);
    copy("NoEntryLibrary", "Other" + kSuffix);
    Host host;
    PluginFile read = PluginFile::open("Mine" + kSuffix);
    std::error_code replaced;
    fs::rename("Other" + kSuffix, "Mine" + kSuffix, replaced);
#if defined(_WIN32)
    EXPECT_TRUE(replaced) << "a file held by the host was replaced";
    host.load(std::move(read));
    EXPECT_NE(host.findClass("SampleVKZ"), nullptr);
#else
    ASSERT_FALSE(replaced) << replaced.message();
    const std::string changed =
        ": the path names another file than the one read (the file was replaced, or a link on its path was swapped, "
        "while plughost had it); not loaded";
    const auto refusal = [&host](PluginFile file) {
        try {
            host.load(std::move(file));
        } catch (const LoadError& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    EXPECT_EQ(refusal(std::move(read)), "Mine" + kSuffix + changed);
    // A link that names another file by the time the loader has it.
    copy("SamplePlugin", "A" + kSuffix);
    copy("SamplePlugin", "B" + kSuffix);
    fs::create_symlink("A" + kSuffix, "Link" + kSuffix);
    PluginFile linked = PluginFile::open("Link" + kSuffix);
    fs::remove("Link" + kSuffix);
    fs::create_symlink("B" + kSuffix, "Link" + kSuffix);
    EXPECT_EQ(refusal(std::move(linked)), "Link" + kSuffix + changed);
    EXPECT_EQ(loadError(host, "Link" + kSuffix), "loaded");  // opened afresh, the file it names now
#endif
    EXPECT_EQ(host.libraries().size(), 1u);
}

TEST_F(Loading, WhatIsNoPluginFileIsRefusedBeforeTheLoaderSeesIt) {
    const std::string tempora = slurp(fs::u8path(pluginPath("Tempora")));
    ASSERT_GT(tempora.size(), 4096u);
    spit("half" + kSuffix, tempora.substr(0, tempora.size() / 2));
    spit("text" + kSuffix, "plain text\n");
    fs::create_directory("folder" + kSuffix);
    copy("DataEntryLibrary", "data" + kSuffix);
    copy("NoEntryLibrary", "noentry" + kSuffix);
    struct Case {
        std::string file, error;
        bool prefix;
    };
    std::vector<Case> cases = {
        {"missing" + kSuffix, "missing" + kSuffix + ": no such file", false},
        {"", ": no such file", false},
        {"text" + kSuffix, "text" + kSuffix + ": " + kNotALibrary, false},
        {"half" + kSuffix, "half" + kSuffix + ": truncated: ", true},
        {"folder" + kSuffix, "folder" + kSuffix + ": not a regular file (a directory)", false},
        {"data" + kSuffix, "data" + kSuffix + ": REALPluginMain is exported as data, not as a function", false},
        {"noentry" + kSuffix, "noentry" + kSuffix + ": no export REALPluginMain", false},
    };
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo(("fifo" + kSuffix).c_str(), 0644), 0);
    cases.push_back({"fifo" + kSuffix, "fifo" + kSuffix + ": not a regular file (a FIFO)", false});
#endif
    Host host;
    for (const Case& c : cases) {
        const std::string error = loadError(host, c.file);
        if (c.prefix) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_TRUE(host.libraries().empty());
}

}  // namespace
