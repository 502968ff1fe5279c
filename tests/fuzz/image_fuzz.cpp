// The image reader on any bytes: whatever a file holds, readImage,
// hostRefusal and the binary rules return, reading nothing outside the
// buffer, and every table they answer stays within the reader's caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"
#include "simhost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so that the sanitizer sees a read one byte past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const simhost::Image image = simhost::readImage(bytes.data(), bytes.size());
    const std::string refusal = simhost::hostRefusal(image);
    const simhost::BinaryJudgement judged = simhost::judgeBinary(image);
    if (image.exports.size() > simhost::kMaxTableEntries || image.imports.size() > simhost::kMaxTableEntries ||
        image.sections.size() > simhost::kMaxTableEntries || image.segments.size() > simhost::kMaxTableEntries ||
        image.staticConstructors.entries.size() > simhost::kMaxTableEntries)
        std::abort();
    // A file the host could not map is judged by binary-machine alone.
    if (!judged.loadable && (judged.findings.size() != 1 || !judged.notChecked.empty())) std::abort();
    // A file that reads as a sound plug-in for this host has its entry.
    if (refusal.empty() && !image.fault.empty()) std::abort();
    return 0;
}
