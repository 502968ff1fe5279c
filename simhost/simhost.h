// The simulated host: loads plug-in libraries and plays the host they were
// written for, so that tests and tools can see and try them.  This header is
// its face (Host, the records as the host read them, validate, apiListing);
// behind it, one room per job:
//
//   loader, image, paths         a file opened once (PluginFile) to a loaded library, its headers judged first
//   system_dlls                  the DLLs that ship with Windows (generated)
//   services                     the host services (host_services.h) and the resolver
//   host_scenarios               every host a plug-in is tried on: the HostConfigs of the fault matrix
//   registry, declarations       the records handed over, read once through plugin_memory
//   objects, guarded_memory      host objects, their references, the dead, and the guarded pages they live in
//   dry_heap                     a plug-in's allocator imports redirected, for the hosts whose heap runs dry
//   calls, native_call           calls of registered members by the native convention
//   call_log, call_context       what the host saw happen, and whose code runs
//   plugin_calls                 every call into plug-in code, announced to a watch
//   rules, findings              the rule table, and findings that name its rows, as data
//   validate, binary_rules       the judges of what was read and of a file's headers
//   listing, printable           the API listing, and any name made one safe line
//
// host_state.h composes the rooms; one Host exists at a time, since the
// resolver is a plain C function with no context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "image.h"
#include "plugin_memory.h"
#include "record_view.h"
#include "records.h"

namespace simhost {

using Ref = void*;
using Resolver = void* (*)(const char* entryName);
using PluginMain = void (*)(Resolver resolver);

// ---- declarations ---------------------------------------------------------

// How a value of a host type crosses the boundary.
enum class Kind {
    None,
    Integer,
    Boolean,
    Double,
    Single,
    Reference
};

// "integer"/"Integer" -> Integer, "boolean"/"Boolean" -> Boolean, "double" ->
// Double, "Single" -> Single, every other type name -> Reference.
Kind kindOfType(std::string_view typeName);
// Bytes of a direct-access field of that type: 1 for a Boolean, 8 for a
// double, 4 for integers and references.
std::uint32_t fieldWidth(std::string_view typeName);
// A type of the host language itself rather than a class a library
// registers, in any case: boolean, date, dictionary, double, folderitem,
// integer, picture, single, string, variant, window.
bool isHostType(std::string_view typeName);

struct Parameter {
    std::string name;
    std::string type;
    bool isArray = false;        // "name() as type"
    bool defaultsToNil = false;  // "type=nil"
};

enum class Form {
    Method,
    Event,
    Constant
};

struct Declaration {
    Form form = Form::Method;
    std::string text;  // the line as written
    std::string name;
    bool hasParameterList = false;
    std::vector<Parameter> parameters;
    std::string resultType;  // empty: no result clause
    std::int64_t value = 0;  // constants only
};

// Parses one line by the grammar of its form; nullopt and a reason on error.
std::optional<Declaration> parseDeclaration(std::string_view line, Form form, std::string* error = nullptr);

// ---- values ---------------------------------------------------------------

struct Value {
    Kind kind = Kind::None;
    std::int32_t integer = 0;  // Integer; Boolean as 0 or 1
    double real = 0.0;         // Double, Single
    Ref ref = nullptr;         // Reference

    static Value none() { return {}; }
    static Value of(std::int32_t v) { return {.kind = Kind::Integer, .integer = v}; }
    static Value boolean(bool v) { return {.kind = Kind::Boolean, .integer = v ? 1 : 0}; }
    static Value real64(double v) { return {.kind = Kind::Double, .real = v}; }
    static Value real32(float v) { return {.kind = Kind::Single, .real = v}; }
    static Value object(Ref r) { return {.kind = Kind::Reference, .ref = r}; }
    static Value nil() { return object(nullptr); }

