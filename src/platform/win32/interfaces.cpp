// GetIfTable2 on Windows: the IP Helper call itself. A file of its own so
// that only the support tool, which calls it, imports it; the plug-in never
// does.
// ws2ipdef.h must come before iphlpapi.h (which platform.h includes) for
// netioapi.h to declare the interface table; the blank lines keep
// clang-format from sorting them.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {
namespace {

// The braced upper-case GUID text that GetAdaptersInfo puts in AdapterName.
std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string AnsiText(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::vector<std::uint8_t> Bytes(const UCHAR* address, ULONG length) {
  length = length < IF_MAX_PHYS_ADDRESS_LENGTH ? length : IF_MAX_PHYS_ADDRESS_LENGTH;
  return std::vector<std::uint8_t>(address, address + length);
}

}  // namespace

InterfaceTable GetIfTable2() {
  InterfaceTable table;
  MIB_IF_TABLE2* rows = nullptr;
  table.result = ::GetIfTable2(&rows);
  if (table.result != NO_ERROR) return table;
  // The table goes back to IP Helper even when copying it runs out of memory.
  struct Release {
    MIB_IF_TABLE2* rows;
    ~Release() { ::FreeMibTable(rows); }
  } release{rows};
  for (ULONG i = 0; i < rows->NumEntries; ++i) {
    const MIB_IF_ROW2& row = rows->Table[i];
    table.rows.push_back({row.InterfaceIndex, GuidText(row.InterfaceGuid),
                          AnsiText(row.Description),
                          Bytes(row.PhysicalAddress, row.PhysicalAddressLength),
                          Bytes(row.PermanentPhysicalAddress, row.PhysicalAddressLength)});
  }
  return table;
}

}  // namespace platform
