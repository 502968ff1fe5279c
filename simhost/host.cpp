// The simulated host's face: Host, over the rooms that do its jobs.
#include <algorithm>
#include <cstring>

#include "dry_heap.h"
#include "host_state.h"
#include "loader.h"
#include "native_call.h"

namespace simhost {

namespace {

// The 12-byte method tables that a library builds for an old host are its
// own and are never freed, by design.  Their addresses outlive the library
// here, so that a leak checker sees them as kept rather than lost.
std::vector<const void*>& neverFreedTables() {
    static auto* tables = new std::vector<const void*>;
    return *tables;
}

// The files that a Host of this process started and that stayed mapped when
// it went, so that a library found mapped at load can be told apart: kept
// from an earlier start-up, or mapped by something else (the program, or a
// library that needs it) and never started.
std::vector<FileIdentity>& keptFiles() {
    static auto* files = new std::vector<FileIdentity>;
    return *files;
}

}  // namespace

// ---- Host ------------------------------------------------------------------------

struct Host::State : HostState {
    using HostState::HostState;
};

Host::Host(HostConfig config) : config_(std::move(config)) {
    if (g_state != nullptr) throw std::logic_error("simhost: only one Host may exist at a time");
    state_ = std::make_unique<State>(config_);
    g_state = state_.get();
    resetDryHeap();
}

Host::~Host() {
    // Objects go first, without running plug-in code; then the libraries,
    // newest first, so that the next Host loads them afresh.
    state_->objects.clear();
    for (const void* table : state_->registry.legacyMethodTables()) neverFreedTables().push_back(table);
    const std::vector<LoadedLibrary>& libraries = state_->registry.libraries();
    // NOLINTNEXTLINE(modernize-loop-convert): views::reverse of this libstdc++ does not compile with clang 14.
    for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) {
        if (it->handle == nullptr) continue;
        // Unloading runs the library's static destructors: plug-in code too.
        callPluginCode(PluginCall{it->library->path, CallKind::Unload, {}, {}}, [&] { closePlugin(it->handle); });
    }
    for (const LoadedLibrary& l : libraries)
        if (l.file && residentLibrary(*l.file) &&
            std::find(keptFiles().begin(), keptFiles().end(), *l.file) == keptFiles().end())
            keptFiles().push_back(*l.file);
    g_state.store(nullptr);
    forgetPluginMemory();
    resetDryHeap();
}

Library& Host::load(const std::string& path) { return load(PluginFile::open(path)); }

Library& Host::load(PluginFile file) {
    // The file named and no other, its headers checked before the loader
    // maps it, and that open file loaded (loader.h).
    const std::string path = file.path();
    if (const std::string why = file.refusal(); !why.empty()) throw LoadError(path + ": " + why);
    for (const LoadedLibrary& l : state_->registry.libraries()) {
        if (l.file != file.identity()) continue;
        throw LoadError(path + (l.library->path == path ? ": already loaded by this host"
                                                        : ": the same file as " + l.library->path +
                                                              ", which this host has already loaded"));
    }
    // A library that is still in the process keeps the static state of its
    // earlier start-up (binding slots, rewritten records), or would stay
    // after this Host: not a fresh load either way.
    auto& kept = keptFiles();
    const auto keptHere = std::find(kept.begin(), kept.end(), file.identity());
    const auto resident = residentLibrary(file.identity());
    if (!resident && keptHere != kept.end()) kept.erase(keptHere);  // unloaded since
    if (resident) {
        const std::string as = *resident != file.absolutePath() ? " (as " + *resident + ")" : std::string();
        if (keptHere != kept.end())
            throw LoadError(path + ": still loaded in this process from an earlier start-up" + as +
                            ", so its static state is not fresh");
        // Mapped, but never started by a host: the host could load it, but
        // never unload it, so the next Host would not find it fresh.
        throw LoadError(path + ": already mapped into this process" + as +
                        " by something other than the host (the program, or a library that needs it), so the host "
                        "cannot load and unload it afresh");
    }
    // Mapping the file runs its static constructors (DllMain and TLS
    // callbacks on Windows): plug-in code too.
    OpenedPlugin opened;
    callPluginCode(PluginCall{path, CallKind::Load, {}, {}}, [&] { opened = openPlugin(file); });
    if (opened.handle == nullptr) throw LoadError(path + ": " + opened.error);
    announceMapped(path, reinterpret_cast<std::uintptr_t>(opened.main));
    for (const LoadedLibrary& l : state_->registry.libraries())
        if (l.handle == opened.handle) {
            closePlugin(opened.handle);
            throw LoadError(path + ": already loaded by this host");
        }
    // A host whose heap runs dry takes the library's allocators from its
    // start-up on; what the system loader ran of it before had them whole.
    std::vector<std::string> allocators;
    if (config_.heapFailure.any()) {
        planDryHeap(config_.heapFailure);
        allocators = redirectAllocators(opened.handle);
    }
    Library& library = start(path, opened.main, opened.handle);
    library.allocatorImports = std::move(allocators);
    // Held until the library goes; its bytes are no longer needed.
    file.bytes_ = {};
    state_->registry.identify(library, std::move(file));
    return library;
}