    bool isNeutral() const { return integer == 0 && real == 0.0 && ref == nullptr; }
    bool operator==(const Value& o) const {
        return kind == o.kind && integer == o.integer && real == o.real && ref == o.ref;
    }
};

std::string toString(const Value& v);

// The neutral value of a declared type: what an inert member answers, and
// what the host passes to probe one.  false for a boolean, 0 for an
// integer, 0.0 for a double or single, nil for every reference, nothing for
// no type (a member without a result).
Value neutralValue(Kind kind);
Value neutralValue(std::string_view typeName);
// The same in words: "false", "0", "0.0", "nil" or "nothing".
std::string neutralAnswer(std::string_view typeName);

// ---- the registry as the host reads it --------------------------------------

struct Library;
struct Class;

struct Member {
    Declaration declaration;
    NativeFunction function = nullptr;
    NativeFunction setter = nullptr;
    std::uint32_t flags = 0;  // 0 when read from a 12-byte table
    std::size_t index = 0;    // position in its table
    bool shared = false;
    const Class* owner = nullptr;  // the class (or extension) whose table holds it
};

struct Property {
    std::string name;
    std::string type;
    std::uint32_t flags = 0;
    NativeFunction getter = nullptr;
    NativeFunction setter = nullptr;
    std::uint32_t param = 0;
    std::size_t index = 0;
    bool directGetter() const;
    bool directSetter() const;
};

// ---- the records as the host read them -----------------------------------

// Every word and string of a plug-in's records is read once, at
// registration, through the probe of plug-in memory; the registry, the
// validator and the listing work on this copy and never follow the plug-in's
// pointers themselves.  A table is read only when its count is within the
// host's limit; one that cannot be read whole keeps the records read before
// the fault.
struct PropertyRead {
    PropertyDefinition words{};
    PluginString name, type;
};
struct MethodRead {
    MethodRecord words;
    PluginString declaration;
};
struct EventRead {
    EventDefinition words{};
    PluginString declaration;
};
struct ConstantRead {
    ConstantDefinition words{};
    PluginString declaration;
};
struct DefinitionRead {
    ClassDefinition words{};  // as handed over, before the host wrote dataOffset
    PluginString className, superclassName;
    std::vector<PropertyRead> properties;
    std::vector<MethodRead> methods;  // 12- or 16-byte records, as Class::legacyMethods says
    std::vector<MethodRead> sharedMethods;
    std::vector<EventRead> events;
    std::vector<ConstantRead> constants;
};

// Why the host refused a class, as data: the registry's refusal and the
// validator's finding of it say the same cause.
enum class RefusalCause : std::uint8_t {
    None,
    HandedTwice,        // the record was handed over before
    DataOffsetWritten,  // its dataOffset was not 0
    Unreadable,         // a name, a string or a table could not be read
    NotCode,            // a function pointer that is not executable code
    UnknownExtended,    // an extension of a class the host does not have
    NameTaken,          // a class of that name is registered already
    SuperclassMissing,  // its superclass is not registered
    SuperclassLater,    // its superclass came after it
    TooLarge,           // more instance data than the host allows
    NotWritable,        // the host cannot write its dataOffset
};

struct Class {
    Library* library = nullptr;
    DefinitionRead definition;          // what the host read of the record
    ClassDefinition* record = nullptr;  // the plug-in's own record
    bool extension = false;             // handed to PluginRegisterClassExtension
    bool legacyMethods = false;         // methods read as 12-byte records
    bool versionAsked = false;          // the library had asked the host's version before handing it over
    std::uint32_t formatVersion = 0;    // the record's words, as read at registration
    std::uint32_t flags = 0;            // classFlags
    std::string name;
    std::string superclassName;  // empty: none
    const Class* superclass = nullptr;
    std::uint32_t dataSize = 0;
    std::uint32_t dataOffset = 0;  // as written into the record
    NativeFunction constructor = nullptr;
    NativeFunction destructor = nullptr;
    bool refused = false;                            // kept for the validator, never used
    std::string refusal;                             // why it was refused
    RefusalCause refusalCause = RefusalCause::None;  // and which of the host's reasons that was
    std::vector<Property> properties;
    std::vector<Member> methods;
    std::vector<Member> sharedMethods;
    std::vector<Declaration> events;
    std::vector<Declaration> constants;
};

// A constructor-style member: a method of the class that bears the class's
// own name and declares no result.
inline bool isConstructorStyle(const Class& cls, const Member& m) {
    return m.declaration.name == cls.name && m.declaration.resultType.empty();
}

// A library's resolver requests kept by name; a start-up that asks for ever
// is counted, not kept (Library::resolverRequests).
constexpr std::size_t kMaxKeptRequests = 4096;

struct Library {
    std::string path;
    std::string name;                   // file name without directory
    std::vector<std::string> resolved;  // entries this library asked for, in order: the first kMaxKeptRequests
    std::size_t resolverRequests = 0;   // all of them
    std::int32_t announcedVersion = 0;  // argument of RegisterPluginVersion; 0: none
    std::vector<Class*> classes;        // in registration order, extensions included
    // What the library did out of turn while it ran: registrations from its
    // members, constructors or destructors, after its start-up.  Never in
    // `classes`, so that nothing walking them sees them change.
    std::vector<Finding> outOfTurn;
    // What its REALPluginMain broke of the C convention (the stack, the
    // callee-saved registers, the x87 state), each a load finding of its
    // start-up.
    std::vector<Finding> startUpBreaches;
    // The allocators its imports take from the system and the C runtime,
    // "KERNEL32.dll!HeapAlloc", "malloc": what a host whose heap runs dry
    // redirects (dry_heap.h).  Empty: none that the host can reach; read at
    // load only when the host's configuration has a HeapFailure.
    std::vector<std::string> allocatorImports;
};

// ---- configuration and the log ------------------------------------------------

// Where the host places its objects: on its own heap (the default), where
// only the bytes next to the data are checked, after each call; or in
// guarded memory (guarded_memory.h), against an inaccessible page after the
// data, or before it (the front read-only), so that a run off the data, or
// any use of an object after it died, faults at the instruction.  A tool
// that judges plug-ins turns it on.
enum class MemoryGuard : std::uint8_t {
    Off,
    After,
    Before,
};

// Which of the plug-in's own allocations fail on purpose (dry_heap.h): the
// first-th (1-based) and each after it up to the last-th; last 0: every one
// from the first-th on.  Counted over the allocators its imports reach, from
// its start-up on, or with afterStartUp only once its start-up has returned.
struct HeapFailure {
    std::uint32_t first = 0;  // 0: none fails
    std::uint32_t last = 0;
    bool afterStartUp = false;
    bool any() const { return first != 0; }
    bool fails(std::uint32_t n) const { return first != 0 && n >= first && (last == 0 || n <= last); }
};

struct HostConfig {
    std::optional<double> version = 2019.0;  // answer of "REALGetRBVersion"; nullopt: absent
    std::set<std::string> absent;            // entries the resolver answers null
    std::map<std::string, int> nullFirst;    // entry -> answered null this many times first
    int failPropertyReadAt = 0;              // the k-th REALGetPropValueInt call fails (1-based); 0: none
    bool newInstanceAnswersNil = false;      // "PluginNewInstance" makes nothing
    // Bytes the host keeps between an object's header and the first class's
    // instance data, filled with kMovedFill: a host whose objects are laid
    // out otherwise, so that every dataOffset it writes differs from an
    // ordinary host's and only a library that reads it finds its data.
    std::uint32_t dataMovedBy = 0;
    MemoryGuard memoryGuard = MemoryGuard::Off;
    HeapFailure heapFailure;
};
constexpr std::uint8_t kMovedFill = 0x6B;

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- plug-in files ----------------------------------------------------------------

// One file, whatever the spelling of its path: device and inode, or on
// Windows the volume serial number and file index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file a UTF-8 path names now (links followed), or none
// when nothing is there.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// A plug-in file as the host takes it, opened once:
//  - The path is made absolute (absolutePath), so that a bare name
//    ("libz.so.1", "Mine.dll") means the file in the current directory and
//    never one that the platform loader's search order would find.
//  - Only a regular file is opened; a FIFO, a device or a directory is
//    refused without opening it for a blocking read, and on Windows a name in
//    the device namespace (\\.\pipe\NAME, \\.\NUL) without opening it at all.
//  - It is read whole (at most kMaxImageFileBytes) from the open file, which
//    gives its identity and its headers (image()).
//  - It stays open: Host::load hands this open file to the platform loader
//    (on Linux by its descriptor; on Windows it is held with writes and
//    deletes denied, and the loaded module's file is compared with it), so
//    the file judged is the file loaded.  A path that names another file by
//    the time the loader has it (a link swapped, the file replaced) is
//    refused.
// Paths are UTF-8; on Windows they are opened through the wide functions.
// Every refusal is a LoadError whose text starts with the path as given:
// "PATH: no such file", "PATH: not a regular file (a FIFO)".
class PluginFile {
public:
    static PluginFile open(const std::string& path);
    PluginFile(PluginFile&& other) noexcept;
    PluginFile& operator=(PluginFile&& other) noexcept;
    PluginFile(const PluginFile&) = delete;
    PluginFile& operator=(const PluginFile&) = delete;
    ~PluginFile();

