#pragma once

// The one way this program includes <windows.h>: the system headers define
// macros that would rename our own CopyFile and GetDriveType.
#include <windows.h>
#undef CopyFile
#undef GetDriveType
