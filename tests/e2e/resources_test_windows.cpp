// The program's version resource, application manifest and image flags, read back from
// the built file the way the system reads them: GetFileVersionInfoW, the manifest
// resource turned into an activation context and queried (run level, supported systems,
// long paths, DPI awareness, Common Controls 6), so that a manifest the system's parser
// refuses or ignores fails here; and the PE header's flags.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/e2e_program.h"

namespace orvane::test {
namespace {

std::wstring wide(std::string_view text) { return toWide(text).value(); }

std::vector<char> versionBlock() {
  const std::wstring path = wide(programPath());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(ProgramResources, VersionNumbersAndStrings) {
  const std::vector<char> block = versionBlock();
  ASSERT_FALSE(block.empty()) << "no version resource in " << programPath() << " (" << GetLastError() << ")";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = MAKELONG(ORVANE_VERSION_MINOR, ORVANE_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, ORVANE_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  // The strings are found through the language and code page the resource declares.
  struct translation {
    WORD language, codePage;
  }* tr = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &length));
  ASSERT_GE(length, sizeof(translation));
  wchar_t table[64];
  swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", tr->language, tr->codePage);

  const struct {
    const wchar_t* name;
    const char* expected;
  } cases[] = {
      {L"FileVersion", ORVANE_VERSION},         {L"ProductVersion", ORVANE_VERSION},
      {L"ProductName", ORVANE_PRODUCT_NAME},     {L"CompanyName", ORVANE_COMPANY_NAME},
      {L"FileDescription", ORVANE_FILE_DESCRIPTION}, {L"OriginalFilename", "Orvane.exe"},
      {L"LegalCopyright", ORVANE_LEGAL_COPYRIGHT},
  };
  for (const auto& c : cases) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(table) + c.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << fromWide(c.name).value();
    EXPECT_EQ(fromWide(std::wstring_view(value, wcsnlen(value, length))).value(), c.expected)
        << fromWide(c.name).value();
  }
}

// The activation context the system builds from the program's manifest resource (1).
struct actCtx {
  HANDLE h = INVALID_HANDLE_VALUE;
  actCtx() {
    const std::wstring path = wide(programPath());
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = path.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    h = CreateActCtxW(&ctx);
  }
  ~actCtx() {
    if (h != INVALID_HANDLE_VALUE) ReleaseActCtx(h);
  }
  std::vector<char> query(ULONG what) const {
    SIZE_T needed = 0;
    QueryActCtxW(0, h, nullptr, what, nullptr, 0, &needed);
    std::vector<char> out(needed);
    if (needed == 0 || !QueryActCtxW(0, h, nullptr, what, out.data(), needed, &needed)) out.clear();
    return out;
  }
};

TEST(ProgramResources, ManifestAsTheSystemReadsIt) {
  const actCtx ctx;
  ASSERT_NE(ctx.h, INVALID_HANDLE_VALUE) << "the manifest resource is missing or refused (" << GetLastError() << ")";

  // asInvoker: no elevation prompt, and no installer detection or virtualisation.
  const std::vector<char> level = ctx.query(RunlevelInformationInActivationContext);
  ASSERT_GE(level.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run;
  std::memcpy(&run, level.data(), sizeof run);
  EXPECT_EQ(run.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(run.UiAccess, 0u);

  // Windows 7, 8, 8.1 and 10/11, each as an element of the compatibility list (its
  // stride differs between system versions, so the identifiers are looked for).
  const std::vector<char> compat = ctx.query(CompatibilityInformationInActivationContext);
  ASSERT_GE(compat.size(), sizeof(DWORD));
  DWORD count = 0;
  std::memcpy(&count, compat.data(), sizeof count);
  EXPECT_EQ(count, 4u);
  const GUID systems[] = {
      {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
      {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
      {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
      {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10, 11
  };
  const std::string_view bytes(compat.data(), compat.size());
  for (const GUID& g : systems) {
    EXPECT_NE(bytes.find(std::string_view(reinterpret_cast<const char*>(&g), sizeof g)), std::string_view::npos)
        << std::hex << g.Data1;
  }

  // Long paths; DPI awareness per monitor, in the element of Windows 10 and 11 and in the
  // older one of Windows 7 to 8.1.
  const struct {
    const wchar_t* space;
    const wchar_t* name;
    const wchar_t* expected;
  } settings[] = {
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, PerMonitor"},
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
  };
  for (const auto& setting : settings) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(0, ctx.h, setting.space, setting.name, value, 64, &written))
        << fromWide(setting.name).value() << ": " << GetLastError();
    EXPECT_STREQ(value, setting.expected) << fromWide(setting.name).value();
  }

  // Common Controls 6 among the assemblies the context resolved (the program's own first).
  const std::vector<char> details = ctx.query(ActivationContextDetailedInformation);
  ASSERT_GE(details.size(), sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION));
  ACTIVATION_CONTEXT_DETAILED_INFORMATION info;
  std::memcpy(&info, details.data(), sizeof info);
  std::vector<std::wstring> identities;
  for (DWORD index = 1; index <= info.ulAssemblyCount; ++index) {
    SIZE_T needed = 0;
    QueryActCtxW(0, ctx.h, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &needed);
    std::vector<char> out(needed);
    if (needed < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION) ||
        !QueryActCtxW(0, ctx.h, &index, AssemblyDetailedInformationInActivationContext, out.data(), needed, &needed)) {
      continue;
    }
    const auto* assembly = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(out.data());
    identities.emplace_back(assembly->lpAssemblyEncodedAssemblyIdentity,
                            assembly->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
  }
  const auto commonControls6 = [](const std::wstring& id) {
    return id.find(L"Microsoft.Windows.Common-Controls") != std::wstring::npos &&
           id.find(L"version=\"6.") != std::wstring::npos;
  };
  EXPECT_TRUE(std::any_of(identities.begin(), identities.end(), commonControls6))
      << info.ulAssemblyCount << " assemblies, none Common Controls 6";
}

// The PE header's DllCharacteristics, as the loader reads them.
TEST(ProgramResources, TerminalServerAware) {
  std::ifstream file(programPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32));
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_NE(nt.OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, 0)
      << std::hex << nt.OptionalHeader.DllCharacteristics;
}

}  // namespace
}  // namespace orvane::test