    const std::string& path() const { return path_; }  // as given
    const std::string& absolutePath() const { return absolutePath_; }
    const FileIdentity& identity() const { return identity_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const Image& image() const { return image_; }
    // Why Host::load refuses the file before the loader sees it, or "":
    // hostRefusal of its headers, or no export REALPluginMain (with a word on
    // a decorated one).
    std::string refusal() const;
    // The open file: a descriptor, or on Windows a HANDLE; -1 once moved from.
    std::intptr_t nativeHandle() const { return handle_; }

private:
    PluginFile() = default;
    friend class Host;
    std::string path_, absolutePath_;
    FileIdentity identity_;
    std::vector<std::uint8_t> bytes_;
    Image image_;
    std::intptr_t handle_ = -1;
};

// `path` made absolute, without resolving links: against the directory that
// holdWorkingDirectory kept, or else the current one; "" stays "".
std::string absolutePath(const std::string& path);
// Keeps the current directory as the one that relative paths mean from now
// on, so that plug-in code that changes the directory while it runs cannot
// redirect a path given before.  A program calls it before any plug-in code
// runs.
void holdWorkingDirectory();

// A protocol fault the host noticed: an unlock below zero, a lock of a dead
// or unknown object, a refused registration.  Tests expect none.  `place`
// is whose code made the call: the class and member (constructor,
// destructor, "Name", "Name getter") of the innermost call into plug-in code,
// the start-up, or the library as a whole for a call from a thread of its
// own; PlaceKind::Library with no class for a call made outside plug-in code.
// `object` is the object the fault is about, when it is one (a lock of a
// dead object, a read of an unknown one), so that a judge tells faults of
// one object from others without reading `what`.
struct Fault {
    std::string what;
    Place place;
    Ref object = nullptr;
};

// An object's memory as the host holds it, for a judge of what a call wrote:
// the host's header (and whatever else it keeps before the data), the
// instance data of the chain, then guard bytes that nothing may write.  Only
// the reference count in the header may change, and only as the host counts
// it.
struct ObjectMemory {
    Ref ref = nullptr;
    const std::uint8_t* bytes = nullptr;  // the header first; null for a guarded object that died, whose pages are gone
    std::size_t size = 0;                 // header and instance data
    std::size_t dataStart = 0;            // where the host's bytes end and the data starts
    std::size_t guard = 0;                // guard bytes after `size`
    bool dead = false;
    bool guarded = false;         // in guarded memory, whose pages go when the object dies
    std::int32_t references = 0;  // as the host counts them
    // Where the header keeps its copy of the count.
    static constexpr std::size_t kReferencesAt = 8;
};

// ---- the host ---------------------------------------------------------------

class Host {
public:
    explicit Host(HostConfig config = {});
    // Unloads the libraries, so that the next Host loads them afresh, their
    // static state reset.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostConfig& config() { return config_; }

