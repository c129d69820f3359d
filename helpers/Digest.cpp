#include "helpers/Digest.h"

// xxHash, used as one header (Debian's libxxhash-dev, or vcpkg's xxhash):
// everything it needs is compiled in here.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace merovel {

struct Digester::State {
    XXH3_state_t xxh;
};

Digester::Digester() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }

Digester::~Digester() = default;

void Digester::Add(const void* data, std::size_t size) {
    if (size > 0) XXH3_128bits_update(&state_->xxh, data, size);
}

Digest Digester::Result() const {
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
    Digest digest;
    digest.low = hash.low64;
    digest.high = hash.high64;
    return digest;
}

}  // namespace merovel
