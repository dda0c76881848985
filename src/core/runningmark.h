#pragma once

// Marks this process as a running KRT660 program for as long as it lives, so
// that the Windows installer and uninstaller can refuse to replace files in
// use: on Windows a named mutex in the session's namespace and one in the
// global namespace (another user's session), both named by RunningMarkName;
// elsewhere nothing. Call once, early in main().
void MarkProgramRunning();

// The mutex name without its namespace prefix ("Local\" or "Global\"); the
// installer script spells the same name.
inline constexpr const wchar_t *RunningMarkName = L"KRT660-running";