    // Loads exactly the file named (loader.h) and runs its REALPluginMain
    // with the host's resolver.  Throws LoadError naming the path: a file the
    // loader refuses, the same file twice by any spelling, or one already
    // mapped into the process (kept from an earlier Host, or mapped by
    // something else), whose static state would not be fresh.
    Library& load(const std::string& path);
    // The same for a file opened already, which is the file loaded.
    Library& load(PluginFile file);
    // Runs the start-up of a plug-in linked into the caller (tests).
    Library& attach(const std::string& name, PluginMain pluginMain);
    static Resolver resolver();

    std::vector<Library*> libraries() const;              // in load order
    const Class* findClass(std::string_view name) const;  // registered classes, not extensions

    // Objects.  References are the addresses of host objects; a class's
    // instance data lies at the reference plus its dataOffset.
    Ref newInstance(std::string_view className);  // as "PluginNewInstance", unlogged; nil if unknown
    Ref newDate(std::int32_t year, std::int32_t month, std::int32_t day,
                std::int32_t hour = 0, std::int32_t minute = 0, std::int32_t second = 0);
    Ref newString(std::string_view text);
    std::string stringText(Ref object) const;  // "" unless a live host string
    void lock(Ref object);                     // unlogged, as the program itself would
    void unlock(Ref object);
    int refCount(Ref object) const;  // 0 for a dead or unknown object
    bool alive(Ref object) const;
    std::vector<Ref> liveObjects() const;
    std::string label(Ref object) const;  // "Date#3", "nil"
    const Class* classOf(Ref object) const;
    std::uint8_t* instanceData(Ref object, const Class& cls) const;  // null when not of that chain
    // Every object made, the dead included, from the `from`-th on, in order.
    std::vector<ObjectMemory> objectMemory(std::size_t from = 0) const;
    std::size_t objectsMade() const;  // how many objectMemory() lists

