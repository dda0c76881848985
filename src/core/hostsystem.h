#pragma once

// The system a program is built for. Words, places and defaults that differ
// between systems are chosen by it, and a function that takes it lets a test
// on one system check what the programs do on the other.
enum class HostSystem { Posix, Windows };

#ifdef _WIN32
constexpr HostSystem kHostSystem = HostSystem::Windows;
#else
constexpr HostSystem kHostSystem = HostSystem::Posix;
#endif
