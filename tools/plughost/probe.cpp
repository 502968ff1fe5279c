// plughost's probe, run only when asked for (inspect --probe, lint --probe):
// every member of a library called once, as a program's first use of it
// would.  Each class gets one new object (its constructor runs), each method
// and each property read through a function is called on it, each shared
// method on none, all with neutral arguments, and then the object is
// released (its destructor runs).  Every call goes through the one judge
// (judge.h), so that what it finds is what check's members tests find: each
// finding names the code that made it.
#include "judge.h"
#include "plughost.h"

namespace plughost {

using simhost::Class;
using simhost::Host;
using simhost::Kind;
using simhost::Library;
using simhost::Member;
using simhost::Place;
using simhost::PlaceKind;
using simhost::Property;
using simhost::Ref;
using simhost::Value;

namespace {

class Prober {
public:
    Prober(Host& host, Probe& probe)
        : host_(host), probe_(probe), judge_(host, std::nullopt, [&probe](Finding f) { probe.findings.push_back(std::move(f)); }) {}

    // Calls the code at `place` through the judge; an answer that is not
    // neutral, or a call of the host, is noted once.
    template <class Call>
    void run(const Place& place, Ref self, const std::string& what, Call&& call) {
        host_.clearLog();
        try {
            const Value answer = judge_.call(place, self, std::forward<Call>(call));
            ++probe_.calls;
            const bool calledHost = !host_.serviceCalls().empty();
            if ((!answer.isNeutral() || calledHost) && probe_.firstNotNeutral.empty())
                probe_.firstNotNeutral = what + " answered " + simhost::toString(answer) + (calledHost ? " and called the host" : "");
            if (answer.kind == Kind::Reference && host_.alive(answer.ref)) host_.unlock(answer.ref);  // the caller's reference
        } catch (const std::exception& e) {
            // The host refused the call itself (a declaration that does not
            // parse, no native function): the record rules say why.
            if (probe_.firstNotNeutral.empty()) probe_.firstNotNeutral = what + " could not be called: " + e.what();
            ++probe_.notCalled;
        }
    }

    void member(Ref self, const Class& cls, const Member& m) {
        std::vector<Value> args;
        for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(simhost::neutralValue(p.type));
        const Place place{m.shared ? PlaceKind::SharedMethod : PlaceKind::Method, cls.name, m.index, m.declaration.text};
        run(place, m.shared ? nullptr : self, cls.name + " " + m.declaration.text, [&] { return host_.invoke(self, m, args); });
    }

    void property(Ref self, const Class& cls, const Property& p) {
        const Place place{PlaceKind::Property, cls.name, p.index, p.name + " getter"};
        run(place, self, cls.name + " property " + p.name, [&] { return host_.get(self, p.name); });
    }

    // A constructor or destructor that ran: counted, and noted when it called the host.
    void lifecycleRan(const Class& c, const char* which) {
        ++probe_.calls;
        if (!host_.serviceCalls().empty() && probe_.firstNotNeutral.empty())
            probe_.firstNotNeutral = c.name + " " + which + " answered nothing and called the host";
    }

    // One life of an object of the class: its constructor, every member, its
    // destructor; what the life leaves alive is the class's.
    void cls(const Class& c) {
        const Place life{PlaceKind::Class, c.name, 0, {}};
        judge_.begin(life, noArguments_);
        Ref self = nullptr;
        if (c.extension) {
            if (c.name == "Date") self = host_.newDate(2001, 1, 1);
        } else {
            host_.clearLog();
            self = host_.newInstance(c.name);
            lifecycleRan(c, "constructor");
        }
        if (self == nullptr && probe_.firstNotNeutral.empty()) probe_.firstNotNeutral = c.name + " has no instance to try";
        if (self != nullptr) {
            for (const Member& m : c.methods) member(self, c, m);
            for (const Property& p : c.properties)
                if (!p.directGetter()) property(self, c, p);  // a field the host reads itself runs no code
        }
        for (const Member& m : c.sharedMethods) member(nullptr, c, m);
        if (self != nullptr) {
            // A host date's release runs nothing of the library; an object's runs its destructor.
            host_.clearLog();
            if (host_.alive(self)) host_.unlock(self);
            if (!c.extension) lifecycleRan(c, "destructor");
        }
        judge_.end();
    }

private:
    Host& host_;
    Probe& probe_;
    Judge judge_;
    const CallMadeWith noArguments_;
};

}  // namespace

Probe probeLibrary(Host& host, const Library& library) {
    Probe probe;
    probe.ran = true;
    probe.startUpOutOfTurn = library.outOfTurn.size();
    {
        Prober prober(host, probe);
        for (const Class* c : library.classes)
            if (!c->refused) prober.cls(*c);
    }
    // Registrations out of turn, each named by the code that made it.
    for (std::size_t i = probe.startUpOutOfTurn; i < library.outOfTurn.size(); ++i)
        probe.findings.push_back(Finding::of(library.outOfTurn[i]));
    probe.allNeutral = probe.firstNotNeutral.empty();
    return probe;
}

}  // namespace plughost
