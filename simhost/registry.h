// The registry: the libraries loaded, the classes they registered, the
// extensions of host classes, and the records refused.  Every byte of a
// record handed over is read once, here, through the probe of plug-in
// memory.  Internal to simhost.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loader.h"
#include "simhost.h"

namespace simhost {

// The most instance data one object may have, its whole chain counted: far
// above what any class needs, and far below what would wrap a 32-bit size.
constexpr std::uint64_t kMaxInstanceBytes = 1u << 20;

// The properties a host Date answers through REALGetPropValueInt, in the
// order of its instance data.
constexpr const char* kDateFields[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

// The instance data of a class's whole chain, in 64 bits.
std::uint64_t chainSize(const Class* c);

// One library of this host: what it registered, and the platform handle that
// keeps it loaded and the identity of its file (null and none for one
// attached from the caller's own code).
struct LoadedLibrary {
    std::unique_ptr<Library> library;
    void* handle = nullptr;
    std::optional<FileIdentity> file;
    std::optional<PluginFile> held;  // the open file, for as long as it is loaded
};

class Registry {
public:
    Registry();

    // A library about to start, last in load order.
    Library& addLibrary(const std::string& path, void* handle);
    // The file a started library was loaded from, held open while it is loaded.
    void identify(const Library& library, PluginFile file);
    const std::vector<LoadedLibrary>& libraries() const { return libraries_; }

    // A registered class or host class by name; extensions are not found.
    const Class* findClass(std::string_view name) const;
    const Class& dateClass() const { return dateClass_; }
    const Class& stringClass() const { return stringClass_; }
    const std::vector<const Class*>& extensions() const { return extensions_; }
    // The extensions of the class of that name, in registration order.
    const std::vector<const Class*>& extensionsOf(std::string_view name) const;
    const std::vector<std::string>& refusals() const { return refusals_; }
    // The 12-byte method tables that libraries built for this host.
    std::vector<const void*> legacyMethodTables() const;

    // Keeps the record `def`, whose words are `words`, handed over by
    // `library` in its turn, reads it whole and registers its class, or
    // refuses it with the reason.
    // A class without a superclass gets its data `movedBy` bytes after the
    // object header (HostConfig::dataMovedBy).
    void add(ClassDefinition* def, const ClassDefinition& words, Library& library, bool extension,
             bool legacyMethods, bool versionAsked, std::uint32_t movedBy = 0);

private:
    void refuse(Class* c, RefusalCause cause, const std::string& why);

    std::vector<LoadedLibrary> libraries_;  // in load order
    std::vector<std::unique_ptr<Class>> classes_;
    Class dateClass_;
    Class stringClass_;
    std::vector<const Class*> registered_;  // host classes first, then by registration
    std::vector<const Class*> extensions_;
    // Looked up by hash, not by a scan, so that registering n classes and
    // walking their chains stays linear in n.
    std::unordered_map<std::string, const Class*> byName_;  // the registered
    std::unordered_map<std::string, std::vector<const Class*>> extensionsByName_;
    std::unordered_map<const ClassDefinition*, const Class*> byRecord_;  // every record handed over
    std::vector<std::string> refusals_;
    // Classes refused for a superclass not registered before them, with
    // their place in refusals_: one whose superclass comes later is said to
    // be registered before it.
    std::vector<std::pair<Class*, std::size_t>> beforeSuperclass_;
};

}  // namespace simhost
