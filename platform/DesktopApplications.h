#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// Installed desktop applications as the freedesktop.org standards describe them: desktop
// entries ("<id>.desktop") in the XDG application folders, default handlers of MIME types in
// mimeapps.list, and launching an entry's Exec line with a file. Nothing here goes through a
// shell: an Exec line becomes a program and an argument list, and the file is one argument.
namespace orv {

// The [Desktop Entry] group of a .desktop file, with string values unescaped.
struct DesktopEntry {
    QString path; // the .desktop file
    QString type;
    QString exec;
    QString tryExec;
    bool hidden = false;

    // Reads the file; none when it cannot be read or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> read(const QString& path);

    // Hidden entries, entries without an Exec line, entries of another type than
    // Application and entries whose TryExec program is not installed cannot be launched.
    bool isLaunchable() const;
};

// Splits an Exec value into arguments by the desktop-entry quoting rules: arguments are
// separated by spaces, double quotes group, and inside them a backslash escapes '"', '`',
// '$' and '\'. None for an unterminated quote or an empty line.
std::optional<QStringList> splitExecLine(const QString& exec);

// The program and its arguments that open `file` with the entry: %f and %F become the
// file's path, %u and %U its URL, "%%" a percent sign, other field codes are dropped. When
// the line takes no file, the path is added at the end. None when the line is unusable.
std::optional<QStringList> launchCommand(const DesktopEntry& entry, const QUrl& file);

// Starts the entry's program for `file`, detached from this process. The error text when it
// could not be started.
std::optional<QString> launchDesktopEntry(const DesktopEntry& entry, const QUrl& file);

// The folders searched for desktop entries, most important first: $XDG_DATA_HOME/applications,
// then each of $XDG_DATA_DIRS.
QStringList applicationFolders();

// The entry of a desktop id such as "org.example.Viewer.desktop": the first file found
// for it ("a-b.desktop" may also live at "a/b.desktop"). None when no folder has it or
// when that file cannot be launched; a hidden entry hides the ones of later folders.
std::optional<DesktopEntry> findDesktopEntry(const QString& desktopId);

// The default application of a MIME type: the first launchable entry named for it under
// [Default Applications] in the mimeapps.list files, searched in their standard order.
std::optional<DesktopEntry> defaultApplicationForMimeType(const QString& mimeType);

} // namespace orv
