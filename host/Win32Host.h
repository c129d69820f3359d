#pragma once

#include "host/HostServices.h"

namespace merovel {

// HostServices over the Win32 API (W functions only).
class Win32Host : public HostServices {
public:
    Win32Host();
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;
};

}  // namespace merovel
