#pragma once

#include <QFunctionPointer>
#include <QString>

namespace orv {

// A module the program never links but loads on first use, from <executable's
// folder>/../lib/orvanta/<file name>: the same place in the build tree and in an installed
// tree. Tests may point it elsewhere before its first use. A loaded module stays loaded for
// the life of the process, since code the program got from it may still run, and its
// symbols are kept local, so the libraries behind it do not join later lookups.
class RuntimeModule {
public:
    explicit RuntimeModule(QString fileName) : m_fileName(std::move(fileName)) {}

    QString path() const;
    void setPath(const QString& path) { m_path = path; }

    // Loads the module and looks up `symbol`; null when either fails, the reason then in
    // `error`. Usable before the application object exists.
    QFunctionPointer resolve(const char* symbol, QString* error) const;

private:
    QString m_fileName;
    QString m_path;
};

} // namespace orv
