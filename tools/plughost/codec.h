// The byte-exact codec of what a contained unit answers (supervisor.h):
// lint's reports, check's results and call's findings cross from the child
// to plughost in it, every byte as it is (a plug-in's names need not be
// UTF-8, so not JSON).  Numbers are decimal words ended by ';', texts their
// length, ':' and their bytes.  A message that does not read back is
// plughost's own fault (the channel vouches for its bytes): Decoder throws
// std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finding.h"
#include "simhost.h"

namespace plughost {

class Encoder {
public:
    void number(std::uint64_t n);
    void text(std::string_view s);
    void flag(bool b) { number(b ? 1 : 0); }
    void texts(const std::vector<std::string>& list);
    void finding(const Finding& f);
    void findings(const std::vector<Finding>& list);
    void notChecked(const simhost::NotChecked& n);
    void place(const simhost::Place& p);
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}
    std::uint64_t number();
    // A number that must be below `limit`: a count of what follows, an index.
    std::uint64_t below(std::uint64_t limit);
    std::string text();
    bool flag() { return below(2) != 0; }
    std::vector<std::string> texts();
    Check check();
    Finding finding();
    std::vector<Finding> findings();
    simhost::NotChecked notChecked();
    simhost::Place place();
    bool atEnd() const { return at_ == in_.size(); }

private:
    std::uint64_t digitsUntil(char end);
    std::string_view in_;
    std::size_t at_ = 0;
};

}  // namespace plughost
