/*
 * Writes, removes and reads the class registration entries in registration.ini through IniFile,
 * one section for each former registry key. Section names are built from the header's identifiers.
 * Each call opens the file afresh, and socketAccessAllowed reads only the Sockets value.
 */
#include "settings/registration.h"

#include <unistd.h>

#include "core/ini_file.h"
#include "settings/config.h"

namespace quill {
namespace {

std::string progIdSection() { return kProgId; }
std::string appIdSection() { return std::string("AppID\\") + kClsId; }
std::string typeLibSection() { return std::string("TypeLib\\") + kLibId; }

}  // namespace

std::string registrationFilePath() { return programFolder() + "/registration.ini"; }
std::string classSectionName() { return std::string("CLSID\\") + kClsId; }

void registerServerClass(const std::string& executablePath) {
  IniFile reg(registrationFilePath());
  const std::string cls = classSectionName();
  reg.write(cls, "Description", kCoclassHelp);
  reg.write(cls, "ProgID", kProgId);
  reg.write(cls, "LocalServer32", executablePath);
  reg.write(cls, "TypeLib", kLibId);
  reg.write(cls, "AppID", kClsId);
  reg.write(cls, "ThreadingModel", "Apartment");
  reg.write(cls, "Implemented Categories", "Borland DataSnap Application Servers");
  reg.write(progIdSection(), "Description", kCoclassHelp);
  reg.write(progIdSection(), "CLSID", kClsId);
  reg.write(appIdSection(), "Description", kCoclassHelp);
  reg.write(typeLibSection(), "Name", kLibraryName);
  reg.write(typeLibSection(), "Help", kLibraryHelp);
  reg.write(typeLibSection(), "Version", "1.0");
  // The type library's path is the server executable itself, like LocalServer32.
  reg.write(typeLibSection(), "Path", executablePath);
  // The relays may create objects only while these say "1".
  reg.write(cls, "Sockets", "1");
  reg.write(cls, "Web", "1");
}

void unregisterServerClass() {
  IniFile reg(registrationFilePath());
  // With no file there is nothing to undo, and no file is created.
  if (!reg.exists()) return;
  const std::string cls = classSectionName();
  // The relay values go first, so that a write failing midway does not leave Sockets at "1".
  reg.deleteKey(cls, "Sockets");
  reg.deleteKey(cls, "Web");
  reg.eraseSection(typeLibSection());
  reg.eraseSection(appIdSection());
  reg.eraseSection(progIdSection());
  reg.eraseSection(cls);
  // The file itself is deleted only when no section of any kind remains.
  if (reg.sections().empty()) unlink(reg.path().c_str());
}

bool socketAccessAllowed() {
  IniFile reg(registrationFilePath());
  // Only the exact text "1" allows access; any other value, or none at all, refuses it.
  return reg.readString(classSectionName(), "Sockets") == "1";
}

}  // namespace quill
