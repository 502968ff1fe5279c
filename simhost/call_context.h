// The call context: whose code runs now.  The library being started or
// called is the one whose resolver requests and registrations the host
// credits; the innermost call into plug-in code names what registered out of
// turn; the depth of nested calls bounds what one constructor may start.
// Internal to simhost.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "plugin_calls.h"
#include "simhost.h"

namespace simhost {

// Calls into plug-in code that may stand nested (a constructor that makes
// an object whose constructor makes another ...) before the host refuses
// to make more.
constexpr int kMaxNestedCalls = 32;

class CallContext {
public:
    // The library being started or called, null outside any.
    Library* current() const { return current_; }
    // Calls into plug-in code under way, start-ups not counted.
    int depth() const { return depth_; }
    // The innermost of them; null during a start-up or outside any call.
    const PluginCall* running() const { return running_; }
    bool onHostThread() const { return std::this_thread::get_id() == hostThread_; }

    // Whose code runs now, as a finding names it: the class and member of
    // the innermost call into plug-in code (its constructor, destructor, or
    // "Name" with " getter" or " setter" for a property's accessor), the
    // start-up of the library being started, or the library as a whole
    // (Place{}) outside any.
    Place place() const {
        if (running_ == nullptr || running_->ofLibrary())
            return starting_ != nullptr && current_ == starting_ ? Place{PlaceKind::StartUp, {}, 0, {}} : Place{};
        return running_->place();
    }

    // Why a registration now is out of turn ("after its start-up", ...), or
    // empty during the library's own start-up.
    std::string outOfTurn() const {
        if (depth_ > 0) return "from inside a call of its own code";
        if (starting_ == nullptr) return "after its start-up";
        if (current_ != starting_) return "during the start-up of another library";
        return {};
    }

    // What the host checks once plug-in code has returned to it: after a
    // start-up, and after each call it makes that is not nested in another
    // (a destructor that a member's unlock runs is part of the member's
    // call), while place() still names that call.
    void afterEachCall(std::function<void()> check) { afterCall_ = std::move(check); }

    // Runs `library`'s REALPluginMain, `f`, as its start-up.
    template <class F>
    void startUp(Library& library, F&& f) {
        const Restore restore{*this};
        current_ = &library;
        starting_ = &library;
        callPluginCode(PluginCall{library.path, CallKind::StartUp, {}, {}}, f);
        if (afterCall_ && depth_ == 0) afterCall_();
    }

    // Runs plug-in code with its library as the one that asks the resolver,
    // announced as the class's code of `kind` (and `member`, for a member or
    // an accessor).
    template <class F>
    void run(const Class* c, CallKind kind, std::string_view member, F&& f) {
        const Restore restore{*this};
        if (c != nullptr && c->library != nullptr) current_ = c->library;
        const PluginCall call{current_ != nullptr ? std::string_view(current_->path) : std::string_view(), kind,
                              c != nullptr ? std::string_view(c->name) : std::string_view(), member};
        ++depth_;
        running_ = &call;
        callPluginCode(call, f);
        if (afterCall_ && depth_ == 1) afterCall_();
    }

private:
    // Puts the context back as it was, however the plug-in code ends.
    struct Restore {
        CallContext& context;
        Library* current = context.current_;
        Library* starting = context.starting_;
        int depth = context.depth_;
        const PluginCall* running = context.running_;
        ~Restore() {
            context.current_ = current;
            context.starting_ = starting;
            context.depth_ = depth;
            context.running_ = running;
        }
    };

    const std::thread::id hostThread_ = std::this_thread::get_id();
    Library* current_ = nullptr;
    Library* starting_ = nullptr;  // the library whose REALPluginMain runs
    int depth_ = 0;
    const PluginCall* running_ = nullptr;
    std::function<void()> afterCall_;
};

}  // namespace simhost
