// plughost.toml's options on the command line: see config_options.h.
#include "config_options.h"

#include <filesystem>

#include "plughost.h"

namespace plughost {

namespace {

const std::vector<std::string> kConfigured = {"lint", "check"};

// The options of the tool itself that take a value, which may stand before
// the command's name.
bool takesValue(const std::string& argument) { return argument == "--host-version" || argument == "--timeout"; }

std::vector<std::string> longNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* o : command.get_options())
        for (const std::string& name : o->get_lnames()) names.push_back(name);
    return names;
}

// Whether the arguments after the command's name give `--key` themselves.
bool given(const std::vector<std::string>& arguments, std::size_t from, const std::string& key) {
    for (std::size_t i = from; i < arguments.size(); ++i) {
        if (arguments[i] == "--") break;
        if (arguments[i] == "--" + key || arguments[i].rfind("--" + key + "=", 0) == 0) return true;
    }
    return false;
}

CLI::Option* optionOf(CLI::App& command, const reports::ConfigOption& o) {
    CLI::Option* option = command.get_option_no_throw("--" + o.key);
    if (option == nullptr || o.key == "config" || option->get_lnames().empty()) return nullptr;
    return option;
}

[[noreturn]] void notAnOption(const reports::ConfigOption& o, CLI::App& command) {
    throw Failure(o.origin + ": " + simhost::printable(o.key) + " is no option of plughost " + command.get_name() +
                  didYouMean(o.key, longNames(command)));
}

// The option as the command line spells it, or nothing for a flag set false.
std::vector<std::string> spelled(const reports::ConfigOption& o, const CLI::Option& option) {
    const std::string name = "--" + o.key;
    const bool on = o.isBoolean && o.values.size() == 1 && o.values[0] == "true";
    if (option.get_expected_max() == 0) {
        if (!o.isBoolean || o.values.size() != 1) throw Failure(o.origin + ": " + o.key + " takes true or false");
        return on ? std::vector<std::string>{name} : std::vector<std::string>{};
    }
    if (o.isBoolean && option.get_expected_min() == 0) return on ? std::vector<std::string>{name} : std::vector<std::string>{};
    if (o.isBoolean) throw Failure(o.origin + ": " + o.key + " takes a value, not true or false");
    if (option.get_expected_min() == 0) {
        // A value that may be left out is given in one piece: --expect-neutral=A,B.
        std::string joined;
        for (const std::string& v : o.values) joined += (joined.empty() ? "" : ",") + v;
        return {name + "=" + joined};
    }
    std::vector<std::string> out;
    for (const std::string& v : o.values) out.push_back(std::string(name).append("=").append(v));
    return out;
}

}  // namespace

void addConfigOption(CLI::App& command) {
    // Read before the command line is parsed (applyConfig); taken here so the
    // parser knows it and --help shows it.
    static std::string ignored;
    command.add_option("--config", ignored,
                       "read options and [[accept]] entries from FILE rather than the plughost.toml of the current "
                       "folder or its nearest parent that has one; the command line wins over the file");
}

reports::Config applyConfig(CLI::App& app, std::vector<std::string>& arguments) {
    std::size_t at = 1;
    while (at < arguments.size() && arguments[at].rfind('-', 0) == 0) at += takesValue(arguments[at]) ? 2 : 1;
    if (at >= arguments.size() || std::find(kConfigured.begin(), kConfigured.end(), arguments[at]) == kConfigured.end())
        return {};
    CLI::App& command = *app.get_subcommand(arguments[at]);
    std::string path;
    for (std::size_t i = at + 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (arguments[i] == "--config" && i + 1 < arguments.size()) path = arguments[i + 1];
        if (arguments[i].rfind("--config=", 0) == 0) path = arguments[i].substr(9);
    }
    if (!path.empty() && pathKind(path) != PathKind::File) throw Failure(path + ": no such configuration file");
    if (path.empty()) {
        const std::u8string here = std::filesystem::current_path().u8string();
        path = reports::findConfig(std::string(here.begin(), here.end()));
    }
    if (path.empty()) return {};
    reports::Config config = reports::readConfig(path, kConfigured);
    std::vector<std::string> added;
    for (const reports::ConfigOption& o : config.options) {
        // A key of either command is checked, whichever runs: a mistyped
        // option in a table is found on the first run.
        if (!o.command.empty()) {
            CLI::App& owner = *app.get_subcommand(o.command);
            if (optionOf(owner, o) == nullptr) notAnOption(o, owner);
        } else if (std::none_of(kConfigured.begin(), kConfigured.end(), [&](const std::string& c) {
                       return optionOf(*app.get_subcommand(c), o) != nullptr;
                   })) {
            notAnOption(o, command);
        }
        if (!o.command.empty() && o.command != command.get_name()) continue;
        CLI::Option* option = optionOf(command, o);
        if (option == nullptr || given(arguments, at + 1, o.key)) continue;
        for (std::string& word : spelled(o, *option)) added.push_back(std::move(word));
    }
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, added.begin(), added.end());
    return config;
}

}  // namespace plughost
