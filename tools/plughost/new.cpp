// plughost new: writes the kit's template plug-in project into a folder of its
// own, with the class, the library and the files named after the name given,
// and brings a project made so to the kit's current template (--update).
// The template is tools/template/, embedded at build time (template_files.cpp),
// together with the template of kit 1.0.0, the one that wrote no record.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <dtl/dtl.hpp>

#include "plughost.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plughost {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The name the template is written with, replaced wherever it stands in a
// file's path or text.
constexpr std::string_view kTemplateName = "Counter";

// What a project made by `new` keeps of the template it was written from,
// so that --update can tell the author's changes from the template's.
constexpr std::string_view kRecordName = ".plughost-template.json";
constexpr int kRecordSchemaVersion = 1;
// A record larger than this holds more than any template.
constexpr std::uintmax_t kLargestRecord = 4u << 20;
constexpr std::uintmax_t kLargestProjectFile = 4u << 20;

// The name becomes NAME.dll, NAME.cpp and NAME.api; a file system takes 255
// bytes for one name.
constexpr std::size_t kLongestName = 251;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names Windows keeps for devices, with or without a suffix: CON.cpp opens
// the console.
constexpr const char* kDeviceNames[] = {"con", "prn", "aux", "nul"};
constexpr const char* kNumberedDeviceNames[] = {"com", "lpt"};
// Target names CMake keeps for its own targets, as spelt: the project's
// library would take one of them and the project fail to configure.
constexpr std::string_view kCMakeTargetNames[] = {
    "all", "ALL_BUILD", "clean", "help", "install", "INSTALL", "preinstall",
    "edit_cache", "rebuild_cache", "ZERO_CHECK", "test", "RUN_TESTS", "package", "PACKAGE", "package_source",
    "list_install_components"};

// Empty when `name` can name a class and its files; else why not.
std::string nameFault(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (!isLetter(name[0])) return "a name starts with a letter (A-Z, a-z)";
    for (char c : name)
        if (!isLetter(c) && !isDigit(c) && c != '_') return "a name holds only letters, digits and underscores";
    if (name.size() > kLongestName) return "a name is at most " + std::to_string(kLongestName) + " characters";
    // Type names are not case-sensitive in the host language: a class may
    // not take the name of one of the host's own types in any spelling.
    if (simhost::isHostType(name)) return "it is the name of a host type";
    const std::string low = lowered(name);
    for (const char* device : kDeviceNames)
        if (low == device) return "Windows keeps it for a device";
    for (const char* device : kNumberedDeviceNames)
        if (low.size() == 4 && low.compare(0, 3, device) == 0 && low[3] >= '1' && low[3] <= '9')
            return "Windows keeps it for a device";
    for (std::string_view target : kCMakeTargetNames)
        if (name == target) return "CMake keeps it for a target of its own";
    return {};
}

// A path of the template or of a record: relative, its folders and file
// named in plain characters, so that it cannot lead out of the project.
std::string pathFault(std::string_view path) {
    if (path.empty() || path.size() > 1024) return "is empty or too long";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return "is not a plain relative path";
        for (char c : part)
            if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-' && c != '.') return "is not a plain relative path";
        start = end + 1;
    }
    return {};
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, from.size(), from) == 0) {
            out += to;
            at += from.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string shown(const fs::path& path) { return simhost::printable(utf8(path)); }

// The files of a project: relative path to text.
using Files = std::map<std::string, std::string>;

// The template's files for `name` in `language`.  Each language has its own
// source, Counter.cpp or Counter.c, and the other files name the one written.
Files rendered(const TemplateFile* files, std::size_t count, const std::string& name, Language language) {
    const std::string cppSource = std::string(kTemplateName) + ".cpp";
    const std::string cSource = std::string(kTemplateName) + ".c";
    Files out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = files[i].path;
        if (path == (language == Language::C ? cppSource : cSource)) continue;
        std::string text(files[i].text);
        if (language == Language::C) text = replaced(text, cppSource, cSource);
        const std::string named = replaced(path, kTemplateName, name);
        if (!pathFault(named).empty()) throw Failure("new: the template holds a path that is not a plain relative path");
        out[named] = replaced(text, kTemplateName, name);
    }
    return out;
}

const char* languageName(Language language) { return language == Language::C ? "c" : "c++"; }

