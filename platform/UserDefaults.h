#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace orv {

// The program's persistent preferences, kept by QSettings in the user's settings file. Qt
// opens that file, the organisation-wide one beside it and its lock file on the first use
// of the settings and would block for ever on a FIFO, so they are used only while each is a
// regular file or absent. Otherwise the program runs with default settings held in a
// private file of its own for the run, and never touches the odd file. Safe from any thread;
// each QSettings returned belongs to the thread that asked for it.
namespace UserDefaults {

// The first of the files the settings are read from that exists and is not a regular file
// (a FIFO, a device, a folder), following links; empty when there is none. Only stats.
QString irregularFile();

// The settings: the user's settings file, or while irregularFile() names one, the run's own.
std::unique_ptr<QSettings> open();

} // namespace UserDefaults

} // namespace orv
