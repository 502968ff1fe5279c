// Rolodeck: the twelve address-book classes, from ABSearchElementVKZ to
// ABAddressBookVKZ, each in the file of its family, handed to the host here in
// the order the host must read them.
#include "binding.h"
#include "classes.h"

// ---- registration ---------------------------------------------------------------

// A superclass goes before its subclasses; declarations may name classes that
// come later, or that other libraries register, since only their text crosses.
void registerClasses() {
    using namespace rolodeck;
    PluginRegisterClass(&searchElementClass);
    PluginRegisterClass(&recordArrayClass);
    PluginRegisterClass(&recordClass);
    PluginRegisterClass(&personClass);
    PluginRegisterClass(&personArrayClass);
    PluginRegisterClass(&multiValueClass);
    PluginRegisterClass(&mutableMultiValueClass);
    PluginRegisterClass(&groupClass);
    PluginRegisterClass(&groupArrayClass);
    PluginRegisterClass(&pickerClass);
    PluginRegisterClass(&stringArrayClass);
    PluginRegisterClass(&addressBookClass);
}
