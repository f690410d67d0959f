#pragma once

#include <QSettings>

// Where the program remembers what it remembers between runs (the counter's
// setup, the record's fields): one store, named here once.
QSettings ProgramSettings();
