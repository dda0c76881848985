#pragma once

#include "core/hostsystem.h"

// The words of the tool's help and messages that name the system's places
// and facts: ports, where the records go, what stops a run. Chosen by the
// system the tool is built for; a test may ask for another's.
struct SystemWords {
    const char *portHelp;          // what -p takes
    const char *portKinds;         // why a text is no port: "COM1 to ..."
    const char *portListHelp;      // what --ports takes
    const char *portExample;       // the main examples' line with its own port
    const char *scanExample;       // scan --ports
    const char *recordsPlaces;     // the main help's paragraph on records
    const char *recordsOptionHelp; // what --records takes and its default
    const char *recordsDefault;    // the default database, for the records help
    const char *spoolFile;         // where records wait for their server
    const char *recordsExample;    // records --records
    const char *stopExitCodes;     // the exit codes of a stopped run
    const char *stopRequests;      // what asks for a stop
};

const SystemWords &WordsFor(HostSystem system);
