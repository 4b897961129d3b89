#include "host/instance_guard.h"

#include <unistd.h>

#include "host/startup.h"

namespace quill {
namespace {

std::string holderLine(const std::string& lockPath) {
  std::string text = NamedMutex::holderText(lockPath);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text.find('\n') != std::string::npos) return "quillfzs: another server holds " + lockPath;
  return "quillfzs: the running server: " + text;
}

}  // namespace

std::optional<InstanceGuard> InstanceGuard::acquire(const std::string& home, std::string& refusal) {
  auto refuse = [&](const std::string& where) {
    refusal = std::string(kAlreadyRunningCaption) + ": " + alreadyRunningMessage() + "\n" + where + "\n";
    return std::nullopt;
  };
  if (NamedMutex::exists(kSingleInstanceMutex)) return refuse(holderLine(lockFilePath(kSingleInstanceMutex)));
  // A machine-wide lock that cannot be made (no lock folder) leaves the
  // start without it; the home's own lock still keeps the home to one.
  std::optional<NamedMutex> machine = NamedMutex::create(kSingleInstanceMutex);
  if (!machine && NamedMutex::exists(kSingleInstanceMutex))
    return refuse(holderLine(lockFilePath(kSingleInstanceMutex)));
  std::string homeLock = home + "/" + kHomeLockFile;
  std::optional<NamedMutex> own = NamedMutex::createFile(homeLock);
  if (!own) {
    if (NamedMutex::heldFile(homeLock)) return refuse(holderLine(homeLock));
    refusal = "quillfzs: " + homeLock + " cannot be made: the home must be writable\n";
    return std::nullopt;
  }
  InstanceGuard guard(std::move(machine), std::move(*own), home);
  guard.announce("starting");
  return guard;
}

void InstanceGuard::announce(const std::string& what) {
  std::string text = "pid " + std::to_string(::getpid()) + ", home " + homePath_ + ", " + what + "\n";
  if (machine_) machine_->setHolderText(text);
  home_.setHolderText(text);
}

void InstanceGuard::release() {
  home_.release();
  if (machine_) machine_->release();
}

}  // namespace quill
