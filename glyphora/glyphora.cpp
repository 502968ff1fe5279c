// Glyphora: the styled-text class NSAttributedStringVKZ, registered with its
// whole interface.  No member does any work here: every attributed string is
// empty, and each member answers the neutral value of its declared result.
#include "binding.h"
#include "inert.h"

namespace {

void attributedStringConstructor(HostObject) {}
void attributedStringDestructor(HostObject) {}

// ---- tables -----------------------------------------------------------------

MethodDefinition attributedStringMethods[] = {
    INERT_METHOD("isEqualToAttributedString(other as NSAttributedStringVKZ) as Boolean", kFlagsStandard),
    INERT_METHOD("length as Integer", kFlagsStandard),
    INERT_METHOD("text as string", kFlagsStandard),
    INERT_METHOD("initWithString(text as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithAttributedString(text as NSAttributedStringVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("initWithURL(file as folderitem) as boolean", kFlagsStandard),
    INERT_METHOD("initWithURL(url as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithRTF(data as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithRTFD(data as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithHTML(data as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithHTML(data as string, BaseURL as string) as boolean", kFlagsStandard),
    INERT_METHOD("initWithDocFormat(data as string) as boolean", kFlagsStandard),
    INERT_METHOD("RTFFromRange(offset as integer, length as integer) as string", kFlagsStandard),
    INERT_METHOD("RTFDFromRange(offset as integer, length as integer) as string", kFlagsStandard),
    INERT_METHOD("docFormatFromRange(offset as integer, length as integer) as string", kFlagsStandard),
};

// No property, not even a handle: nothing reaches the 4 bytes of instance data.
ClassDefinition attributedStringClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NSAttributedStringVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(attributedStringConstructor),
    .destructor = NATIVE(attributedStringDestructor),
    METHODS(attributedStringMethods),
    .classFlags = kFlagsStandard,
};

}  // namespace

// ---- registration -------------------------------------------------------------

void registerClasses() {
    PluginRegisterClass(&attributedStringClass);
}
