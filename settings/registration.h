#pragma once
// The class registration of QuillFzServer, kept in <home>/registration.ini
// where the platform kept registry keys: the class key with its description,
// server path, ProgID, AppID and the relay values "Sockets" and "Web"; the
// ProgID key; the AppID key; the type library key.

#include <string>

namespace quill {

inline constexpr const char* kLibId = "{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}";
inline constexpr const char* kClsId = "{E85E60C5-2CA1-4B7E-99EA-9FB5A542ADF2}";
inline constexpr const char* kIid = "{7C6C4F3E-6ED9-48CF-9039-3CBDEE30FFD4}";
inline constexpr const char* kProgId = "Quillfzs.QuillFzServer";
inline constexpr const char* kLibraryName = "Quillfzs";
inline constexpr const char* kLibraryHelp = "KwbSvrE2 Library";
inline constexpr const char* kCoclassHelp = "CoQuillServer Object";
inline constexpr const char* kInterfaceHelp = "Dispatch interface for CoQuillServer Object";

std::string registrationFilePath();  // <home>/registration.ini
std::string classSectionName();      // "CLSID\{...}"

// Writes every key; throws QuillError when the file cannot be written.
void registerServerClass(const std::string& executablePath);
// Removes "Sockets" and "Web", then the class, ProgID, AppID and type library
// keys. Throws QuillError when the file cannot be written.
void unregisterServerClass();

// True while the class key holds Sockets = "1": the relay may create objects.
bool socketAccessAllowed();

}  // namespace quill
