#pragma once
// The embedded engine's instance of a server home, one per process: opened
// on first use for <server home>/Data and shared by every connection of the
// embedded driver. Opening the instance of a new home creates its SQL login
// (tsql/home.h); the notice of that, naming only where the password is,
// goes to the caller that opened it.
//
// Connections keep the instance alive while they use it, so a session never
// outlives its instance. Asking for another home (tests do) opens that one;
// a home whose instance is still alive gets that same instance back, never a
// second one on the same files.
//
// Any thread may call.

#include <memory>
#include <string>

#include "tsql/instance.h"

namespace quill::db {

// SQLite's process-wide settings for a server with a session per client.
// They take only before SQLite's first use in the process (later calls
// change nothing); embeddedInstance() makes them before it opens anything.
void configureEmbeddedEngine();
// The memory SQLite may hold in the whole process before connections reuse
// their cached pages instead of growing their caches.
inline constexpr long long kEngineSoftHeapLimit = 96LL << 20;

// Throws DatabaseError when the instance cannot be opened. options apply
// when this call opens the instance (the server's start-up opens it first,
// with the options of its configuration).
std::shared_ptr<tsql::Instance> embeddedInstance(const std::string& serverHome, std::string* notice = nullptr,
                                                 const tsql::InstanceOptions& options = {});

}  // namespace quill::db
