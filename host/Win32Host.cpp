#include "host/Win32Host.h"
