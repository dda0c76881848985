#pragma once

#include <QString>

// The per-user settings file of an application: an INI file at
// $XDG_CONFIG_HOME/<application>.conf (~/.config when the variable is unset).
QString UserSettingsFile(const QString &applicationName);
