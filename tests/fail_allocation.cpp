// Preloaded into the tool by the allocation sweep: once the first dlopen has
// returned (the plug-in is loaded), allocation number N and every one after
// it fail, N taken from DEVICECODE_FAIL_ALLOCATION_FROM (unset or 0: none
// fails). With DEVICECODE_ALLOCATION_COUNT naming a file, the number of
// allocations made after the load is written there at exit, so that a sweep
// knows its range.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// glibc's own allocator, under the names it exports for interposers.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace {

bool loaded = false;
unsigned long counted = 0;

bool Fails() {
  if (!loaded) return false;
  const unsigned long number = ++counted;
  const char* from = getenv("DEVICECODE_FAIL_ALLOCATION_FROM");
  const unsigned long first = from != nullptr ? strtoul(from, nullptr, 10) : 0;
  if (first == 0 || number < first) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void WriteCount() {
  const char* path = getenv("DEVICECODE_ALLOCATION_COUNT");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  char text[32];
  const int n = snprintf(text, sizeof text, "%lu\n", counted);
  if (n > 0 && write(fd, text, static_cast<size_t>(n)) != n) unlink(path);
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return Fails() ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) noexcept {
  return Fails() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
  return Fails() ? nullptr : __libc_realloc(block, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return Fails() ? nullptr : __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
  return Fails() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  if (Fails()) return ENOMEM;
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}

void* dlopen(const char* file, int mode) noexcept {
  using Open = void* (*)(const char*, int);
  void* handle = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"))(file, mode);
  if (handle != nullptr) loaded = true;
  return handle;
}

}  // extern "C"
