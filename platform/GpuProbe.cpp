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

struct TImage
{
    const BYTE *base = nullptr;
    const IMAGE_NT_HEADERS *nt = nullptr;

    // Whether size bytes at rva lie in one of the image's sections.
    bool Holds(DWORD rva, DWORD size) const
    {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            const DWORD extent = qMax(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva - section->VirtualAddress <= extent
                && size <= extent - (rva - section->VirtualAddress))
                return true;
        }
        return false;
    }
};

// Points the slot for Direct3DCreate9 in one import address table at
// NoDirect3D9; names is the table of names beside it.
bool AnswerIn(const TImage &image, DWORD namesRva, DWORD slotsRva)
{
    bool answered = false;
    const auto *name = reinterpret_cast<const IMAGE_THUNK_DATA *>(image.base + namesRva);
    auto *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(const_cast<BYTE *>(image.base) + slotsRva);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
        if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
            continue;
        const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(image.base + name->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "Direct3DCreate9") != 0)
            continue;
        DWORD was = 0;
        if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was))
            return false;
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(&NoDirect3D9);
        ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
        answered = true;
    }
    return answered;
}

bool NamesD3d9(const TImage &image, DWORD nameRva)
{
    static const char Dll[] = "d3d9.dll";
    return nameRva != 0 && image.Holds(nameRva, sizeof Dll)
        && _strnicmp(reinterpret_cast<const char *>(image.base + nameRva), Dll, sizeof Dll) == 0;
}

// A delay-load descriptor for d3d9.dll: from the image's directory, or,
// where the linker leaves that empty (GNU ld with dlltool's delay-load
// libraries, as the program's Qt is built), found in the image's sections.
const IMAGE_DELAYLOAD_DESCRIPTOR *DelayedD3d9(const TImage &image)
{
    auto fits = [&](const IMAGE_DELAYLOAD_DESCRIPTOR &d) {
        return d.Attributes.AllAttributes == 1 && NamesD3d9(image, d.DllNameRVA)
            && image.Holds(d.ImportNameTableRVA, sizeof(IMAGE_THUNK_DATA))
            && image.Holds(d.ImportAddressTableRVA, sizeof(IMAGE_THUNK_DATA));
    };
    const IMAGE_DATA_DIRECTORY &directory = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (directory.VirtualAddress != 0) {
        for (auto *d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR *>(image.base + directory.VirtualAddress);
             d->DllNameRVA != 0; ++d)
            if (fits(*d))
                return d;
        return nullptr;
    }
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(image.nt);
    for (WORD i = 0; i < image.nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD size = section->Misc.VirtualSize;
        if (!(section->Characteristics & IMAGE_SCN_MEM_READ) || size < sizeof(IMAGE_DELAYLOAD_DESCRIPTOR))
            continue;
        const BYTE *from = image.base + section->VirtualAddress;
        for (DWORD at = 0; at <= size - sizeof(IMAGE_DELAYLOAD_DESCRIPTOR); at += 4) {
            const auto *d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR *>(from + at);
            if (fits(*d))
                return d;
        }
    }
    return nullptr;
}

} // namespace

bool SkipGpuProbe()
{
    // The plugin's entry for d3d9.dll's Direct3DCreate9, in its import table
    // or, with d3d9.dll delay-loaded, in its delay-load table, is pointed at
    // NoDirect3D9. Nothing else in the process imports it.
    TImage image;
    image.base = reinterpret_cast<const BYTE *>(::GetModuleHandleW(L"qwindows.dll"));
    if (!image.base)
        return false;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.base);
    image.nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image.base + dos->e_lfanew);
    bool answered = false;
    const IMAGE_DATA_DIRECTORY &directory = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress != 0) {
        for (auto *import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(image.base + directory.VirtualAddress);
             import->Name != 0; ++import)
            if (NamesD3d9(image, import->Name) && import->OriginalFirstThunk != 0)
                answered |= AnswerIn(image, import->OriginalFirstThunk, import->FirstThunk);
    }
    if (const IMAGE_DELAYLOAD_DESCRIPTOR *delayed = DelayedD3d9(image))
        answered |= AnswerIn(image, delayed->ImportNameTableRVA, delayed->ImportAddressTableRVA);
    return answered;
}

#else

bool SkipGpuProbe()
{
    return false;
}

#endif
