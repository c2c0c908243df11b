// Millisecond pause.
#pragma once
#include <cstdint>

void DelayMs(uint16_t ms);
