#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

// A catalogue installed for a test's scope, or until Remove(); none for an
// empty path, so a table's Chinese rows can leave it out.
class ScopedCatalogue {
public:
    explicit ScopedCatalogue(const QString &qmPath)
    {
        if (!qmPath.isEmpty() && m_translator.load(qmPath))
            m_installed = QCoreApplication::installTranslator(&m_translator);
        m_asked = !qmPath.isEmpty();
    }
    ~ScopedCatalogue() { Remove(); }
    ScopedCatalogue(const ScopedCatalogue &) = delete;
    ScopedCatalogue &operator=(const ScopedCatalogue &) = delete;

    // False when a catalogue was asked for and could not be installed.
    [[nodiscard]] bool IsReady() const { return m_installed || !m_asked; }
    void Remove()
    {
        if (m_installed)
            QCoreApplication::removeTranslator(&m_translator);
        m_installed = false;
    }

private:
    QTranslator m_translator;
    bool m_installed = false;
    bool m_asked = false;
};
