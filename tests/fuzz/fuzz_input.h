// Hands a fuzz input to the program as the file it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// Writes the bytes to a scratch file and opens it as a text stream.
bool OpenFuzzInput(const uint8_t* data, std::size_t size, plat::TextFile& file);
