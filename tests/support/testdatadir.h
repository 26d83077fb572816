#pragma once

#include <QString>
#include <QTemporaryDir>

// A private data folder for one test process: points XDG_DATA_HOME and HOME
// at a fresh temporary directory so nothing touches the user's own files.
class TestDataDir {
public:
    TestDataDir();
    [[nodiscard]] bool IsValid() const { return m_dir.isValid(); }
    [[nodiscard]] QString Path() const { return m_dir.path(); }
    // Where GetDataDir() resolves to under this folder.
    [[nodiscard]] QString MeterDir() const { return m_dir.path() + QStringLiteral("/xdg/meter"); }

private:
    QTemporaryDir m_dir;
};
