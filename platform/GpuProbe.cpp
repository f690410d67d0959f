#include "platform/GpuProbe.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <windows.h>

#include <cstring>

namespace {

// What Direct3DCreate9 returns when there is no Direct3D 9.
void *WINAPI NoDirect3D9(UINT)
{
    return nullptr;
}

} // namespace

bool SkipGpuProbe()
{
    // The plugin's import table: its entry for d3d9.dll's Direct3DCreate9 is
    // pointed at NoDirect3D9. Nothing else in the process imports it.
    const auto module = reinterpret_cast<const BYTE *>(::GetModuleHandleW(L"qwindows.dll"));
    if (!module)
        return false;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(module + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;
    bool answered = false;
    for (auto *import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(module + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char *>(module + import->Name), "d3d9.dll") != 0
            || import->OriginalFirstThunk == 0)
            continue;
        const auto *name = reinterpret_cast<const IMAGE_THUNK_DATA *>(module + import->OriginalFirstThunk);
        auto *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(const_cast<BYTE *>(module) + import->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(module + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "Direct3DCreate9") != 0)
                continue;
            DWORD was = 0;
            if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was))
                return false;
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(&NoDirect3D9);
            ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
            answered = true;
        }
    }
    return answered;
}

#else

bool SkipGpuProbe()
{
    return false;
}

#endif
