#pragma once

#include <cstddef>
#include <memory>

#include "host/HostServices.h"

namespace merovel {

// XXH3's 128-bit hash, streamed: a copy's bytes are digested as they are
// read from its source, and again as they are read back from its device.
// Not a cryptographic hash: it catches a device that loses or changes
// bytes, not someone who means to fool it, and it runs far faster than any
// disk.
class Digester {
public:
    Digester();
    ~Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void Add(const void* data, std::size_t size);
    // The digest of every byte added so far; more may be added after.
    Digest Result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace merovel