Library& Host::attach(const std::string& name, PluginMain pluginMain) { return start(name, pluginMain, nullptr); }

Library& Host::start(const std::string& path, PluginMain pluginMain, void* handle) {
    Library& library = state_->registry.addLibrary(path, handle);
    forgetPluginMemory();  // the new library's pages are not known yet
    struct StartUpCounted {
        StartUpCounted() { dryHeapStartUp(true); }
        ~StartUpCounted() { dryHeapStartUp(false); }
        StartUpCounted(const StartUpCounted&) = delete;
        StartUpCounted& operator=(const StartUpCounted&) = delete;
    } counted;
    // Called as every plug-in function is, so that a start-up that breaks
    // the C convention is measured, and the host's state repaired, the same
    // way as a member's.
    WordList words;
    words.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&resolve)));
    NativeCallEffects left;
    state_->context.startUp(library, [&] {
        callNativeFunction(Kind::None, reinterpret_cast<NativeFunction>(pluginMain), words, &left);
    });
    for (std::string breach : {left.stackBreach(), left.registerBreach(), left.x87Breach()})
        if (!breach.empty())
            library.startUpBreaches.push_back(Finding{Rule::Load, Place{PlaceKind::StartUp, {}, 0, {}}, std::move(breach)});
    return library;
}

std::vector<Library*> Host::libraries() const {
    std::vector<Library*> out;
    for (const LoadedLibrary& l : state_->registry.libraries()) out.push_back(l.library.get());
    return out;
}

const Class* Host::findClass(std::string_view name) const {
    const Class* c = state_->registry.findClass(name);
    return c != nullptr && c->library != nullptr ? c : nullptr;
}

Ref Host::newInstance(std::string_view className) {
    const Class* c = findClass(className);
    return c != nullptr ? state_->objects.instantiate(*c) : nullptr;
}

Ref Host::newDate(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                  std::int32_t second) {
    const Class& date = state_->registry.dateClass();
    Object& o = state_->objects.allocate(&date, date.dataSize);
    const std::int32_t fields[] = {year, month, day, hour, minute, second};
    std::memcpy(o.memory + kHeaderSize, fields, sizeof fields);
    return o.ref();
}

Ref Host::newString(std::string_view text) {
    // The text after the header, terminated, where a plug-in that runs off
    // it meets the guard; the host reads its own copy.
    Object& o = state_->objects.allocate(&state_->registry.stringClass(), text.size() + 1);
    o.text.assign(text);
    if (!text.empty()) std::memcpy(o.memory + kHeaderSize, text.data(), text.size());
    return o.ref();
}

std::string Host::stringText(Ref object) const {
    const Object* o = state_->objects.live(object);
    return o != nullptr && o->cls == &state_->registry.stringClass() ? o->text : std::string();
}

