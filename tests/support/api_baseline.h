// The committed interface baselines api/LIBRARY.api: what each library
// registers, in the listing form of simhost::apiListing.  One home for where
// they lie and how they read, for every test that checks against them, so a
// deliberate change of the interface is edited in the baseline alone.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

inline std::string apiBaselinePath(std::string_view library) {
    std::string dir = API_BASELINE_DIR;
#if defined(_WIN32)
    // The tests run under wine, which shows the Unix root as drive Z:.
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
    return dir + "/" + std::string(library) + ".api";
}

// The baseline as written; empty when the file cannot be read.
inline std::string apiBaselineText(std::string_view library) {
    std::ifstream in(apiBaselinePath(library), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One class or class extension of a baseline: its header line, then the
// lines of its records.
struct BaselineClass {
    std::string name;
    std::string superclass;  // empty: none
    bool extension = false;
    std::string header;
    std::vector<std::string> lines;
};

// The classes of a baseline, in the order the library registers them.
inline std::vector<BaselineClass> apiBaselineClasses(std::string_view library) {
    std::vector<BaselineClass> classes;
    for (const std::string& line : linesOf(apiBaselineText(library))) {
        if (line.rfind("class ", 0) == 0 || line.rfind("extension ", 0) == 0) {
            BaselineClass c;
            c.extension = line[0] == 'e';
            const std::size_t start = line.find(' ') + 1;
            c.name = line.substr(start, line.find(' ', start) - start);
            const std::size_t super = line.find(" super=");
            if (super != std::string::npos) {
                const std::size_t from = super + 7;
                c.superclass = line.substr(from, line.find(' ', from) - from);
                if (c.superclass == "-") c.superclass.clear();
            }
            c.header = line;
            classes.push_back(c);
        } else if (!classes.empty()) {
            classes.back().lines.push_back(line);
        }
    }
    return classes;
}
