// Pictora: the image classes NSImageVKZ, NSImageRepVKZ and NSImageRepArrayVKZ,
// registered with their whole interface.  No member does any work here: each
// answers the neutral value of its declared result and leaves the instance be.
#include "binding.h"
#include "inert.h"

namespace {

// Booleans are answered as a full 32-bit zero, not only a zero low byte.
using HostBoolean = std::int32_t;

// ---- NSImageVKZ ---------------------------------------------------------------

void imageConstructor(HostObject) {}
void imageDestructor(HostObject) {}

// The init members that a constructor-style member runs.  They take their real
// parameter lists so that the caller can hand its arguments on as it got them.
HostBoolean imageInitWithPicture(HostObject, HostObject /*img*/, HostObject /*mask*/) { return 0; }
HostBoolean imageInitWithData(HostObject, HostObject /*data*/) { return 0; }
HostBoolean imageInitWithSize(HostObject, double /*width*/, double /*height*/) { return 0; }
HostBoolean imageInitWithFile(HostObject, HostObject /*file*/) { return 0; }

// Constructor-style members: each runs its init twin on the new instance with
// its own arguments; they declare no result, so the twin's answer stops here.
void imageFromPicture(HostObject self, HostObject image, HostObject mask) {
    imageInitWithPicture(self, image, mask);
}
void imageFromData(HostObject self, HostObject data) { imageInitWithData(self, data); }
void imageOfSize(HostObject self, double width, double height) { imageInitWithSize(self, width, height); }
void imageFromFile(HostObject self, HostObject file) { imageInitWithFile(self, file); }

// ---- NSImageRepVKZ ------------------------------------------------------------

void imageRepConstructor(HostObject) {}
void imageRepDestructor(HostObject) {}

// ---- NSImageRepArrayVKZ -------------------------------------------------------

void imageRepArrayDestructor(HostObject) {}

// ---- tables -----------------------------------------------------------------

// The host reads and writes the handle word itself, at offset 0 of the data.
PropertyDefinition imageProperties[] = {
    HANDLE_PROPERTY(kFlagsField),
};

// Rows that name the host's picture type carry no flags.
MethodDefinition imageMethods[] = {
    INERT_METHOD("CopyPicture as picture", kFlagsNone),
    INERT_METHOD("CopyMask as picture", kFlagsNone),
    INERT_METHOD("CopyPictureWithMask as picture", kFlagsNone),
    INERT_METHOD("imageByScalingToSize(width as double, height as double) as NSImageVKZ", kFlagsStandard),
    INERT_METHOD("imageByFadingToFraction(fraction as double) as NSImageVKZ", kFlagsStandard),
    INERT_METHOD("imageByScalingToSize(width as double, height as double, fraction as double) as NSImageVKZ", kFlagsStandard),
    INERT_METHOD("imageByScalingToSize(width as double, height as double, fraction as double, flip as boolean, proportionally as boolean) as NSImageVKZ", kFlagsStandard),
    INERT_METHOD("GIFRepresentation as String", kFlagsStandard),
    INERT_METHOD("BMPRepresentation as String", kFlagsStandard),
    INERT_METHOD("PNGRepresentation as String", kFlagsStandard),
    INERT_METHOD("JPEGRepresentation as String", kFlagsStandard),
    INERT_METHOD("JPEGRepresentationWithCompressionFactor(factor as double) as String", kFlagsStandard),
    {NATIVE(imageFromPicture), nullptr, "NSImageVKZ(image as Picture, mask as picture=nil)", kFlagsNone},
    {NATIVE(imageFromData), nullptr, "NSImageVKZ(data as string)", kFlagsStandard},
    {NATIVE(imageOfSize), nullptr, "NSImageVKZ(width as double, height as double)", kFlagsStandard},
    INERT_METHOD("NSImageVKZ", kFlagsStandard),
    {NATIVE(imageFromFile), nullptr, "NSImageVKZ(file as folderitem)", kFlagsStandard},
    INERT_METHOD("RepresentationHeight(index as integer) as integer", kFlagsStandard),
    INERT_METHOD("RepresentationWidth(index as integer) as integer", kFlagsStandard),
    INERT_METHOD("representations as NSImageRepVKZ", kFlagsStandard),
    INERT_METHOD("MinimumPixelWidth as integer", kFlagsStandard),
    INERT_METHOD("MinimumPixelHeight as integer", kFlagsStandard),
    INERT_METHOD("MaximumPixelWidth as integer", kFlagsStandard),
    INERT_METHOD("MaximumPixelHeight as integer", kFlagsStandard),
    INERT_METHOD("RepresentationsCount as Integer", kFlagsStandard),
    INERT_METHOD("setCacheDepthMatchesImageDepth(value as Boolean)", kFlagsStandard),
    INERT_METHOD("cacheDepthMatchesImageDepth as Boolean", kFlagsStandard),
    INERT_METHOD("setUsesEPSOnResolutionMismatch(value as Boolean)", kFlagsStandard),
    INERT_METHOD("usesEPSOnResolutionMismatch as Boolean", kFlagsStandard),
    INERT_METHOD("setPrefersColorMatch(value as Boolean)", kFlagsStandard),
    INERT_METHOD("prefersColorMatch as Boolean", kFlagsStandard),
    INERT_METHOD("TIFFRepresentation as String", kFlagsStandard),
    INERT_METHOD("TIFFRepresentationUsingCompression(comp as integer, factor as double) as String", kFlagsStandard),
    INERT_METHOD("setMatchesOnMultipleResolution(value as Boolean)", kFlagsStandard),
    INERT_METHOD("matchesOnMultipleResolution as Boolean", kFlagsStandard),
    INERT_METHOD("setCachedSeparately(value as Boolean)", kFlagsStandard),
    INERT_METHOD("isCachedSeparately as Boolean", kFlagsStandard),
    INERT_METHOD("setDataRetained(value as Boolean)", kFlagsStandard),
    INERT_METHOD("isDataRetained as Boolean", kFlagsStandard),
    INERT_METHOD("setScalesWhenResized(value as Boolean)", kFlagsStandard),
    INERT_METHOD("scalesWhenResized as Boolean", kFlagsStandard),
    INERT_METHOD("setName(value as String) as Boolean", kFlagsStandard),
    INERT_METHOD("name as String", kFlagsStandard),
    INERT_METHOD("setSize(width as double, height as double)", kFlagsStandard),
    INERT_METHOD("setFlipped(value as Boolean)", kFlagsStandard),
    INERT_METHOD("isFlipped as Boolean", kFlagsStandard),
    INERT_METHOD("isValid as Boolean", kFlagsStandard),
    INERT_METHOD("height as double", kFlagsStandard),
    INERT_METHOD("width as double", kFlagsStandard),
    {NATIVE(imageInitWithFile), nullptr, "initWithContentsOfURL(file as folderitem) as boolean", kFlagsStandard},
    INERT_METHOD("initWithContentsOfURL(url as string) as boolean", kFlagsStandard),
    {NATIVE(imageInitWithData), nullptr, "initWithData(data as string) as boolean", kFlagsStandard},
    {NATIVE(imageInitWithPicture), nullptr, "initWithPicture(img as picture, mask as picture=nil) as boolean", kFlagsNone},
    {NATIVE(imageInitWithSize), nullptr, "initWithSize(width as double, height as double) as boolean", kFlagsStandard},
    INERT_METHOD("DrawIntoCGContextAtPoint(cgcontext as integer, x as double, y as double, sx as double, sy as double, SourceW as double, SourceH as double, operation as integer, fraction as double) as boolean", kFlagsStandard),
    INERT_METHOD("DrawIntoCGContextAtRect(cgcontext as integer, x as double, y as double, w as double, h as double, SourceX as double, SourceY as double, SourceW as double, SourceH as double, operation as integer, fraction as double) as boolean", kFlagsStandard),
};

// The getters bitsPerSample, pixelsWide and pixelsHigh are declared Boolean
// beside Integer setters; programs compiled against them expect exactly that.
MethodDefinition imageRepMethods[] = {
    INERT_METHOD("bitsPerSample as Boolean", kFlagsStandard),
    INERT_METHOD("setBitsPerSample(value as Integer)", kFlagsStandard),
    INERT_METHOD("pixelsWide as Boolean", kFlagsStandard),
    INERT_METHOD("setPixelsWide(value as Integer)", kFlagsStandard),
    INERT_METHOD("pixelsHigh as Boolean", kFlagsStandard),
    INERT_METHOD("setPixelsHigh(value as Integer)", kFlagsStandard),
    INERT_METHOD("setColorSpaceName(value as String)", kFlagsStandard),
    INERT_METHOD("colorSpaceName as String", kFlagsStandard),
    INERT_METHOD("hasAlpha as Boolean", kFlagsStandard),
    INERT_METHOD("setAlpha(value as Boolean)", kFlagsStandard),
    INERT_METHOD("isOpaque as Boolean", kFlagsStandard),
    INERT_METHOD("setOpaque(value as Boolean)", kFlagsStandard),
    INERT_METHOD("setSize(width as double, height as double)", kFlagsStandard),
    INERT_METHOD("height as double", kFlagsStandard),
    INERT_METHOD("width as double", kFlagsStandard),
};

// An empty collection: "Count" is a getter that answers 0, with no setter.
PropertyDefinition imageRepArrayProperties[] = {
    INERT_PROPERTY("Count", "Integer", kFlagsStandard),
    HANDLE_PROPERTY(kFlagsStandard),
};

MethodDefinition imageRepArrayMethods[] = {
    INERT_METHOD("Item(index as integer) as NSImageRepVKZ", kFlagsStandard),
};

ClassDefinition imageClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NSImageVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(imageConstructor),
    .destructor = NATIVE(imageDestructor),
    PROPERTIES(imageProperties),
    METHODS(imageMethods),
    .classFlags = kFlagsStandard,
};

ClassDefinition imageRepClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NSImageRepVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(imageRepConstructor),
    .destructor = NATIVE(imageRepDestructor),
    METHODS(imageRepMethods),
    .classFlags = kFlagsStandard,
};

ClassDefinition imageRepArrayClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NSImageRepArrayVKZ",
    .instanceDataSize = 4,
    .destructor = NATIVE(imageRepArrayDestructor),
    PROPERTIES(imageRepArrayProperties),
    METHODS(imageRepArrayMethods),
    .classFlags = kFlagsStandard,
};

}  // namespace

// ---- registration -------------------------------------------------------------

// NSImageVKZ goes first although it names NSImageRepVKZ: the host matches type
// names only once programs use them.
void registerClasses() {
    PluginRegisterClass(&imageClass);
    PluginRegisterClass(&imageRepClass);
    PluginRegisterClass(&imageRepArrayClass);
}
