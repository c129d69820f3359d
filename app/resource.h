#pragma once

#define IDI_MEROVEL 1
