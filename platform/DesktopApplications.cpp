/*
 * Finds and starts the application a desktop system would use to open a file, following the
 * freedesktop desktop-entry and mimeapps.list conventions. defaultApplicationForMimeType walks the
 * mimeapps.list files from mimeAppsFiles in order, reads each one's "Default Applications" group
 * with readGroup, and resolves each listed id through findDesktopEntry and findIdIn to a
 * DesktopEntry that must pass isLaunchable. launchDesktopEntry then splits the entry's Exec line
 * with splitExecLine, expands its field codes per argument with expandArgument, and starts the
 * command detached. No state is shared between calls: every lookup rereads the files.
 */
#include "platform/DesktopApplications.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace orv {

namespace {

// The key-value pairs of one group of a desktop-style file (desktop entries, mimeapps.list);
// none when the file cannot be read or lacks the group. Values are taken as written.
std::optional<QHash<QString, QString>> readGroup(const QString& path, const QString& group)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Stays none until the group's header is matched, so a readable file lacking the group gives
    // none, while a matched but empty group gives an empty hash.
    std::optional<QHash<QString, QString>> values;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A repeated group does not reopen: the first one is the one that counts.
            if (inGroup)
                break;
            // The header's text between the brackets is compared exactly: "[Desktop Entry]"
            // matches the group "Desktop Entry".
            inGroup = line.mid(1, line.size() - 2) == group;
            if (inGroup)
                values.emplace();
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' and lines whose key would be empty, such as "=value".
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Only the first value of a key is kept. A localized key like "Name[de]" is a separate
        // key.
        if (!values->contains(key))
            values->insert(key, line.mid(equals + 1).trimmed());
    }
    return values;
}

// The string escapes of desktop files (\s \n \t \r \\); any other backslash pair is left
// for the Exec quoting rules.
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the end of the value is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(i + 1);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        // For example, \" stays as both characters, so splitExecLine can treat it as an escaped
        // quote inside a quoted argument.
        default:
            out += c;
            out += next;
            break;
        }
        ++i;
    }
    return out;
}

bool isProgramInstalled(const QString& program)
{
    // A name with a slash is taken as a path and checked in place. A bare name is searched for
    // along PATH.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Expands the field codes of one argument; `usedFile` is set when the file went into it.
// None when the argument held nothing but codes that are dropped.
std::optional<QString> expandArgument(const QString& argument, const QUrl& file, bool& usedFile)
{
    const QString path = file.toLocalFile();
    const QString url = file.toString(QUrl::FullyEncoded);
    QString out;
    bool dropped = false;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        // A '%' at the very end of the argument is kept literally.
        if (c != QLatin1Char('%') || i + 1 == argument.size()) {
            out += c;
            continue;
        }
        const QChar code = argument.at(++i);
        switch (code.unicode()) {
        case 'f':
        case 'F':
            out += path;
            usedFile = true;
            break;
        case 'u':
        case 'U':
            out += url;
            usedFile = true;
            break;
        case '%':
            out += QLatin1Char('%');
            break;
        // Every other code yields nothing. "--icon=%i" becomes "--icon=", while "%i" alone makes
        // the whole argument vanish.
        default:
            dropped = true;
            break;
        }
    }
    // The argument is removed only when the dropped codes left it empty. A literal empty argument,
    // or one holding just an empty path, is kept.
    if (dropped && out.isEmpty())
        return std::nullopt;
    return out;
}