// Creates the file, which must not exist yet: a file that appeared in the
// folder since it was found empty is left alone.
void writeNewFile(const fs::path& path, std::string_view text) {
#if defined(_WIN32)
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
#endif
    if (fd < 0) throw Failure(shown(path) + ": cannot create: " + std::strerror(errno));
    bool written = true;
    for (std::size_t at = 0; written && at < text.size();) {
        const std::size_t chunk = std::min<std::size_t>(text.size() - at, 1u << 20);
#if defined(_WIN32)
        const int n = _write(fd, text.data() + at, static_cast<unsigned>(chunk));
#else
        const ssize_t n = write(fd, text.data() + at, chunk);
#endif
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
#if defined(_WIN32)
    const bool closed = _close(fd) == 0;
#else
    const bool closed = close(fd) == 0;
#endif
    if (!written || !closed) throw Failure(shown(path) + ": cannot write");
}

// The folders of `relative` below `root`, made where missing; each must be a
// folder of its own, not a link that leads elsewhere.
void makeFolders(const fs::path& root, const std::string& relative) {
    fs::path at = root;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        at /= pathOf(relative.substr(start, slash - start));
        std::error_code error;
        const fs::file_status status = fs::symlink_status(at, error);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status) || fs::is_symlink(status))
            throw Failure("new: " + shown(at) + " is not a folder of the project");
        if (!fs::create_directory(at, error) || error) throw Failure("new: cannot make the folder " + shown(at));
    }
}

// Replaces a project file by way of a new file beside it, so that a file is
// either what it was or what it becomes, and a link in its place is replaced,
// not followed.
void replaceFile(const fs::path& path, std::string_view text) {
    fs::path next = path;
    next += ".plughost-new";
    std::error_code error;
    fs::remove(next, error);
    writeNewFile(next, text);
    fs::rename(next, path, error);
    if (error) {
        fs::remove(next, error);
        throw Failure("new: cannot replace " + shown(path));
    }
}

// A project file's text, or nothing when there is none.  A folder or a link
// where a template file belongs is the author's, and never read through.
std::optional<std::string> projectFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status) && !fs::is_symlink(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) throw Failure("new: " + shown(path) + " is not a plain file");
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > kLargestProjectFile) throw Failure("new: " + shown(path) + " is larger than any template file");
    std::FILE* f = simhost::openFile(utf8(path), "rb");
    if (f == nullptr) throw Failure("new: cannot read " + shown(path));
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::size_t got = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (got != text.size()) throw Failure("new: cannot read " + shown(path));
    return text;
}

// The template a project came from, as its record keeps it.
struct Record {
    std::string kit;
    std::string name;
    Language language = Language::Cpp;
    Files files;
};

std::string recordText(const Record& record) {
    ordered_json files = ordered_json::object();
    for (const auto& [path, text] : record.files) files[path] = text;
    const ordered_json j = {{"schemaVersion", kRecordSchemaVersion},
                            {"comment", "the template this project was written from, for plughost new --update"},
                            {"kit", record.kit},
                            {"name", record.name},
                            {"language", languageName(record.language)},
                            {"files", files}};
    return jsonText(j) + "\n";
}

Record parsedRecord(const std::string& text, const fs::path& where) {
    const std::string bad = "new: " + shown(where) + ": ";
    ordered_json j;
    try {
        j = ordered_json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw Failure(bad + "not a template record (not JSON)");
    }
    const auto field = [&](const char* key, ordered_json::value_t type) -> const ordered_json& {
        if (!j.is_object() || !j.contains(key) || j.at(key).type() != type)
            throw Failure(bad + "not a template record (no " + key + ")");
        return j.at(key);
    };
    if (!j.is_object() || !j.contains("schemaVersion") || !j.at("schemaVersion").is_number_integer())
        throw Failure(bad + "not a template record (no schemaVersion)");
    if (j.at("schemaVersion").get<long long>() != kRecordSchemaVersion)
        throw Failure(bad + "a template record of another kind (schemaVersion " +
                      std::to_string(j.at("schemaVersion").get<long long>()) + ")");
    Record record;
    record.kit = field("kit", ordered_json::value_t::string).get<std::string>();
    record.name = field("name", ordered_json::value_t::string).get<std::string>();
    if (const std::string fault = nameFault(record.name); !fault.empty())
        throw Failure(bad + "the name \"" + simhost::printable(record.name) + "\" cannot name a class: " + fault);
    const std::string language = field("language", ordered_json::value_t::string).get<std::string>();
    if (language != "c" && language != "c++")
        throw Failure(bad + "language \"" + simhost::printable(language) + "\" is neither c nor c++");
    record.language = language == "c" ? Language::C : Language::Cpp;
    for (const auto& [path, value] : field("files", ordered_json::value_t::object).items()) {
        if (const std::string fault = pathFault(path); !fault.empty() || path == kRecordName)
            throw Failure(bad + "the file \"" + simhost::printable(path) + "\" " +
                          (fault.empty() ? "is the record itself" : fault));
        if (!value.is_string()) throw Failure(bad + "the file \"" + simhost::printable(path) + "\" has no text");
        record.files[path] = value.get<std::string>();
    }
    return record;
}

