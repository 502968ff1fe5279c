// Calls of the members a plug-in registered, as the host makes them:
// members found by declaration or by name and argument kinds, arguments laid
// down by their declared types, direct-access fields read and written in
// place.  Internal to simhost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "call_context.h"
#include "objects.h"
#include "registry.h"
#include "simhost.h"

namespace simhost {

// "(integer, reference)": the kinds of some arguments, for messages.
std::string kindsOf(const std::vector<Value>& args);

class MemberCalls {
public:
    MemberCalls(const Registry& registry, Objects& objects, CallContext& context)
        : registry_(registry), objects_(objects), context_(context) {}

    const Member* findMember(const Class& cls, std::string_view member, const std::vector<Value>& args,
                             bool shared) const;
    // Calls `m`, or its setter with `assigned` when that is not null.
    Value invoke(Ref self, const Member& m, const std::vector<Value>& args, const Value* assigned);
    Value get(Ref self, std::string_view name);
    void set(Ref self, std::string_view name, const Value& value);

private:
    void checkReceiver(const Object& o, const Member& m) const;
    std::uint8_t* field(const Object& o, const Class& owner, const Property& p) const;

    const Registry& registry_;
    Objects& objects_;
    CallContext& context_;
};

}  // namespace simhost
