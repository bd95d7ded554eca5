// What the tool needs from the operating system beyond the library's
// platform layer: its own file, files by their canonical paths, loading a
// shared library and its exports by name, and checked writes to standard
// output. One implementation per system
// (tool_os_posix.cpp: dlopen and /proc); the rest of the tool is portable.
#pragma once

#include <string>

namespace devicecode {

// A canonical path, or the reason there is none.
struct ResolvedFile {
  std::string path;  // empty on failure
  std::string error;
};

// The tool's own executable, as a canonical path.
ResolvedFile ExecutableFile();

// `path` (relative to the current folder) as the canonical path of a
// readable plain file.
ResolvedFile ResolveFile(const std::string& path);

// A loaded shared library, or the reason it could not be loaded.
struct Library {
  void* handle = nullptr;
  std::string error;  // set when handle is null
};

// Loads the file at `path` (a canonical path, never searched for).
Library OpenLibrary(const std::string& path);
// The address of an export by name, or null.
void* FindExport(void* handle, const char* name);
void CloseLibrary(void* handle);

// Whether standard output is open at all: a tool started with it closed
// would otherwise hand its descriptor to the next file it opens.
bool StandardOutputOpen();
// Writes all of `text` to standard output (unbuffered; on Windows with CR LF
// line ends, as text-mode output has them); false when any of it cannot be
// written.
bool WriteStandardOutput(const std::string& text);

}  // namespace devicecode