void Host::lock(Ref object) { state_->objects.lock(object, "lock"); }
void Host::unlock(Ref object) { state_->objects.unlock(object, "unlock"); }

int Host::refCount(Ref object) const {
    const Object* o = state_->objects.live(object);
    return o != nullptr ? o->references : 0;
}

bool Host::alive(Ref object) const { return state_->objects.live(object) != nullptr; }
std::vector<Ref> Host::liveObjects() const { return state_->objects.liveObjects(); }
std::string Host::label(Ref object) const { return state_->objects.label(object); }

const Class* Host::classOf(Ref object) const {
    const Object* o = state_->objects.live(object);
    return o != nullptr ? o->cls : nullptr;
}

std::uint8_t* Host::instanceData(Ref object, const Class& cls) const {
    const Object* o = state_->objects.live(object);
    if (o == nullptr || !inChain(o->cls, &cls)) return nullptr;
    return o->memory + cls.dataOffset;
}

std::vector<ObjectMemory> Host::objectMemory(std::size_t from) const { return state_->objects.memory(from); }
std::size_t Host::objectsMade() const { return state_->objects.made(); }

Value Host::call(Ref self, std::string_view member, const std::vector<Value>& args) {
    const Object* o = state_->objects.receiver(self, member);
    const Member* m = state_->calls.findMember(*o->cls, member, args, false);
    if (m == nullptr)
        throw std::invalid_argument(o->cls->name + " has no member " + std::string(member) + " taking " + kindsOf(args));
    return state_->calls.invoke(self, *m, args, nullptr);
}

Value Host::callShared(std::string_view className, std::string_view member, const std::vector<Value>& args) {
    const Class* c = findClass(className);
    if (c == nullptr) throw std::invalid_argument("no registered class " + std::string(className));
    const Member* m = state_->calls.findMember(*c, member, args, true);
    if (m == nullptr)
        throw std::invalid_argument(c->name + " has no shared member " + std::string(member) + " taking " + kindsOf(args));
    return state_->calls.invoke(nullptr, *m, args, nullptr);
}

void Host::assign(Ref self, std::string_view member, const Value& value) { assign(self, member, {}, value); }

void Host::assign(Ref self, std::string_view member, const std::vector<Value>& args, const Value& value) {
    const Object* o = state_->objects.receiver(self, member);
    const Member* m = state_->calls.findMember(*o->cls, member, args, false);
    if (m == nullptr)
        throw std::invalid_argument(o->cls->name + " has no member " + std::string(member) + " taking " + kindsOf(args));
    state_->calls.invoke(self, *m, args, &value);
}

Value Host::get(Ref self, std::string_view property) { return state_->calls.get(self, property); }
void Host::set(Ref self, std::string_view property, const Value& value) { state_->calls.set(self, property, value); }

Value Host::invoke(Ref self, const Member& member, const std::vector<Value>& args) {
    return state_->calls.invoke(self, member, args, nullptr);
}

const Member* Host::findMember(const Class& cls, std::string_view member, const std::vector<Value>& args,
                               bool shared) const {
    return state_->calls.findMember(cls, member, args, shared);
}

const std::vector<std::string>& Host::log() const { return state_->log.lines(); }

std::vector<std::string> Host::serviceCalls() const {
    std::vector<std::string> out;
    for (const std::string& line : state_->log.lines())
        if (line.rfind("resolve ", 0) != 0) out.push_back(line);
    return out;
}

void Host::clearLog() { state_->log.clear(); }
const std::vector<Fault>& Host::faults() const { return state_->log.faults(); }
const std::vector<Fault>& Host::memoryFaults() const { return state_->log.memoryFaults(); }
const std::string& Host::guardExhausted() const { return state_->objects.guardExhausted(); }
const std::vector<std::string>& Host::refusals() const { return state_->registry.refusals(); }
const std::vector<std::string>& Host::lifecycle() const { return state_->log.lifecycle(); }

bool Property::directGetter() const { return getter == DIRECT_ACCESS; }
bool Property::directSetter() const { return setter == DIRECT_ACCESS; }

}  // namespace simhost