// The file of a desktop id below `folder`: "a-b-c.desktop" is looked for as such, then as
// "a/b-c.desktop", "a/b/c.desktop" and so on.
QString findIdIn(const QString& folder, const QString& id)
{
    const QString direct = folder + QLatin1Char('/') + id;
    if (QFileInfo(direct).isFile())
        return direct;
    // A dash at position zero never splits. For "org-foo-bar.desktop" this tries
    // folder/org-foo-bar.desktop, then "foo-bar.desktop" below folder/org (recursively), then
    // "bar.desktop" below folder/org-foo.
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0;
         dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = folder + QLatin1Char('/') + id.left(dash);
        if (!QFileInfo(sub).isDir())
            continue;
        const QString found = findIdIn(sub, id.mid(dash + 1));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The mimeapps.list files in the order they are consulted: the desktop-specific file before
// the plain one in each folder, the user's configuration first, then the system's, then the
// older places beside the desktop entries.
QStringList mimeAppsFiles()
{
    QStringList prefixes;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        prefixes << desktop.toLower() + QLatin1Char('-');
    // The empty prefix comes last, so with XDG_CURRENT_DESKTOP="GNOME:Unity" each folder yields
    // gnome-mimeapps.list, unity-mimeapps.list, then mimeapps.list.
    prefixes << QString();

    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders << applicationFolders();
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& prefix : prefixes)
            files << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
    }
    return files;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path)
{
    const auto group = readGroup(path, QStringLiteral("Desktop Entry"));
    if (!group)
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.type = unescapeValue(group->value(QStringLiteral("Type")));
    entry.exec = unescapeValue(group->value(QStringLiteral("Exec")));
    entry.tryExec = unescapeValue(group->value(QStringLiteral("TryExec")));
    // Only the exact value "true" hides the entry. Other spellings count as not hidden.
    entry.hidden = group->value(QStringLiteral("Hidden")) == QLatin1String("true");
    return entry;
}

bool DesktopEntry::isLaunchable() const
{
    // A launchable entry needs Type=Application, a non-empty Exec and no Hidden=true. When TryExec
    // is given, it must also resolve to an executable.
    if (hidden || exec.isEmpty() || type != QLatin1String("Application"))
        return false;
    return tryExec.isEmpty() || isProgramInstalled(tryExec);
}

std::optional<QStringList> splitExecLine(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Inside quotes, a backslash escapes only " ` $ and \. Any other backslash is kept along
        // with the character after it.
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            // inArgument keeps runs of spaces from producing empty arguments.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // Marking the argument as started on the opening quote lets "" produce an empty
            // argument.
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote, or a line with no arguments at all, gives none.
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<QStringList> launchCommand(const DesktopEntry& entry, const QUrl& file)
{
    const auto arguments = splitExecLine(entry.exec);
    if (!arguments)
        return std::nullopt;
    QStringList command;
    bool usedFile = false;
    for (const QString& argument : *arguments) {
        if (const auto expanded = expandArgument(argument, file, usedFile))
            command << *expanded;
    }
    // The program itself must be a non-empty word. An Exec of "%f" with a URL that is not a local
    // file leaves it empty.
    if (command.isEmpty() || command.first().isEmpty())
        return std::nullopt;
    // When no %f, %F, %u or %U code placed the file, its local path is appended as the last
    // argument.
    if (!usedFile)
        command << file.toLocalFile();
    return command;
}

std::optional<QString> launchDesktopEntry(const DesktopEntry& entry, const QUrl& file)
{
    const auto command = launchCommand(entry, file);
    // The result holds an error message on failure. None means the program was started.
    if (!command)
        return QStringLiteral("Invalid Exec line in ") + entry.path;
    QProcess process;
    process.setProgram(command->first());
    process.setArguments(command->mid(1));
    // The program is started detached: it is not waited on and keeps running after the QProcess
    // goes away.
    if (process.startDetached())
        return std::nullopt;
    const QString reason = process.errorString();
    return reason.isEmpty() ? QStringLiteral("Could not start ") + command->first() : reason;
}

QStringList applicationFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

std::optional<DesktopEntry> findDesktopEntry(const QString& desktopId)
{
    for (const QString& folder : applicationFolders()) {
        const QString path = findIdIn(folder, desktopId);
        if (path.isEmpty())
            continue;
        // The first file of an id is the id, also when it hides or cannot run the program.
        auto entry = DesktopEntry::read(path);
        if (entry && entry->isLaunchable())
            return entry;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> defaultApplicationForMimeType(const QString& mimeType)
{
    // The first file with a launchable id for the type wins. Within one value, ids are tried in
    // their listed order, and an id that resolves to no launchable entry passes to the next.
    for (const QString& file : mimeAppsFiles()) {
        const auto defaults = readGroup(file, QStringLiteral("Default Applications"));
        if (!defaults)
            continue;
        // Trailing and doubled semicolons, as in "a.desktop;;b.desktop;", add no empty ids.
        const QStringList ids =
            defaults->value(mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            if (auto entry = findDesktopEntry(id.trimmed()))
                return entry;
        }
    }
    return std::nullopt;
}

} // namespace orv