    // Calls.  `member` is a declaration as written, or a name; by name, the
    // overload whose parameter kinds match the arguments is taken.  Methods are
    // looked up along the object's chain, most derived first, and for a host
    // Date among the extensions.  A reference answered carries one reference,
    // now the caller's.  Throws std::invalid_argument when no member matches.
    Value call(Ref self, std::string_view member, const std::vector<Value>& args = {});
    Value callShared(std::string_view className, std::string_view member, const std::vector<Value>& args = {});
    void assign(Ref self, std::string_view member, const Value& value);  // a method's setter
    // A method's setter with the member's declared parameters before the value.
    void assign(Ref self, std::string_view member, const std::vector<Value>& args, const Value& value);
    Value get(Ref self, std::string_view property);
    void set(Ref self, std::string_view property, const Value& value);

    // The same calls on a member already found.
    Value invoke(Ref self, const Member& member, const std::vector<Value>& args);
    const Member* findMember(const Class& cls, std::string_view member, const std::vector<Value>& args,
                             bool shared = false) const;

    // The log: "resolve NAME" for every resolver request, and
    // "NAME(arg, ...)" for every service call, objects by label.
    const std::vector<std::string>& log() const;
    std::vector<std::string> serviceCalls() const;  // the log without "resolve" lines
    void clearLog();
    const std::vector<Fault>& faults() const;
    // Writes that the guards around the objects found after a call: into the
    // bytes before an object's data or just past it ("wrote 4 bytes before
    // its instance data (at offset -4)"), each with the call's place.
    const std::vector<Fault>& memoryFaults() const;
    // Why guarded memory could not hold an object: the objects from then on
    // live unguarded on the heap.  "" while it holds them all.
    const std::string& guardExhausted() const;
    const std::vector<std::string>& refusals() const;  // registrations refused, with reasons
    // Constructor and destructor runs, in order, kept out of log().
    const std::vector<std::string>& lifecycle() const;

private:
    struct State;
    Library& start(const std::string& path, PluginMain pluginMain, void* handle);
    HostConfig config_;
    std::unique_ptr<State> state_;
};

// Checks every record a library registered, and adds what its start-up
// broke of the C convention and what it did out of turn.  Empty when clean.
std::vector<Finding> validate(const Library& library);
// Every type a declaration or property of the library names that is neither
// a host type nor a class registered by one of `loaded` (the library itself
// among them), names compared in any case: one warning per record
// (Rule::RecordType), "integr" where "integer" was meant.
std::vector<Finding> unknownTypes(const Library& library, const std::vector<Library*>& loaded);

// The binary rules on a file's headers (image.h), before anything is loaded:
// `loadable` false when the host's process could not map it at all (a
// binary-machine finding says why), and then no other rule was applied.
struct BinaryJudgement {
    bool loadable = false;
    std::vector<Finding> findings;
    std::vector<NotChecked> notChecked;
};
// `allowedImports`: DLLs the plug-in may import besides the system DLLs
// (isSystemDll), any case.
BinaryJudgement judgeBinary(const Image& image, const std::vector<std::string>& allowedImports = {});

// The registered interface of a library, one line per record, in a stable
// text form: the API baseline that tests compare against.
std::string apiListing(const Library& library);

// `text` safe for one line of a terminal or a log: control characters
// (newlines included), DEL, C1 controls, and bytes that are not well-formed
// UTF-8 become "\xNN"; format and bidirectional controls, the line and
// paragraph separators and noncharacters become "\u202E" ("\U0001FFFE"
// beyond the first plane); printable ASCII and other well-formed UTF-8
// stay as they are.
std::string printable(std::string_view text);

// A library's file name without its platform's suffix: "Tempora" for
// "Tempora.dll" and "Tempora.so", so that what is shown of a library does not
// differ by platform.
std::string libraryTitle(std::string_view fileName);

// The path of a built plug-in beside the running program: `name` without
// suffix ("Tempora") is looked up in the plug-in folder of the build.
std::string pluginPath(std::string_view name);
std::string testPluginPath(std::string_view name);

// Paths are UTF-8 on every platform.  Windows keeps file names as UTF-16 and
// its narrow calls go through a code page that may lose characters, so every
// file the host opens goes through these.
std::FILE* openFile(const std::string& path, const char* mode);  // fopen, by a UTF-8 path made absolute
#if defined(_WIN32)
std::wstring widePath(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);
#endif

}  // namespace simhost
