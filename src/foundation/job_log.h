// The program's log of background jobs: when switched on (the program does, at start-up), every
// JobManager writes a line "[trabajo] <name>" to standard output when a job starts and
// "[trabajo hecho] <name>" once its completion has run, so a run without a screen still says
// what work it did. Off by default: headless users of the manager print nothing. UI thread.
#pragma once

namespace tavro {

void setJobLogLines(bool on);
bool jobLogLines();

}  // namespace tavro
