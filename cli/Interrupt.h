// Ctrl-C and termination requests. The first SIGINT or SIGTERM is only
// recorded: the run polls it while it serves the engine's main-thread calls
// and stops the running files. A second one ends the program at once: its
// handler writes the result lines prepared so far (the running files'
// "Abort" lines among them), removes the running files' temporaries and
// exits with 128 + the signal, with async-signal-safe calls only.
#pragma once

#include <cstddef>
#include <string>

// Installs the handlers for SIGINT and SIGTERM.
void InstallInterruptHandlers();

// The signal received, or 0.
int InterruptSignal();

// The result lines of a run of AFiles files, each prepared in advance for
// a second signal. Lines and paths are kept until the program ends: the
// handler may read them on any thread at any time.
void PrepareReport(std::size_t AFiles);
// File AIndex's line as it would be printed now.
void SetReportLine(std::size_t AIndex, const std::string& ALine);
// File AIndex's temporary output, removed on a second signal; empty: none.
void SetReportTemporary(std::size_t AIndex, const std::string& APath);
// Writes file AIndex's line now, as one line of standard output, unless it
// was written already.
void WriteReportLine(std::size_t AIndex);
// Writes the lines of the files not yet written, in their order. The
// handler writes those not yet written when it came (the one being written
// again, whole).
void WriteReport();

// Writes ALine and a line feed to standard output in one write, as the
// report lines are written, so that lines do not mix.
void WriteOutputLine(const std::string& ALine);
