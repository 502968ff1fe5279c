// The binary rules: what the host's process will trip on in a plug-in file,
// read from its headers (image.h) before anything is loaded.  Each finding
// names a row of the rule table (rules.cpp).
#include <algorithm>
#include <cctype>

#include "image.h"
#include "simhost.h"

namespace simhost {

namespace {

// Judges a plug-in file from its parsed headers and collects the results in one BinaryJudgement.
// judgeBinary runs the machine check first, and a file refused there gets that single finding and
// no further checks. Otherwise the export rules run for any format and the import, flag and
// constructor rules for PE images only. BinaryJudge holds a reference to the judgement, so its
// checks append to the same list of findings. Whether the file counts as loadable depends on the
// machine check alone; later findings do not change it.
std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class BinaryJudge {
public:
    explicit BinaryJudge(BinaryJudgement& out) : out_(out) {}

    void add(Rule rule, std::string reason) { out_.findings.push_back(Finding{rule, {}, std::move(reason)}); }

    // Answers whether the file could be a plug-in at all, in the words the
    // loader uses too.
    bool machine(const Image& image) {
        // An empty refusal text means the image is accepted.
        const std::string why = imageRefusal(image);
        if (!why.empty()) add(Rule::BinaryMachine, why);
        return why.empty();
    }

    void exports(const Image& image) {
        std::vector<std::string> others;
        bool found = false;
        for (const ImageExport& e : image.exports) {
            if (e.linkerSymbol) continue;
            if (e.name == "REALPluginMain" && !e.decorated) {
                found = true;
                if (e.data) add(Rule::BinaryExports, "REALPluginMain is exported as data, not as a function");
                if (e.forwarded) add(Rule::BinaryExports, "REALPluginMain is forwarded to another DLL");
                continue;
            }
            // A decorated entry still counts as found, so the file gets the decoration finding
            // without a second one claiming that there is no entry.
            if (e.plainName == "REALPluginMain") {
                found = true;
                add(Rule::BinaryExports, "REALPluginMain is exported decorated, as " + e.name +
                                             ": declare it extern \"C\" with the C calling convention");
                continue;
            }
            others.push_back(e.name);
        }
        if (!found) add(Rule::BinaryExports, "no export REALPluginMain: the host finds no entry");
        if (!others.empty()) {
            std::string names;
            // At most five names are listed, though the count covers them all: seven extras read
            // "7 exports besides REALPluginMain (a, b, c, d, e, ...)".
            for (std::size_t i = 0; i < others.size() && i < 5; ++i) names += (i ? ", " : "") + others[i];
            if (others.size() > 5) names += ", ...";
            add(Rule::BinaryExports, std::to_string(others.size()) + (others.size() == 1 ? " export" : " exports") +
                                         " besides REALPluginMain (" + names + "): export nothing else");
        }
        if (image.exportsByOrdinalOnly != 0)
            add(Rule::BinaryExports, std::to_string(image.exportsByOrdinalOnly) + " exports by ordinal only: export nothing else");
    }

    void windows(const Image& image, const std::vector<std::string>& allowedImports) {
        for (const std::string& dll : image.imports) {
            // Only the import's name is lowered here, so the allowed list must arrive in lower
            // case already; judgeBinary sees to that.
            const bool allowed = std::find(allowedImports.begin(), allowedImports.end(), lower(dll)) != allowedImports.end();
            if (!allowed && !isSystemDll(dll))
                add(Rule::BinaryImports, "needs " + dll + ", which is not a system DLL; link it statically");
        }
        // The flag alone is not enough, since the loader needs relocations to move a DLL. The two
        // cases exclude each other, so at most one finding comes from here.
        if (!image.dynamicBase)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is not set: link with --dynamicbase");
        else if (image.relocationsStripped || !image.hasRelocations)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is set but the relocations are stripped: the DLL cannot be moved");
        if (!image.nxCompatible) add(Rule::BinaryNxCompat, "NX_COMPAT is not set: link with --nxcompat");
        const StaticConstructors& constructors = image.staticConstructors;
        // A list that could not be examined is recorded as not checked, with its reason, so that
        // it is not mistaken for an empty one.
        if (!constructors.checked) {
            out_.notChecked.push_back({Rule::BinaryStaticConstructors, constructors.notChecked});
            return;
        }
        if (constructors.count > 0)
            add(Rule::BinaryStaticConstructors,
                std::to_string(constructors.count) +
                    (constructors.count == 1 ? " static constructor" : " static constructors") +
                    " in the constructor list: the C runtime runs them under the loader lock, and without it they never "
                    "run; make the records constant-initialised data");
    }

private:
    BinaryJudgement& out_;
};

}  // namespace

BinaryJudgement judgeBinary(const Image& image, const std::vector<std::string>& allowedImports) {
    BinaryJudgement out;
    BinaryJudge judge(out);
    out.loadable = judge.machine(image);
    if (!out.loadable) return out;
    judge.exports(image);
    std::vector<std::string> allowed(allowedImports.size());
    std::transform(allowedImports.begin(), allowedImports.end(), allowed.begin(), lower);
    if (image.format == ImageFormat::PE) judge.windows(image, allowed);
    return out;
}

}  // namespace simhost
