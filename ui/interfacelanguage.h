#pragma once

#include <QTranslator>

// The interface's catalogue and, for Chinese, the toolkit's own texts
// (standard buttons, file dialogs), both from the bundled resources; the
// default locale of the language, which calendars follow.
class InterfaceLanguage {
public:
    // Installs the catalogues for the language on the running application;
    // false when the program's own catalogue could not be loaded.
    bool Install(bool english);

private:
    QTranslator m_program;
    QTranslator m_toolkit;
};
