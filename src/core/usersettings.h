#pragma once

#include "hostsystem.h"

#include <QString>

// Where the console and krt660 keep their data: the settings files, the
// records database and the spool of records waiting for their server.
//
// Installed, they use the user's places: settings in
// $XDG_CONFIG_HOME/<application>.conf (~/.config by default) on Linux and in
// %LOCALAPPDATA%\krt660\<application>.conf on Windows; records and spool in
// $XDG_DATA_HOME/krt660 (~/.local/share) or %LOCALAPPDATA%\krt660.
// Portable, with a file named "portable" beside the program, all of them
// live in a folder "data" beside it, so that they travel with it.

// The folder of the running program, set by each program's main before any
// settings or records are touched. Not set (a test program), the user's
// places are used.
void SetProgramFolder(const QString &folder);
// `programFolder`/data when `programFolder` holds a file named "portable";
// empty otherwise (and for an empty folder).
QString PortableDataFolder(const QString &programFolder);

// The settings file of `applicationName` in the system's per-user settings
// place `configLocation`. On Windows it goes in a folder krt660 of ours; a
// file an earlier version left loose in `configLocation` is moved there, and
// stays in use where it is when it cannot be moved, so that no settings are
// lost.
QString SettingsFileIn(const QString &configLocation, const QString &applicationName,
                       HostSystem system);
// The settings file of an application, an INI file: in the portable data
// folder, else in the user's settings place.
QString UserSettingsFile(const QString &applicationName);
// The folder of the records database and the spool: the portable data
// folder, else the user's data place's krt660.
QString DataFolder();
