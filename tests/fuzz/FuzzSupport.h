#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// What the fuzz programs share. Each input the fuzzer makes is written to a file in one folder
// that belongs to the process and is emptied after every input, since the code under test
// reads and replaces files by path.
namespace varnel::fuzz {

// The process's scratch folder (made on first use, removed at a normal exit).
QString scratchFolder();
// Writes the bytes to `name` in the scratch folder and gives the file's path.
QString writeScratchFile(const char *name, const uint8_t *data, size_t size);
// Removes every file in the scratch folder: what one input left must not shape the next.
void clearScratchFolder();

} // namespace varnel::fuzz
