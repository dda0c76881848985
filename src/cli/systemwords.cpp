/*
 * Two fixed sets of help and message texts, one for POSIX systems and one for Windows, and
 * WordsFor picks one by host system. The fields are filled by position in SystemWords' declared
 * order, so a field added to the struct needs a text at the same place in both sets, and a text
 * moved in one set shifts every field after it.
 */
#include "systemwords.h"

namespace {

// POSIX words: ports are COM numbers from the console's port map or device paths, records may go
// to SQLite or PostgreSQL, and a stop exits with 128 plus the signal's number.
const SystemWords kPosixWords{
    "COM1..COM16 (console's port map) or a device path",
    "COM1 to COM100, or an absolute device path",
    "comma-separated COMn or device paths [all]",
    "  krt660 -p /dev/ttyUSB0 -b 19200 --parity even --format json read settings\n",
    "  krt660 scan --ports COM1,/dev/ttyUSB0 --bauds 9600,57600\n",
    R"(Records: every check and calibrate appends a record (time, host, port,
station, the module's random number, --serial or that of --serials,
--operator, --reference, parameters, values, offsets, verdict) to $XDG_DATA_HOME/krt660/records.sqlite, or to the database of
--records URL or the settings file's [Records] Url: a file's path,
sqlite:///path/file.sqlite or postgresql://user@host[:port]/db (a password
from ~/.pgpass or PGPASSWORD; ?host=/run/postgresql for a Unix socket).
)",
    "records database: a file's path, sqlite:///path/file.sqlite or "
    "postgresql://user@host[:port]/db [the settings file's [Records] Url, else "
    "$XDG_DATA_HOME/krt660/records.sqlite]",
    "$XDG_DATA_HOME/krt660/records.sqlite",
    "$XDG_DATA_HOME/krt660/spool.sqlite",
    "  krt660 records --records postgresql://bench@db.example/krt660 --serial SN0815\n",
    R"(128 + N
ended by signal N: 130 Ctrl-C (SIGINT), 129 SIGHUP, 141 SIGPIPE (quietly),
143 SIGTERM.)",
    "Ctrl-C, SIGTERM",
};

// Windows words: ports are COM names only, records live only in SQLite files, and a stop exits
// with 130 or 129.
const SystemWords kWindowsWords{
    "COM1..COM256, the system's serial ports",
    "COM1 to COM256",
    "comma-separated COMn [all]",
    "  krt660 -p COM12 -b 19200 --parity even --format json read settings\n",
    "  krt660 scan --ports COM3,COM12 --bauds 9600,57600\n",
    R"(Records: every check and calibrate appends a record (time, host, port,
station, the module's random number, --serial or that of --serials,
--operator, --reference, parameters, values, offsets, verdict) to
%LOCALAPPDATA%\krt660\records.sqlite (with a file named portable beside
krt660.exe: data\records.sqlite beside it), or to the SQLite file of
--records or the settings file's [Records] Url: a path (C:\records\r1.sqlite,
\\server\share\r1.sqlite) or sqlite:///C:/records/r1.sqlite. The Windows
build keeps no records in PostgreSQL: postgresql:// URLs are refused.
)",
    "records file: a path (C:\\records\\r1.sqlite, \\\\server\\share\\r1.sqlite) or "
    "sqlite:///C:/records/r1.sqlite [the settings file's [Records] Url, else "
    "%LOCALAPPDATA%\\krt660\\records.sqlite]",
    "%LOCALAPPDATA%\\krt660\\records.sqlite",
    "%LOCALAPPDATA%\\krt660\\spool.sqlite",
    "  krt660 records --records \\\\server\\share\\krt660\\records.sqlite --serial SN0815\n",
    R"(130 Ctrl-C or
Ctrl-Break, 129 the console window closed.)",
    "Ctrl-C, the console window closed",
};

} // namespace

const SystemWords &WordsFor(HostSystem system)
{
    // Any system other than HostSystem::Windows gets the POSIX words.
    return system == HostSystem::Windows ? kWindowsWords : kPosixWords;
}