// A project of kit 1.0.0, whose `new` kept no record: its name is that of
// the CMake project it wrote, and its template the first one.
Record firstTemplateRecord(const fs::path& folder) {
    const fs::path lists = folder / "CMakeLists.txt";
    const std::optional<std::string> text = projectFile(lists);
    const std::string why = "new: " + shown(folder) + " has no " + std::string(kRecordName) + ", ";
    if (!text) throw Failure(why + "nor a CMakeLists.txt: it is not a project that plughost new wrote");
    const std::string opening = "\nproject(";
    const std::size_t at = text->find(opening);
    std::string name;
    if (at != std::string::npos)
        for (std::size_t i = at + opening.size(); i < text->size() && (isLetter((*text)[i]) || isDigit((*text)[i]) || (*text)[i] == '_'); ++i)
            name += (*text)[i];
    if (name.empty() || !nameFault(name).empty())
        throw Failure(why + "and its CMakeLists.txt names no project: it is not a project that plughost new wrote");
    return {"1.0.0", name, Language::Cpp, rendered(kFirstTemplateFiles, kFirstTemplateFileCount, name, Language::Cpp)};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The template's change of one file as a unified diff, each line escaped
// and indented under the file it belongs to.
std::string templateChange(const std::string& path, const std::optional<std::string>& before, const std::string& fromKit,
                           const std::optional<std::string>& after, const std::string& toKit) {
    const std::vector<std::string> a = before ? linesOf(*before) : std::vector<std::string>{};
    const std::vector<std::string> b = after ? linesOf(*after) : std::vector<std::string>{};
    dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
    diff.compose();
    diff.composeUnifiedHunks();
    std::string out = "      --- " + simhost::printable(path) + " (template of kit " + simhost::printable(fromKit) +
                      (before ? ")" : ", not there)") + "\n      +++ " + simhost::printable(path) + " (template of kit " +
                      simhost::printable(toKit) + (after ? ")" : ", not there)") + "\n";
    const auto line = [&](char mark, const std::string& text) { out += "      " + std::string(1, mark) + simhost::printable(text) + "\n"; };
    for (const auto& hunk : diff.getUniHunks()) {
        out += "      @@ -" + std::to_string(hunk.a) + "," + std::to_string(hunk.b) + " +" + std::to_string(hunk.c) + "," +
               std::to_string(hunk.d) + " @@\n";
        for (const auto& e : hunk.common[0]) line(' ', e.first);
        for (const auto& e : hunk.change) {
            char mark = ' ';
            if (e.second.type == dtl::SES_ADD) mark = '+';
            if (e.second.type == dtl::SES_DELETE) mark = '-';
            line(mark, e.first);
        }
        for (const auto& e : hunk.common[1]) line(' ', e.first);
    }
    return out;
}

NewOutcome writeProject(const NewRequest& request) {
    if (const std::string fault = nameFault(request.name); !fault.empty())
        throw Failure("new: \"" + simhost::printable(request.name) + "\" cannot name a class: " + fault);
    const fs::path folder = pathOf(request.folder.empty() ? request.name : request.folder);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw Failure("new: " + shown(folder) + " exists and is not a folder");
        if (!fs::is_empty(folder, error) || error)
            throw Failure("new: " + shown(folder) + " is not empty; name a new or an empty folder");
    } else if (!fs::create_directory(folder, error) || error) {
        throw Failure("new: cannot make the folder " + shown(folder) + (error ? ": " + error.message() : ""));
    }

    const Record record{PLUGHOST_VERSION, request.name, request.language,
                        rendered(kTemplateFiles, kTemplateFileCount, request.name, request.language)};
    std::string report = "new: " + request.name + " (" + languageName(request.language) + ") in " + shown(folder) + "\n";
    for (const auto& [path, text] : record.files) {
        makeFolders(folder, path);
        writeNewFile(folder / pathOf(path), text);
        report += "  " + shown(folder / pathOf(path)) + "\n";
    }
    writeNewFile(folder / kRecordName, recordText(record));
    report += "  " + shown(folder / kRecordName) + "\n";
    return {report + "Build and test it as " + shown(folder / "README.md") + " says.\n", 0};
}

// Three texts of each file: as the template wrote it (base), as the project
// has it now, as the current template writes it.  A file the author left
// alone takes the template's change; a file only the author changed keeps
// the author's; a file both changed is listed with the template's change,
// for the author to carry over.  The record then holds the current template.
NewOutcome updateProject(const std::string& folderArgument) {
    const fs::path folder = pathOf(folderArgument);
    std::error_code error;
    if (!fs::is_directory(fs::status(folder, error))) throw Failure("new: --update " + shown(folder) + ": no such folder");
    const fs::path recordPath = folder / kRecordName;
    std::optional<std::string> recordFile = projectFile(recordPath);
    if (recordFile && recordFile->size() > kLargestRecord) throw Failure("new: " + shown(recordPath) + " is too large");
    const Record base = recordFile ? parsedRecord(*recordFile, recordPath) : firstTemplateRecord(folder);
    const Record current{PLUGHOST_VERSION, base.name, base.language,
                         rendered(kTemplateFiles, kTemplateFileCount, base.name, base.language)};

    std::set<std::string> paths;
    for (const auto& entry : base.files) paths.insert(entry.first);
    for (const auto& entry : current.files) paths.insert(entry.first);
    const auto textIn = [](const Files& files, const std::string& path) -> std::optional<std::string> {
        const auto at = files.find(path);
        return at == files.end() ? std::nullopt : std::optional<std::string>(at->second);
    };

    // Read everything before anything is written: a file that cannot be read
    // stops the update with the project as it was.
    std::map<std::string, std::optional<std::string>> ours;
    for (const std::string& path : paths) ours[path] = projectFile(folder / pathOf(path));

    std::string applied, byHand;
    std::size_t appliedCount = 0, byHandCount = 0;
    for (const std::string& path : paths) {
        const std::optional<std::string> was = textIn(base.files, path);
        const std::optional<std::string> now = textIn(current.files, path);
        const std::optional<std::string>& here = ours[path];
        if (was == now || here == now) continue;
        if (here == was) {
            const fs::path file = folder / pathOf(path);
            if (now) {
                makeFolders(folder, path);
                replaceFile(file, *now);
            } else if (!fs::remove(file, error) || error) {
                throw Failure("new: cannot remove " + shown(file));
            }
            const char* what = "  updated   ";
            if (!was) what = "  added     ";
            if (!now) what = "  removed   ";
            applied += what + simhost::printable(path) + "\n";
            ++appliedCount;
            continue;
        }
        byHand += "  by hand   " + simhost::printable(path) + ": changed here and in the template; the template's change:\n" +
                  templateChange(path, was, base.kit, now, current.kit);
        ++byHandCount;
    }
    replaceFile(recordPath, recordText(current));

    std::string report = "new --update: " + base.name + " (" + languageName(base.language) + ") in " + shown(folder) +
                         ", from the template of kit " + simhost::printable(base.kit) + " to that of kit " + current.kit + "\n";
    report += applied + byHand;
    report += std::to_string(appliedCount) + (appliedCount == 1 ? " file" : " files") + " taken from the template, " +
              std::to_string(byHandCount) + " to carry over by hand\n";
    return {report, byHandCount == 0 ? 0 : 1};
}

}  // namespace

NewOutcome newProject(const NewRequest& request) {
    if (!request.update.empty()) {
        if (!request.name.empty() || !request.folder.empty())
            throw Failure("new: --update takes the project's folder alone, not a NAME");
        return updateProject(request.update);
    }
    if (request.name.empty() && request.folder.empty()) throw Failure("new: NAME is required (or --update DIR)");
    return writeProject(request);
}

}  // namespace plughost
